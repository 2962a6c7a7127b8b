// SDL events synthesised with SDL_PushEvent on SDL's dummy video driver (no display needed),
// read back through the Input model.
#include "platform/window/sdl_input.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "platform/app/screen.h"
#include "platform/input/input.h"

namespace kelm {
namespace {

// Drives SdlInput with queued SDL events and reads the outcome from Input. SDL is started once for
// the whole suite, while Input and Screen are static and are reset around each test. GoogleTest
// creates a new fixture for each test, so the SdlInput member starts with no fingers down.
class SdlInputTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Must come before SDL_Init, which picks the video driver. The last argument replaces a
        // value that is already set.
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_EVENTS), 0) << SDL_GetError();
    }
    static void TearDownTestSuite() { SDL_Quit(); }
    void SetUp() override {
        // The SDL queue outlives a test, so events left over from the one before, or from starting
        // SDL, are dropped first.
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
        Input::reset();
        Screen::setSize(640, 480);
        // Window size in points, then the drawable size in pixels. Here they are equal, so mouse
        // positions are not scaled.
        input.setSizes(640, 480, 640, 480);
    }
    void TearDown() override {
        Input::reset();
        Screen::reset();
    }

    // One frame: Input::beginFrame, then every queued SDL event through SdlInput.
    void frame() {
        // Comes before the events: down and up states last one frame, and what is handled after
        // this call belongs to the new one.
        Input::beginFrame();
        SDL_Event e;
        while (SDL_PollEvent(&e)) input.handle(e);
    }
    // SDL copies the event into its queue, so the address of the local parameter is enough. A
    // result of 1 means it was queued; 0 would mean that a filter dropped it.
    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    static void mouseButton(bool down, int x, int y, Uint8 button = SDL_BUTTON_LEFT,
                            Uint32 which = 0) {
        SDL_Event e{};
        e.type = down ? SDL_MOUSEBUTTONDOWN : SDL_MOUSEBUTTONUP;
        e.button.button = button;
        e.button.state = down ? SDL_PRESSED : SDL_RELEASED;
        e.button.x = x;
        e.button.y = y;
        // Names the device, which is how mouse events that SDL makes from touches are told apart
        // from real ones.
        e.button.which = which;
        push(e);
    }
    static void mouseMove(int x, int y) {
        SDL_Event e{};
        e.type = SDL_MOUSEMOTION;
        e.motion.x = x;
        e.motion.y = y;
        push(e);
    }
    // Finger positions are fractions of the window from 0 to 1, counted from the top left, unlike
    // the mouse, which is given in points.
    static void finger(Uint32 type, SDL_FingerID id, float x, float y) {
        SDL_Event e{};
        e.type = type;
        e.tfinger.touchId = 1;
        e.tfinger.fingerId = id;
        e.tfinger.x = x;
        e.tfinger.y = y;
        push(e);
    }
    static void key(bool down, SDL_Keycode k, bool repeat = false) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.sym = k;
        e.key.repeat = repeat ? 1 : 0;
        e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
        push(e);
    }

    SdlInput input;
};

TEST_F(SdlInputTest, ClickIsDownInOneFrameHeldThenUpInALaterFrame) {
    mouseButton(true, 100, 50);
    frame();
    EXPECT_TRUE(Input::getMouseButtonDown(0));
    EXPECT_TRUE(Input::getMouseButton(0));
    EXPECT_FALSE(Input::getMouseButtonUp(0));
    // Bottom-left origin: 50 points from the top of a 480-pixel window is y = 430.
    EXPECT_EQ(Input::mousePosition2D(), (Vec2{100, 430}));

    // A frame without events: the press is no longer new, but the button stays held.
    frame();
    EXPECT_FALSE(Input::getMouseButtonDown(0));
    EXPECT_TRUE(Input::getMouseButton(0));

    mouseMove(120, 60);
    mouseButton(false, 120, 60);
    frame();
    EXPECT_TRUE(Input::getMouseButtonUp(0));
    EXPECT_FALSE(Input::getMouseButton(0));
    EXPECT_EQ(Input::mousePosition2D(), (Vec2{120, 420}));

    frame();
    EXPECT_FALSE(Input::getMouseButtonUp(0));
}

TEST_F(SdlInputTest, ButtonsMapLeftRightMiddleAndIgnoreOthers) {
    mouseButton(true, 1, 1, SDL_BUTTON_RIGHT);
    mouseButton(true, 1, 1, SDL_BUTTON_MIDDLE);
    // The side button has no counterpart here; it must not turn up as button 0, which the test
    // checks.
    mouseButton(true, 1, 1, SDL_BUTTON_X1);
    frame();
    EXPECT_FALSE(Input::getMouseButton(0));
    EXPECT_TRUE(Input::getMouseButtonDown(1));
    EXPECT_TRUE(Input::getMouseButtonDown(2));
    // Mouse buttons can also be asked for as keys, with the same numbering: 1 is the right button.
    EXPECT_TRUE(Input::getKey("mouse 1"));
}

TEST_F(SdlInputTest, HighDpiScalesPointsToPixels) {
    // A 640 x 480 point window drawn at 1280 x 960 pixels.
    Screen::setSize(1280, 960);
    input.setSizes(640, 480, 1280, 960);
    // (100, 50) doubles to (200, 100) pixels from the top, and 960 - 100 gives y = 860.
    mouseMove(100, 50);
    frame();
    EXPECT_EQ(Input::mousePosition2D(), (Vec2{200, 860}));
    // Fractions are scaled by the pixel size directly: 0.25 * 1280 = 320, and 960 - 0.25 * 960 =
    // 720.
    finger(SDL_FINGERDOWN, 7, 0.25f, 0.25f);
    frame();
    ASSERT_EQ(Input::touchCount(), 1);
    EXPECT_EQ(Input::getTouch(0).position, (Vec2{320, 720}));
}

TEST_F(SdlInputTest, TouchGivesItsPhasesInOrderWithPixelPositions) {
    // 0.5 * 640 = 320, and 480 - 0.25 * 480 = 360.
    finger(SDL_FINGERDOWN, 42, 0.5f, 0.25f);
    frame();
    ASSERT_EQ(Input::touchCount(), 1);
    Touch t = Input::getTouch(0);
    EXPECT_EQ(t.phase, TouchPhase::Began);
    EXPECT_EQ(t.fingerId, 0);  // small ids, not SDL's
    EXPECT_EQ(t.position, (Vec2{320, 360}));
    EXPECT_TRUE(Input::touchSupported());

    // The finger moves down the screen, from y = 360 to 240, so with the origin at the bottom the
    // delta is negative.
    finger(SDL_FINGERMOTION, 42, 0.5f, 0.5f);
    frame();
    t = Input::getTouch(0);
    EXPECT_EQ(t.phase, TouchPhase::Moved);
    EXPECT_EQ(t.position, (Vec2{320, 240}));
    EXPECT_EQ(t.deltaPosition, (Vec2{0, -120}));

    // With no event for the finger the touch stays listed, and its phase changes to Stationary.
    frame();
    EXPECT_EQ(Input::getTouch(0).phase, TouchPhase::Stationary);

    finger(SDL_FINGERUP, 42, 0.5f, 0.5f);
    frame();
    // An ended touch is still reported for one frame, so that game code can see it end; it is gone
    // in the next.
    ASSERT_EQ(Input::touchCount(), 1);
    EXPECT_EQ(Input::getTouch(0).phase, TouchPhase::Ended);

    frame();
    EXPECT_EQ(Input::touchCount(), 0);
    EXPECT_EQ(input.activeFingers(), 0);
}

TEST_F(SdlInputTest, QuickTapStillShowsBeganThenEnded) {
    finger(SDL_FINGERDOWN, 5, 0.1f, 0.9f);
    // Both events arrive before the same frame. Began must not be swallowed, so Ended is put off
    // to the following frame, which has no events of its own.
    finger(SDL_FINGERUP, 5, 0.1f, 0.9f);
    frame();
    ASSERT_EQ(Input::touchCount(), 1);
    EXPECT_EQ(Input::getTouch(0).phase, TouchPhase::Began);
    frame();
    ASSERT_EQ(Input::touchCount(), 1);
    EXPECT_EQ(Input::getTouch(0).phase, TouchPhase::Ended);
}

TEST_F(SdlInputTest, FingersGetTheSmallestFreeIdAndStrayEventsAreIgnored) {
    finger(SDL_FINGERDOWN, 100, 0.1f, 0.1f);
    finger(SDL_FINGERDOWN, 200, 0.9f, 0.9f);
    finger(SDL_FINGERMOTION, 300, 0.5f, 0.5f);  // never went down
    frame();
    ASSERT_EQ(Input::touchCount(), 2);
    EXPECT_EQ(Input::getTouch(0).fingerId, 0);
    EXPECT_EQ(Input::getTouch(1).fingerId, 1);
    finger(SDL_FINGERUP, 100, 0.1f, 0.1f);
    // The first frame reports the touch as Ended and the second drops it, after which its id is
    // free.
    frame();
    frame();
    finger(SDL_FINGERDOWN, 400, 0.3f, 0.3f);
    frame();
    ASSERT_EQ(Input::touchCount(), 2);
    // The new finger takes the smallest free id but stands last in the list, so an index into
    // touches() is not a finger id.
    EXPECT_EQ(Input::touches()[1].fingerId, 0);  // id 0 was free again
    EXPECT_EQ(Input::touches()[1].phase, TouchPhase::Began);
}

TEST_F(SdlInputTest, MouseEventsMadeFromTouchesAreNotCountedTwice) {
    // SDL can send a mouse event along with a touch, marked with SDL_TOUCH_MOUSEID. Counting it as
    // well would give two presses for one tap.
    mouseButton(true, 10, 10, SDL_BUTTON_LEFT, SDL_TOUCH_MOUSEID);
    frame();
    EXPECT_FALSE(Input::getMouseButton(0));
    // The first finger acts as the mouse through Input itself.
    finger(SDL_FINGERDOWN, 1, 0.5f, 0.5f);
    frame();
    // One finger event is enough to press button 0 and move the mouse position to the touch.
    EXPECT_TRUE(Input::getMouseButtonDown(0));
    EXPECT_EQ(Input::mousePosition2D(), (Vec2{320, 240}));
}

TEST_F(SdlInputTest, KeysByCodeAndByNameAndEscapeIsTheBackKey) {
    key(true, SDLK_a);
    key(true, SDLK_SPACE);
    key(true, SDLK_ESCAPE);
    key(true, SDLK_F5);
    key(true, SDLK_KP_ENTER);
    frame();
    EXPECT_TRUE(Input::getKeyDown(KeyCode::A));
    EXPECT_TRUE(Input::getKeyDown("a"));
    EXPECT_TRUE(Input::getKeyDown("space"));
    EXPECT_TRUE(Input::getKeyDown(Input::backKey()));
    EXPECT_TRUE(Input::getKeyDown("f5"));
    // The keypad's key is "enter" and the main one is "return"; they are separate keys, so
    // pressing one must not report the other.
    EXPECT_TRUE(Input::getKeyDown("enter"));
    EXPECT_FALSE(Input::getKeyDown("return"));

    // The system repeats a held key as further down events. The key stays held, but it must not
    // count as pressed again.
    key(true, SDLK_a, true);  // repeat
    frame();
    EXPECT_FALSE(Input::getKeyDown("a"));
    EXPECT_TRUE(Input::getKey("a"));

    key(false, SDLK_a);
    frame();
    EXPECT_TRUE(Input::getKeyUp(KeyCode::A));
    EXPECT_FALSE(Input::getKey("a"));
}

// Samples both ends of the letter, digit, function and keypad ranges in places, where a mapping by
// offset would slip by one, along with keys that stand alone.
TEST_F(SdlInputTest, KeyTable) {
    const std::pair<SDL_Keycode, KeyCode> table[] = {
        {SDLK_z, KeyCode::Z},
        {SDLK_0, KeyCode::Alpha0},
        {SDLK_9, KeyCode::Alpha9},
        {SDLK_F12, KeyCode::F12},
        {SDLK_RETURN, KeyCode::Return},
        {SDLK_LEFT, KeyCode::Left},
        {SDLK_LSHIFT, KeyCode::LeftShift},
        {SDLK_KP_0, KeyCode::Keypad0},
        {SDLK_KP_9, KeyCode::Keypad9},
        {SDLK_MINUS, KeyCode::Minus},
        {SDLK_BACKQUOTE, KeyCode::BackQuote},
        {SDLK_AC_BACK, KeyCode::Escape},  // a phone's back button
    };
    // The result is an optional, so a key without a mapping compares unequal to the expected code
    // and fails here.
    for (auto& [sdl, code] : table)
        EXPECT_EQ(SdlInput::keyFromSdl(sdl), code) << SDL_GetKeyName(sdl);
    EXPECT_FALSE(SdlInput::keyFromSdl(SDLK_VOLUMEUP).has_value());
    key(true, SDLK_VOLUMEUP);  // no code: nothing happens
    frame();
    EXPECT_FALSE(Input::anyKeyDown());
}

TEST_F(SdlInputTest, TextAndWheel) {
    SDL_Event t{};
    t.type = SDL_TEXTINPUT;
    // Text arrives as UTF-8 in a fixed array inside the event, so the string has to be short; the
    // last letter takes two bytes.
    std::strcpy(t.text.text, "Zoë");
    push(t);
    SDL_Event w{};
    w.type = SDL_MOUSEWHEEL;
    // SDL reports the wheel both in whole steps and as a precise value, so both are filled in
    // alike.
    w.wheel.y = 1;
    w.wheel.preciseY = 1;
    push(w);
    frame();
    EXPECT_EQ(Input::inputString(), "Zoë");
    EXPECT_EQ(Input::mouseScrollDelta(), (Vec2{0, 1}));
    // A flipped wheel sends the same number with the opposite meaning, so 1 must read as -1. The
    // text is empty again because it belongs to a single frame.
    w.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    push(w);
    frame();
    EXPECT_EQ(Input::inputString(), "");
    EXPECT_EQ(Input::mouseScrollDelta(), (Vec2{0, -1}));
}

TEST_F(SdlInputTest, ReleaseAllLetsNothingStayHeld) {
    key(true, SDLK_w);
    mouseButton(true, 5, 5);
    finger(SDL_FINGERDOWN, 9, 0.5f, 0.5f);
    frame();
    // A second frame makes the presses held rather than new, which is the state to be released.
    frame();
    // Takes effect at once, without another frame, so the checks follow directly. The touch
    // becomes Canceled rather than Ended, which keeps it from looking like a finished tap.
    input.releaseAll();
    EXPECT_TRUE(Input::getKeyUp("w"));
    EXPECT_FALSE(Input::getKey("w"));
    EXPECT_FALSE(Input::getMouseButton(0));
    ASSERT_EQ(Input::touchCount(), 1);
    EXPECT_EQ(Input::getTouch(0).phase, TouchPhase::Canceled);
    EXPECT_EQ(input.activeFingers(), 0);
}

}  // namespace
}  // namespace kelm

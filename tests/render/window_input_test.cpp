// The real window's event handling under Xvfb: input reaches Input, window keys stay with the
// window, resizes reach Screen, closing ends the loop.
#include <SDL.h>
#include <gtest/gtest.h>

#include "platform/app/application.h"
#include "platform/app/screen.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/render/camera.h"
#include "platform/window/window.h"
#include "virtual_display_env.h"

namespace kelm {
namespace {

// Feeds hand-made SDL events to a real window and checks what comes out in Input, Screen and the
// window's own state. A test pushes events onto SDL's queue and then calls frame(), which starts a
// new input frame and lets the window drain the queue, so expectations are read after that call.
// Input, Application and Screen are static state shared by the whole process, which is why the
// fixture resets them around the window's life.
class WindowInputTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Without a display the macro returns from SetUp and window stays null. GoogleTest then
        // skips the body but still calls TearDown, where resetting a null pointer does nothing.
        KELM_REQUIRE_DISPLAY();
        Input::reset();
        Application::clearQuitRequest();
        WindowConfig cfg;
        cfg.width = 640;
        cfg.height = 480;
        cfg.installAppBackend = false;
        std::string err;
        window = Window::create(cfg, &err);
        ASSERT_TRUE(window) << err;
        // Let the X server's own events (map, pointer enter) arrive, then drop them, so only
        // the events a test pushes are seen.
        for (int i = 0; i < 5; ++i) {
            SDL_PumpEvents();
            SDL_Delay(10);
        }
        SDL_FlushEvents(SDL_FIRSTEVENT, SDL_LASTEVENT);
    }
    void TearDown() override {
        window.reset();
        Application::clearQuitRequest();
        Screen::reset();
        Input::reset();
    }
    // beginFrame() has to come first: it ends the previous frame's down and up edges before
    // pumpEvents() records new ones. The result is false once the loop should end.
    bool frame() {
        Input::beginFrame();
        return window->pumpEvents();
    }
    static void push(SDL_Event e) { ASSERT_EQ(SDL_PushEvent(&e), 1) << SDL_GetError(); }
    static SDL_Event keyEvent(bool down, SDL_Keycode k, Uint16 mod = 0) {
        SDL_Event e{};
        e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
        e.key.keysym.sym = k;
        e.key.keysym.mod = mod;
        return e;
    }
    std::unique_ptr<Window> window;
};

TEST_F(WindowInputTest, ClickThroughTheWindowUsesTheBottomLeftOrigin) {
    // SDL counts y from the top and Input from the bottom, so the click at y = 10 in a 480 pixel
    // high window must read 480 - 10 = 470.
    ASSERT_EQ(Screen::height(), 480);
    SDL_Event e{};
    e.type = SDL_MOUSEBUTTONDOWN;
    e.button.button = SDL_BUTTON_LEFT;
    e.button.x = 600;
    e.button.y = 10;
    push(e);
    ASSERT_TRUE(frame());
    EXPECT_TRUE(Input::getMouseButtonDown(0));
    EXPECT_EQ(Input::mousePosition2D(), (Vec2{600, 470}));
    ASSERT_TRUE(frame());
    EXPECT_TRUE(Input::getMouseButton(0));
    EXPECT_FALSE(Input::getMouseButtonDown(0));
    e.type = SDL_MOUSEBUTTONUP;
    push(e);
    ASSERT_TRUE(frame());
    EXPECT_TRUE(Input::getMouseButtonUp(0));
}

TEST_F(WindowInputTest, FullscreenKeysToggleTheWindowAndAreNotGameInput) {
    EXPECT_FALSE(window->fullscreen());
    push(keyEvent(true, SDLK_F11));
    ASSERT_TRUE(frame());
    EXPECT_TRUE(window->fullscreen());
    EXPECT_FALSE(Input::getKeyDown(KeyCode::F11));
    // The F11 release and Alt+Return arrive in one frame. If the release toggled as well, the two
    // toggles would cancel out and the window would still be fullscreen.
    push(keyEvent(false, SDLK_F11));
    push(keyEvent(true, SDLK_RETURN, KMOD_LALT));
    ASSERT_TRUE(frame());
    EXPECT_FALSE(window->fullscreen());
    EXPECT_FALSE(Input::getKeyDown(KeyCode::Return));
    push(keyEvent(true, SDLK_RETURN));  // without Alt it is the game's
    ASSERT_TRUE(frame());
    EXPECT_TRUE(Input::getKeyDown(KeyCode::Return));
    EXPECT_FALSE(window->fullscreen());
}

TEST_F(WindowInputTest, ResizeReachesScreenAndTheRenderer) {
    window->setSize(800, 600);
    // The X server answers a resize asynchronously, so this polls for up to 20 rounds of 10 ms and
    // stops as soon as the new width arrives.
    for (int i = 0; i < 20 && Screen::width() != 800; ++i) {
        frame();
        SDL_Delay(10);
    }
    EXPECT_EQ(Screen::width(), 800);
    EXPECT_EQ(Screen::height(), 600);
    EXPECT_EQ(window->pixelWidth(), 800);
    World w;
    w.createObject("cam")->addComponent<Camera>()->isMain = true;
    window->renderFrame(w);
    Picture img;
    ASSERT_TRUE(window->readPixels(img));
    EXPECT_EQ(img.width, 800);
    EXPECT_EQ(img.height, 600);
    EXPECT_FLOAT_EQ(Camera::main()->aspect(), 800.0f / 600.0f);
}

TEST_F(WindowInputTest, ClosingOrQuittingEndsTheLoop) {
    ASSERT_TRUE(frame());
    Application::quit();
    EXPECT_FALSE(frame());
    Application::clearQuitRequest();
    ASSERT_TRUE(frame());
    SDL_Event q{};
    q.type = SDL_QUIT;
    push(q);
    EXPECT_FALSE(frame());
    EXPECT_TRUE(window->closed());
    // No event is pending here, yet the loop stays ended: a closed window is final, while a quit
    // request can be cleared.
    EXPECT_FALSE(frame());
}

TEST_F(WindowInputTest, OnlyOneWindowAtATime) {
    std::string err;
    EXPECT_FALSE(Window::create(WindowConfig{}, &err));
    EXPECT_NE(err.find("already open"), std::string::npos);
    WindowConfig tiny;
    tiny.width = 10;
    // The first window must go, or the refusal would again be "already open" instead of the one
    // for the width.
    window.reset();
    EXPECT_FALSE(Window::create(tiny, &err));
    EXPECT_NE(err.find("refused"), std::string::npos) << err;
}

}  // namespace
}  // namespace kelm

/*
 * Pushes hand-made events into the static Input class and checks what its queries report. A frame
 * starts with Input::beginFrame; key and button events pushed after it show at once, and the next
 * beginFrame drops the down and up edges, text and scroll while held state carries on. Touches run
 * through phases, one visible phase per finger and frame, so an event that comes too early is held
 * back for a frame. The first finger also acts as mouse button 0 unless that is switched off.
 */
#include "platform/input/input.h"

#include <gtest/gtest.h>

#include "platform/app/log.h"
#include "platform/app/screen.h"

namespace kelm {
namespace {

class InputTest : public testing::Test {
protected:
    // Screen is reset too, because the conversion from window coordinates depends on the screen
    // size, which a test may change.
    void SetUp() override {
        Input::reset();
        Screen::reset();
    }
    void TearDown() override { Input::reset(); }

    // Puts the three queries into one value so that a single comparison pins them all. The order
    // is down, held, up: {true, false, true} means pressed and released within the frame.
    struct Button {
        bool down, held, up;
        bool operator==(const Button&) const = default;
    };
    static Button mouse(int b) {
        return {Input::getMouseButtonDown(b), Input::getMouseButton(b), Input::getMouseButtonUp(b)};
    }
    static Button key(KeyCode k) {
        return {Input::getKeyDown(k), Input::getKey(k), Input::getKeyUp(k)};
    }
};

TEST_F(InputTest, ClickIsDownThenHeldThenUpEachForOneFrame) {
    const Vec2 p{640, 360};
    Input::beginFrame();
    Input::pushEvent(InputEvent::mouseDown(0, p));
    // Held is true from the frame of the press on, together with down.
    EXPECT_EQ(mouse(0), (Button{true, true, false}));
    Input::beginFrame();
    EXPECT_EQ(mouse(0), (Button{false, true, false}));
    Input::beginFrame();
    Input::pushEvent(InputEvent::mouseUp(0, p));
    // Held is already false in the frame of the release, so up and held don't overlap here.
    EXPECT_EQ(mouse(0), (Button{false, false, true}));
    Input::beginFrame();
    EXPECT_EQ(mouse(0), (Button{false, false, false}));
    EXPECT_EQ(mouse(1), (Button{false, false, false}));
}

TEST_F(InputTest, PressAndReleaseInOneFrameReportBoth) {
    Input::beginFrame();
    Input::pushEvent(InputEvent::mouseDown(1, {1, 1}));
    Input::pushEvent(InputEvent::mouseUp(1, {1, 1}));
    Input::pushEvent(InputEvent::keyDown(KeyCode::Space));
    Input::pushEvent(InputEvent::keyUp(KeyCode::Space));
    // Down and up record that an edge happened, while held gives the state after the last event. A
    // click shorter than a frame is therefore not lost, though code that polls held alone won't
    // see it.
    EXPECT_EQ(mouse(1), (Button{true, false, true}));
    EXPECT_EQ(key(KeyCode::Space), (Button{true, false, true}));
    Input::beginFrame();
    EXPECT_EQ(mouse(1), (Button{false, false, false}));
    EXPECT_EQ(key(KeyCode::Space), (Button{false, false, false}));
}

TEST_F(InputTest, KeyRepeatAndStrayReleasesAreIgnored) {
    Input::beginFrame();
    Input::pushEvent(InputEvent::keyUp(KeyCode::A));  // never went down
    EXPECT_EQ(key(KeyCode::A), (Button{false, false, false}));
    Input::pushEvent(InputEvent::keyDown(KeyCode::A));
    // Clears the edge of the first press, so that a down reported after this could come only from
    // the repeat.
    Input::beginFrame();
    Input::pushEvent(InputEvent::keyDown(KeyCode::A));  // repeat while held
    EXPECT_EQ(key(KeyCode::A), (Button{false, true, false}));
    EXPECT_TRUE(Input::anyKey());
    EXPECT_FALSE(Input::anyKeyDown());
}

TEST_F(InputTest, MouseButtonsAreSeparateAndMirroredAsKeys) {
    Input::beginFrame();
    Input::pushEvent(InputEvent::mouseDown(2, {5, 5}));
    EXPECT_EQ(mouse(2), (Button{true, true, false}));
    EXPECT_EQ(mouse(0), (Button{false, false, false}));
    // A mouse button can also be asked for as a key, by code or by name, and it counts for
    // anyKeyDown.
    EXPECT_TRUE(Input::getKeyDown(KeyCode::Mouse2));
    EXPECT_TRUE(Input::getKey("mouse 2"));
    EXPECT_TRUE(Input::anyKeyDown());
    Input::pushEvent(InputEvent::mouseDown(7, {5, 5}));  // no such button: ignored
    // The capture starts after the bad event, so the two lines counted below come from the queries
    // alone.
    log::Capture cap(false);
    EXPECT_FALSE(Input::getMouseButton(7));
    EXPECT_FALSE(Input::getMouseButtonDown(-1));
    EXPECT_FALSE(Input::getMouseButton(7));
    EXPECT_EQ(cap.lines().size(), 2u);  // once per bad index
}

TEST_F(InputTest, PositionsUseTheBottomLeftOrigin) {
    // The size must be set before converting, since y is flipped against the screen height: window
    // y 20 becomes 720 - 20 = 700, and x stays as it is.
    Screen::setSize(1280, 720);
    struct Case {
        float wx, wy;  // window coordinates, origin top-left
        Vec2 expect;
    };
    const Case cases[] = {
        {0, 0, {0, 720}},        // top-left corner
        {0, 720, {0, 0}},        // bottom-left corner
        {1280, 0, {1280, 720}},  // top-right corner
        {100, 20, {100, 700}},
    };
    for (const Case& c : cases) EXPECT_EQ(Input::fromWindowCoords(c.wx, c.wy), c.expect);

    Input::beginFrame();
    Input::pushEvent(InputEvent::mouseMove(Input::fromWindowCoords(100, 20)));
    EXPECT_EQ(Input::mousePosition(), (Vec3{100, 700, 0}));
    EXPECT_EQ(Input::mousePosition2D(), (Vec2{100, 700}));
    Input::pushEvent(InputEvent::touchBegin(3, Input::fromWindowCoords(10, 710)));
    EXPECT_EQ(Input::getTouch(0).position, (Vec2{10, 10}));
}

// One frame of a touch sequence: the events to push after beginFrame, then what must be seen. With
// a count of 0 the remaining fields are not compared, so such rows hold fillers.
struct TouchFrame {
    std::vector<InputEvent> events;
    int count;         // touchCount() after the events
    TouchPhase phase;  // of touch 0, when count > 0
    // The delta is the movement since the previous frame, not since the previous event.
    Vec2 position, delta;
};

// Calls beginFrame for each row and carries the state over, so a row's result depends on the rows
// before it. The finger ID is fixed, so the events have to use finger 4.
void playTouchFrames(const std::vector<TouchFrame>& frames) {
    for (std::size_t f = 0; f < frames.size(); ++f) {
        // Adds the row index to failure messages, which would otherwise point at the same lines
        // for each row.
        SCOPED_TRACE("frame " + std::to_string(f));
        Input::beginFrame();
        for (const InputEvent& e : frames[f].events) Input::pushEvent(e);
        ASSERT_EQ(Input::touchCount(), frames[f].count);
        // Asking for touch 0 when there is none would be an index out of range, which Input logs
        // as an error.
        if (frames[f].count == 0) continue;
        Touch t = Input::getTouch(0);
        EXPECT_EQ(t.fingerId, 4);
        EXPECT_EQ(t.phase, frames[f].phase);
        EXPECT_EQ(t.position, frames[f].position);
        EXPECT_EQ(t.deltaPosition, frames[f].delta);
    }
}

TEST_F(InputTest, TouchGoesThroughItsPhasesInOrder) {
    using E = InputEvent;
    // The two moves in the third row add up: from (10, 10) to (20, 12) is (10, 2), not the (5, 2)
    // of the last move. The ended touch stays visible for its own frame and is gone in the next.
    playTouchFrames({
        {{E::touchBegin(4, {10, 10})}, 1, TouchPhase::Began, {10, 10}, {0, 0}},
        {{}, 1, TouchPhase::Stationary, {10, 10}, {0, 0}},
        {{E::touchMove(4, {15, 10}), E::touchMove(4, {20, 12})},
         1,
         TouchPhase::Moved,
         {20, 12},
         {10, 2}},
        {{}, 1, TouchPhase::Stationary, {20, 12}, {0, 0}},
        {{E::touchEnd(4, {21, 12})}, 1, TouchPhase::Ended, {21, 12}, {1, 0}},
        {{}, 0, TouchPhase::Ended, {}, {}},
    });
}

TEST_F(InputTest, TouchWithinOneFrameStillShowsBeganThenEnded) {
    using E = InputEvent;
    // Began wins the first frame and the end waits for the next. Position and delta already
    // include the move, 12 - 10 = 2, so the second frame has a delta of 0 and the movement isn't
    // counted twice.
    playTouchFrames({
        {{E::touchBegin(4, {10, 10}), E::touchMove(4, {12, 10}), E::touchEnd(4, {12, 10})},
         1,
         TouchPhase::Began,
         {12, 10},
         {2, 0}},
        {{}, 1, TouchPhase::Ended, {12, 10}, {0, 0}},
        {{}, 0, TouchPhase::Ended, {}, {}},
    });
}

TEST_F(InputTest, SameFingerDownAgainRightAfterLiftingWaitsAFrame) {
    using E = InputEvent;
    // The new touch waits until Ended has been seen, or the lift would be overwritten. It then
    // starts with a delta of 0 and not (49, 49), as it is a separate touch and not a jump. A
    // cancel also shows for one frame.
    playTouchFrames({
        {{E::touchBegin(4, {1, 1})}, 1, TouchPhase::Began, {1, 1}, {0, 0}},
        {{E::touchEnd(4, {1, 1}), E::touchBegin(4, {50, 50})},
         1,
         TouchPhase::Ended,
         {1, 1},
         {0, 0}},
        {{}, 1, TouchPhase::Began, {50, 50}, {0, 0}},
        {{E::touchCancel(4, {50, 50})}, 1, TouchPhase::Canceled, {50, 50}, {0, 0}},
        {{}, 0, TouchPhase::Ended, {}, {}},
    });
}

TEST_F(InputTest, SeveralFingersKeepTheirOrderAndTheFirstActsAsTheMouse) {
    Input::beginFrame();
    Input::pushEvent(InputEvent::touchBegin(7, {100, 100}));
    Input::pushEvent(InputEvent::touchBegin(2, {300, 300}));
    ASSERT_EQ(Input::touchCount(), 2);
    // Touches are listed in the order they went down, not by finger ID.
    EXPECT_EQ(Input::getTouch(0).fingerId, 7);
    EXPECT_EQ(Input::getTouch(1).fingerId, 2);
    EXPECT_TRUE(Input::getMouseButtonDown(0));
    EXPECT_EQ(Input::mousePosition2D(), (Vec2{100, 100}));

    Input::beginFrame();
    Input::pushEvent(InputEvent::touchMove(2, {310, 300}));  // not the mouse finger
    EXPECT_EQ(Input::mousePosition2D(), (Vec2{100, 100}));
    Input::pushEvent(InputEvent::touchEnd(7, {105, 100}));
    EXPECT_TRUE(Input::getMouseButtonUp(0));
    EXPECT_EQ(Input::mousePosition2D(), (Vec2{105, 100}));

    Input::beginFrame();
    ASSERT_EQ(Input::touchCount(), 1);
    // Finger 7 left the list at beginFrame, so finger 2 moved from index 1 to 0. Code that follows
    // a finger over several frames must go by fingerId, not by index.
    EXPECT_EQ(Input::getTouch(0).fingerId, 2);
    EXPECT_FALSE(Input::getMouseButton(0));  // the second finger does not take over

    log::Capture cap(false);
    // A bad index gives a touch with fingerId -1 and a logged error, not a crash.
    EXPECT_EQ(Input::getTouch(1).fingerId, -1);
    EXPECT_TRUE(cap.contains("touch index 1 out of range", log::Level::Error));
}

TEST_F(InputTest, MouseSimulationCanBeTurnedOff) {
    // Simulation is on after a reset, as the test before this relies on. Off, the touch is still
    // listed, but neither button 0 nor the mouse position follows it.
    Input::setSimulateMouseWithTouches(false);
    Input::beginFrame();
    Input::pushEvent(InputEvent::touchBegin(0, {100, 100}));
    EXPECT_EQ(Input::touchCount(), 1);
    EXPECT_FALSE(Input::getMouseButtonDown(0));
    EXPECT_EQ(Input::mousePosition2D(), (Vec2{0, 0}));
}

TEST_F(InputTest, TextAndScrollLastOneFrame) {
    Input::beginFrame();
    Input::pushEvent(InputEvent::textInput("Ad"));
    Input::pushEvent(InputEvent::textInput("\xc3\xa4"));
    Input::pushEvent(InputEvent::scroll({0, 1}));
    Input::pushEvent(InputEvent::scroll({0, 2}));
    // Several events in a frame are combined: text is appended in order of arrival and scroll is
    // summed, 1 + 2 = 3.
    EXPECT_EQ(Input::inputString(), "Ad\xc3\xa4");
    EXPECT_EQ(Input::mouseScrollDelta(), (Vec2{0, 3}));
    Input::beginFrame();
    EXPECT_EQ(Input::inputString(), "");
    EXPECT_EQ(Input::mouseScrollDelta(), (Vec2{0, 0}));
}

TEST_F(InputTest, KeysByNameAndTheBackKey) {
    Input::beginFrame();
    Input::pushEvent(InputEvent::keyDown(KeyCode::Escape));
    EXPECT_EQ(Input::backKey(), KeyCode::Escape);
    EXPECT_TRUE(Input::getKeyDown(Input::backKey()));
    EXPECT_TRUE(Input::getKeyDown("escape"));
    EXPECT_FALSE(Input::getKeyDown("space"));
    Input::beginFrame();
    EXPECT_TRUE(Input::getKey("escape"));
    EXPECT_FALSE(Input::getKeyDown("escape"));
}

TEST_F(InputTest, UnknownKeyNameIsAnErrorOncePerName) {
    Input::beginFrame();
    // Space really goes down here, so the false results below come from the failed name lookup and
    // not from an idle key.
    Input::pushEvent(InputEvent::keyDown(KeyCode::Space));
    log::Capture cap(false);
    EXPECT_FALSE(Input::getKeyDown("Space"));
    EXPECT_FALSE(Input::getKey("Space"));
    EXPECT_FALSE(Input::getKeyUp("spacebar"));
    auto lines = cap.lines();
    // Three calls but two names: "Space" is logged once although two different queries use it.
    // Names are case-sensitive, so it doesn't match "space".
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, log::Level::Error);
    EXPECT_NE(lines[0].text.find("unknown key name \"Space\""), std::string::npos);
    EXPECT_NE(lines[1].text.find("\"spacebar\""), std::string::npos);
}

TEST_F(InputTest, CursorIsStoredForTheRenderer) {
    EXPECT_EQ(Input::cursor(), CursorImage{});
    Input::setCursor("cursor_select", {0, 0});
    // Equality covers both the sprite name and the second value, so both must have been stored.
    EXPECT_EQ(Input::cursor(), (CursorImage{"cursor_select", {0, 0}}));
    Input::setCursor("", {});
    EXPECT_EQ(Input::cursor().sprite, "");
}

TEST_F(InputTest, TouchSupportFlagAndFrameCount) {
    EXPECT_FALSE(Input::touchSupported());
    Input::setTouchSupported(true);
    EXPECT_TRUE(Input::touchSupported());
    Input::beginFrame();
    Input::beginFrame();
    // Counts the beginFrame calls since the last reset; no event is needed for a frame to count.
    EXPECT_EQ(Input::frameCount(), 2u);
    Input::reset();
    // The flag is plain state set by the caller, and reset takes it back to false along with the
    // frame count.
    EXPECT_FALSE(Input::touchSupported());
    EXPECT_EQ(Input::frameCount(), 0u);
}

}  // namespace
}  // namespace kelm

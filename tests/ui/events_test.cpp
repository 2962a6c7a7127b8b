/*
 * Feeds simulated mouse and touch input to widgets on canvases and checks which objects get which
 * pointer events, and in what order. Recorders attached to the widgets turn the events into words
 * in one shared log, so a single comparison covers order, missing events and extra ones. Other
 * tests ask the event system directly what lies under a point, or watch buttons and a drop-down
 * react. The widgets are set up first and input then follows frame by frame, where one frame may
 * carry several events.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "platform/core/time.h"
#include "platform/render/camera.h"
#include "platform/ui/button.h"
#include "platform/ui/dropdown.h"
#include "ui_fixture.h"

namespace kelm::test {
namespace {

// Writes every pointer event it gets as one word: "enter:A", "down:A:0", "drag:A:20,0".
class Recorder : public Behaviour,
                 public PointerEnterHandler,
                 public PointerExitHandler,
                 public PointerDownHandler,
                 public PointerUpHandler,
                 public PointerClickHandler {
public:
    // Not owned, and used without a check: it must be set before the first event arrives, which
    // EventTest::record does.
    std::vector<std::string>* log = nullptr;
    std::string name() const { return gameObject().name(); }
    void add(const std::string& s) { log->push_back(s); }
    void onPointerEnter(const PointerEvent&) override { add("enter:" + name()); }
    void onPointerExit(const PointerEvent&) override { add("exit:" + name()); }
    void onPointerDown(const PointerEvent& e) override {
        add("down:" + name() + ":" + std::to_string(int(e.button)));
    }
    void onPointerUp(const PointerEvent& e) override {
        add("up:" + name() + ":" + std::to_string(int(e.button)));
    }
    void onPointerClick(const PointerEvent& e) override {
        add("click:" + name() + ":" + std::to_string(int(e.button)));
    }
};

// Kept apart from Recorder because merely having the drag handlers changes what a widget receives:
// a plain Recorder shows the sequence for a widget that can't be dragged.
class DragRecorder : public Recorder,
                     public BeginDragHandler,
                     public DragHandler,
                     public EndDragHandler {
public:
    void onBeginDrag(const PointerEvent&) override { add("begindrag:" + name()); }
    void onDrag(const PointerEvent& e) override {
        // A stream prints a float of 20 as "20", whereas std::to_string would give "20.000000" and
        // make the expected words clumsy.
        std::ostringstream s;
        s << "drag:" << name() << ":" << e.delta.x << "," << e.delta.y;
        add(s.str());
    }
    void onEndDrag(const PointerEvent&) override { add("enddrag:" + name()); }
};

class EventTest : public UiTest {
protected:
    // Shared by the recorders of a test, so the order between different widgets is visible too.
    std::vector<std::string> log;
    // The log pointer is set right after the component is added, before any frame can deliver an
    // event to it.
    Recorder* record(SceneObject* o, bool drag = false) {
        Recorder* r = drag ? o->addComponent<DragRecorder>() : o->addComponent<Recorder>();
        r->log = &log;
        return r;
    }
};

// ---------------------------------------------------------------- sequences

struct Sequence {
    const char* name;
    // Chooses DragRecorder over Recorder for the widget.
    bool dragHandlers;
    // Each inner list is fed as one frame, so events in the same list arrive together.
    std::vector<std::vector<InputEvent>> frames;
    std::vector<std::string> expected;
};

std::vector<InputEvent> at(Vec2 p) {
    return {InputEvent::mouseMove(p)};
}
// The move comes first, so the pointer is already at `p` when the button goes down in the same
// frame.
std::vector<InputEvent> down(Vec2 p, int b = 0) {
    return {InputEvent::mouseMove(p), InputEvent::mouseDown(b, p)};
}
std::vector<InputEvent> up(Vec2 p, int b = 0) {
    return {InputEvent::mouseMove(p), InputEvent::mouseUp(b, p)};
}

class PointerSequence : public EventTest, public ::testing::WithParamInterface<Sequence> {};

// The widget "A" covers (100, 100)-(300, 200).
TEST_P(PointerSequence, DeliversEventsInOrder) {
    SceneObject* c = canvas();
    record(widget(c, "A", {100, 100, 200, 100}), GetParam().dragHandlers);
    // Parks the pointer away from the widget, so that the first step onto it counts as an entry.
    frame(at({600, 600}));
    for (auto& f : GetParam().frames) frame(f);
    EXPECT_EQ(log, GetParam().expected);
}

// A click needs press and release on the same widget; wandering off in between doesn't matter. In
// "Drag" the moves from (150, 150) to (170, 150) to (175, 160) give deltas 20,0 and 5,10, and the
// release is still over A, so a click comes between the up and the end of the drag. A move of (5,
// 2) stays under the threshold and starts no drag. Dragging out to x = 400 gives the exit before
// the drag begins and no click, though the drag goes on. With button 1 a move of 40 starts no
// drag.
INSTANTIATE_TEST_SUITE_P(
    Widgets, PointerSequence,
    ::testing::Values(Sequence{"HoverInAndOut",
                               false,
                               {at({150, 150}), at({160, 150}), at({500, 500})},
                               {"enter:A", "exit:A"}},
                      Sequence{"Click",
                               false,
                               {at({150, 150}), down({150, 150}), up({150, 150})},
                               {"enter:A", "down:A:0", "up:A:0", "click:A:0"}},
                      Sequence{
                          "PressAndReleaseInOneFrame",
                          false,
                          {{InputEvent::mouseMove({150, 150}), InputEvent::mouseDown(0, {150, 150}),
                            InputEvent::mouseUp(0, {150, 150})}},
                          {"enter:A", "down:A:0", "up:A:0", "click:A:0"}},
                      Sequence{"ReleaseOutsideIsNoClick",
                               false,
                               {down({150, 150}), at({500, 500}), up({500, 500})},
                               {"enter:A", "down:A:0", "exit:A", "up:A:0"}},
                      Sequence{"ReleaseBackInsideClicks",
                               false,
                               {down({150, 150}), at({500, 500}), up({151, 150})},
                               {"enter:A", "down:A:0", "exit:A", "enter:A", "up:A:0", "click:A:0"}},
                      Sequence{"PressOutsideReleaseInsideIsNothing",
                               false,
                               {down({500, 500}), up({150, 150})},
                               {"enter:A"}},
                      Sequence{"Drag",
                               true,
                               {down({150, 150}), at({170, 150}), at({175, 160}), up({175, 160})},
                               {"enter:A", "down:A:0", "begindrag:A", "drag:A:20,0", "drag:A:5,10",
                                "up:A:0", "click:A:0", "enddrag:A"}},
                      Sequence{"MoveBelowDragThresholdStillClicks",
                               true,
                               {down({150, 150}), at({155, 152}), up({155, 152})},
                               {"enter:A", "down:A:0", "up:A:0", "click:A:0"}},
                      Sequence{"DragOutsideKeepsDragging",
                               true,
                               {down({150, 150}), at({400, 150}), up({400, 150})},
                               {"enter:A", "down:A:0", "exit:A", "begindrag:A", "drag:A:250,0",
                                "up:A:0", "enddrag:A"}},
                      Sequence{"RightButtonNoDrag",
                               true,
                               {down({150, 150}, 1), at({190, 150}), up({190, 150}, 1)},
                               {"enter:A", "down:A:1", "up:A:1", "click:A:1"}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(EventTest, EventsBubbleToTheNearestHandler) {
    SceneObject* c = canvas();
    SceneObject* parent = widget(c, "P", {100, 100, 300, 200});
    record(parent);
    // It covers the point used below, so it is what the pointer hits; the events must climb from
    // it to the parent.
    SceneObject* child = widget(parent, "C", {150, 150, 50, 50});  // an image without handlers
    (void)child;
    frame(at({160, 160}));
    click({160, 160});
    EXPECT_EQ(log, (std::vector<std::string>{"enter:P", "down:P:0", "up:P:0", "click:P:0"}));
}

// A change of hovered object sends exits and enters only below the nearest shared ancestor. Going
// from P to C that ancestor is P itself, so just C is entered, and on the way back just C is left.
// P gets its single exit when the pointer leaves both.
TEST_F(EventTest, EnterAndExitStopAtTheCommonAncestor) {
    SceneObject* c = canvas();
    SceneObject* parent = widget(c, "P", {100, 100, 300, 200});
    record(parent);
    record(widget(parent, "C", {150, 150, 50, 50}));
    moveTo({120, 120});  // parent only
    moveTo({160, 160});  // into the child: the parent stays entered
    moveTo({120, 120});  // back out of the child
    moveTo({600, 600});  // out of both
    EXPECT_EQ(log, (std::vector<std::string>{"enter:P", "enter:C", "exit:C", "exit:P"}));
}

TEST_F(EventTest, HandlerThatDestroysItsObjectEndsThePress) {
    SceneObject* c = canvas();
    SceneObject* a = widget(c, "A", {100, 100, 200, 100});
    auto* b = a->addComponent<Button>();
    // Destroying the object in the middle of its own click must not cut the listener list short:
    // the second listener still runs and counts 1.
    b->addListener([&] { w.destroy(a); });
    int clicks = 0;
    b->addListener([&] { ++clicks; });
    click({150, 150});
    // By the end of one more frame the object has to be gone from the world.
    frame();
    EXPECT_EQ(clicks, 1);
    EXPECT_EQ(w.find("A"), nullptr);
    click({150, 150});  // nothing left to click
    EXPECT_EQ(clicks, 1);
}

TEST_F(EventTest, TouchesArePointersOfTheirOwnWithoutMouseSimulation) {
    // Without this, a finger would also act as the mouse and the log would show the mouse's hover
    // rules instead.
    Input::setSimulateMouseWithTouches(false);
    SceneObject* c = canvas();
    record(widget(c, "A", {100, 100, 200, 100}));
    record(widget(c, "B", {400, 100, 200, 100}));
    frame({InputEvent::touchBegin(0, {150, 150}), InputEvent::touchBegin(1, {450, 150})});
    frame({InputEvent::touchEnd(0, {150, 150}), InputEvent::touchEnd(1, {450, 150})});
    // Each finger is followed on its own, and a lifted finger no longer hovers, so an exit comes
    // right after its click. Events are grouped by finger within a frame: all of A's, then all of
    // B's.
    EXPECT_EQ(log,
              (std::vector<std::string>{"enter:A", "down:A:0", "enter:B", "down:B:0", "up:A:0",
                                        "click:A:0", "exit:A", "up:B:0", "click:B:0", "exit:B"}));
}

TEST_F(EventTest, EveryFingerReachesTheWidgetsWhileTheFirstDrivesTheMouse) {
    // The setting is static and other tests here switch it off, so it must be on again before this
    // sequence means anything.
    ASSERT_TRUE(Input::simulateMouseWithTouches());
    SceneObject* c = canvas();
    record(widget(c, "A", {100, 100, 200, 100}));
    record(widget(c, "B", {400, 100, 200, 100}));
    // Two held buttons, then the first finger lets go while the second holds on and a third
    // finger comes down on the first button.
    frame({InputEvent::touchBegin(0, {150, 150}), InputEvent::touchBegin(1, {450, 150})});
    // Holding still must add nothing to the log.
    frame();
    frame({InputEvent::touchEnd(0, {150, 150})});
    frame({InputEvent::touchBegin(2, {160, 150})});
    frame({InputEvent::touchEnd(1, {450, 150}), InputEvent::touchEnd(2, {160, 150})});
    // A gets no exit when the first finger lifts and no second enter when the third lands, because
    // the simulated mouse pointer stays where it was. The finger on B is a pointer of its own and
    // ends with an exit. In the last frame A's up comes before B's, although the input lists the
    // finger on B first.
    EXPECT_EQ(log, (std::vector<std::string>{"enter:A", "down:A:0", "enter:B", "down:B:0",
                                             "up:A:0", "click:A:0", "down:A:0", "up:A:0",
                                             "click:A:0", "up:B:0", "click:B:0", "exit:B"}));
}

TEST_F(EventTest, BehaviourUpdateSeesTheClickOfTheSameFrame) {
    struct Watcher : Behaviour {
        bool* clicked = nullptr;
        // 0 means not seen yet, which is why the test also insists that the click's frame number
        // isn't 0.
        uint64_t seenAt = 0;
        void update() override {
            // Keeps the first frame only. If pointer events were handed out after the updates,
            // this would be a later frame than the click's.
            if (*clicked && !seenAt) seenAt = Time::frameCount();
        }
    };
    bool clicked = false;
    uint64_t clickFrame = 0;
    SceneObject* c = canvas();
    auto* b = widget(c, "A", {100, 100, 200, 100})->addComponent<Button>();
    b->addListener([&] {
        clicked = true;
        clickFrame = Time::frameCount();
    });
    auto* watcher = w.createObject("W")->addComponent<Watcher>();
    watcher->clicked = &clicked;
    frame();
    click({150, 150});
    ASSERT_NE(clickFrame, 0u);
    EXPECT_EQ(watcher->seenAt, clickFrame);
}

// ---------------------------------------------------------------- pointer over widgets

struct OverCase {
    const char* name;
    Vec2 point;
    bool over;
};

class OverWidget : public EventTest, public ::testing::WithParamInterface<OverCase> {
protected:
    // Lays out one widget for each reason to count or not count as a target. Their areas don't
    // overlap, so each point tests a single rule.
    void build() {
        SceneObject* c = canvas();
        widget(c, "Image", {100, 100, 200, 100});
        SceneObject* label = placed(w, c, "Label", {400, 100, 200, 100});
        label->addComponent<Text>()->text = "a target";
        auto* quiet = placed(w, c, "Quiet", {400, 250, 200, 100})->addComponent<Text>();
        quiet->text = "not a target";
        // Text is a target unless told otherwise, so this one has to opt out.
        quiet->raycastTarget = false;
        widget(c, "NoTarget", {700, 100, 100, 100})->getComponent<Image>()->raycastTarget = false;
        widget(c, "Hidden", {900, 100, 100, 100})->setActive(false);
        SceneObject* passive = canvas("Passive");
        // The flag sits on the canvas and takes its widgets out with it, though the bar itself is
        // an ordinary image.
        passive->getComponent<Canvas>()->interactive = false;
        widget(passive, "Bar", {100, 400, 200, 50});
        SceneObject* off = widget(c, "Disabled", {400, 400, 100, 100});
        off->getComponent<Image>()->setEnabled(false);
    }
};

TEST_P(OverWidget, MouseAndTouch) {
    build();
    moveTo(GetParam().point);
    EXPECT_EQ(EventSystem::isPointerOverWidget(), GetParam().over);
    // The mouse was checked above; from here the finger has to be a pointer in its own right,
    // looked up by its id.
    Input::setSimulateMouseWithTouches(false);
    frame({InputEvent::touchBegin(3, GetParam().point)});
    EXPECT_EQ(EventSystem::isPointerOverWidget(3), GetParam().over);
    // An id without a touch is over nothing, even while finger 3 rests on a widget.
    EXPECT_FALSE(EventSystem::isPointerOverWidget(4));  // no such finger
}

// Edges are half open: the image at (100, 100) sized 200 by 100 holds x from 100 up to but not
// including 300 and y from 100 up to 200. Two widgets side by side therefore never both claim the
// pixel on their shared edge.
INSTANTIATE_TEST_SUITE_P(Points, OverWidget,
                         ::testing::Values(OverCase{"InsideImage", {150, 150}, true},
                                           OverCase{"LeftBottomEdgeIsInside", {100, 100}, true},
                                           OverCase{"RightEdgeIsOutside", {300, 150}, false},
                                           OverCase{"TopEdgeIsOutside", {150, 200}, false},
                                           OverCase{"TextIsATargetByDefault", {450, 150}, true},
                                           OverCase{"TextWithRaycastTargetOff", {450, 300}, false},
                                           OverCase{"RaycastTargetOff", {750, 150}, false},
                                           OverCase{"InactiveObject", {950, 150}, false},
                                           OverCase{"NonInteractiveCanvas", {150, 420}, false},
                                           OverCase{"DisabledGraphic", {450, 450}, false},
                                           OverCase{"Nothing", {1200, 700}, false}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(EventTest, RaycastAllListsTopmostFirst) {
    SceneObject* low = canvas("Low", 0);
    SceneObject* p = widget(low, "Panel", {0, 0, 400, 400});
    widget(p, "First", {50, 50, 100, 100});
    widget(p, "Second", {60, 60, 100, 100});  // later sibling: drawn on top
    SceneObject* high = canvas("High", 5);
    widget(high, "Popup", {80, 80, 100, 100});
    SceneObject* mid = canvas("Mid", 2);
    widget(mid, "Hud", {90, 90, 10, 10});
    // (95, 95) lies inside all five widgets. The canvases come first by sort order, 5, 2, 0,
    // although they were created in the order 0, 5, 2. Within the low canvas the reverse of
    // drawing order applies: the later sibling, the earlier one, then their parent.
    auto hits = EventSystem::raycastAll({95, 95});
    std::vector<std::string> names;
    for (auto& h : hits) names.push_back(h.object->name());
    EXPECT_EQ(names, (std::vector<std::string>{"Popup", "Hud", "Second", "First", "Panel"}));
    ASSERT_FALSE(hits.empty());
    EXPECT_EQ(hits[0].sortOrder, 5);
    EXPECT_TRUE(EventSystem::raycastAll({1000, 600}).empty());
}

// World-space canvases are hit nearest first, as they are painted; a non-interactive one
// (a health bar) between them neither blocks nor appears, and raycasts leave the painted
// layout whole.
TEST_F(EventTest, WorldSpaceHitsNearestFirstPastPassiveCanvases) {
    auto* cam = w.createObject("Camera")->addComponent<Camera>();
    cam->isMain = true;
    // Builds a canvas that carries its own image. 100 units at a scale of 0.01 make it one world
    // unit wide, and x and y of 0 line the boards up behind each other.
    auto board = [&](const std::string& name, float z, bool interactive) {
        SceneObject* o = w.createObject(name);
        auto* c = o->addComponent<Canvas>();
        c->renderMode = RenderMode::WorldSpace;
        c->interactive = interactive;
        o->addComponent<RectTransform>()->sizeDelta = {100, 100};
        o->addComponent<Image>();
        o->setPosition({0, 0, z});
        o->setLocalScale({0.01f, 0.01f, 0.01f});
        return o;
    };
    // Created out of distance order, so list order and draw order differ.
    board("Middle", 20, true);
    board("Bar", 10, false);
    board("Far", 30, true);
    board("Near", 15, true);
    SceneObject* hud = canvas("Hud", 1);
    // Covers x 600 to 680 and y 320 to 400, so the screen centre probed below is on the button as
    // well as on the boards.
    widget(hud, "Button", {600, 320, 80, 80});
    frame();
    std::vector<std::string> names;
    // The screen canvas wins over the boards, which then follow by depth: 15, 20, 30. The passive
    // board at 10 is the closest of them, yet neither shows up nor hides those behind it.
    for (auto& h : EventSystem::raycastAll({640, 360})) names.push_back(h.object->name());
    EXPECT_EQ(names, (std::vector<std::string>{"Button", "Near", "Middle", "Far"}));
    std::vector<std::string> painted;
    // Read after the raycast on purpose, to show that it left the node list alone. Painting goes
    // from far to near, 30, 20, 15, 10, with the screen canvas last, and here the passive board is
    // included.
    for (const WidgetNode& n : w.system<UiSystem>().nodes()) painted.push_back(n.object->name());
    EXPECT_EQ(painted, (std::vector<std::string>{"Far", "Middle", "Near", "Bar", "Hud", "Button"}));
}

TEST_F(EventTest, ClickGoesToTheTopmostWidget) {
    SceneObject* c = canvas();
    record(widget(c, "Under", {100, 100, 200, 100}));
    record(widget(c, "Over", {150, 100, 200, 100}));
    // This point is in the overlap, x 150 to 300. The lower widget is a sibling and not a parent
    // of the upper one, so it gets no event at all, not even an enter.
    click({200, 150});
    EXPECT_EQ(log,
              (std::vector<std::string>{"enter:Over", "down:Over:0", "up:Over:0", "click:Over:0"}));
}

TEST_F(EventTest, NonInteractableButtonDoesNotClickAndSwallowsTheClick) {
    SceneObject* c = canvas();
    SceneObject* parent = widget(c, "P", {50, 50, 400, 300});
    record(parent);
    auto* b = widget(parent, "B", {100, 100, 200, 100})->addComponent<Button>();
    int clicks = 0;
    b->addListener([&] { ++clicks; });
    b->interactable = false;
    click({150, 150});
    EXPECT_EQ(clicks, 0);
    // Searching backwards from position 0 can match only at the start, so this tests for the
    // prefix "click:". The parent may log other events, but the disabled button must keep the
    // click from climbing to it.
    for (auto& l : log) EXPECT_EQ(l.rfind("click:", 0), std::string::npos) << l;
    EXPECT_EQ(b->state(), SelectionState::Disabled);
    b->interactable = true;
    // The same click works once the flag is back, so the silence above came from the flag and not
    // from the layout.
    click({150, 150});
    EXPECT_EQ(clicks, 1);
}

TEST_F(EventTest, ButtonTintFollowsHoverPressAndDisabled) {
    SceneObject* c = canvas();
    SceneObject* o = widget(c, "B", {100, 100, 200, 100});
    auto* b = o->addComponent<Button>();
    // Without a fade the tint reaches its target at once; otherwise the checks would see a colour
    // on its way.
    b->colors.fadeDuration = 0;
    Image* img = o->getComponent<Image>();
    frame();
    EXPECT_EQ(img->transitionTint(), b->colors.normalColor);
    moveTo({150, 150});
    EXPECT_GT(img->transitionTint().r, 1.0f);  // lighter on hover
    press({150, 150});
    EXPECT_LT(img->transitionTint().r, 1.0f);  // darker while pressed
    release({150, 150});
    // The pointer is still over the button here, so the disabled colour has to win over the hover
    // colour.
    b->interactable = false;
    frame();
    EXPECT_EQ(img->transitionTint(), b->colors.disabledColor);
}

TEST_F(EventTest, OpenDropdownListBlocksThePointerEverywhere) {
    SceneObject* c = canvas();
    auto* under = widget(c, "Under", {600, 300, 200, 100})->addComponent<Button>();
    int underClicks = 0;
    under->addListener([&] { ++underClicks; });
    auto* d = widget(c, "D", {100, 500, 200, 40})->addComponent<Dropdown>();
    d->options = {"Low", "Medium", "High"};
    click({150, 520});
    ASSERT_TRUE(d->isExpanded());
    // Over the other button and well to the right of the drop-down; the open list must claim the
    // pointer here too.
    moveTo({650, 350});
    EXPECT_TRUE(EventSystem::isPointerOverWidget());
    click({650, 350});  // closes the list; the button below stays untouched
    EXPECT_FALSE(d->isExpanded());
    EXPECT_EQ(underClicks, 0);
    // With the list closed the same point reaches the button, which shows that the first click was
    // used up by closing.
    click({650, 350});
    EXPECT_EQ(underClicks, 1);
}

}  // namespace
}  // namespace kelm::test

// Pointer events for widgets: hover, press, release, click and drag, delivered to components
// that implement the handler interfaces below.
//
// When: EventSystem is a WorldSystem that does all its work in the input phase of World::step
// (WorldSystem::onInput, order kOrder, after input backends that feed the Input model in their
// own onInput with a lower order). So every handler has run before any behaviour's update() of
// the same frame: update() sees a click of this frame as already handled (the unit type chosen,
// the panel open). Raycasts use the widget rectangles as they are at that moment.
//
// Pointers: the mouse is pointer -1 (left button; the right and middle buttons are -2 and -3
// and get down/up/click but no drag). Every finger is a pointer of its own (id = fingerId >= 0),
// except that with Input::simulateMouseWithTouches() (the default) the finger that drives the
// mouse reaches the widgets as the mouse pointer only. The mouse is processed as well.
//
// Which object gets an event: the raycast finds the topmost widget under the pointer (graphics
// with raycastTarget on interactive canvases, see raycastAll). From that object the event goes
// up the hierarchy to the nearest object that has an active, enabled component implementing the
// handler, and every such component of that object gets it (events bubble as in typical
// engines). In detail:
//   enter/exit  when the topmost object changes, exit goes to the old object and its ancestors
//               and enter to the new object and its ancestors, up to (not including) the first
//               common ancestor; each object's handlers are called.
//   down        on press, to the nearest PointerDownHandler; that object (or, if there is none,
//               the nearest PointerClickHandler) becomes the press target.
//   up          on release, to the press target (wherever the pointer is now).
//   click       on release, to the press target if the nearest PointerClickHandler under the
//               pointer is that same object.
//   drag        after the pointer moves more than dragThreshold pixels while pressed: begin to
//               the nearest DragHandler (or BeginDragHandler) of the pressed object, then drag
//               on every frame the pointer moves (delta = movement in pixels since the previous
//               frame), end on release. When the drag target is not the press target, the press
//               target gets its up at drag begin and no click follows.
// A handler may destroy or deactivate objects; later events of that pointer skip them.
#pragma once

#include <vector>

#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/core/world.h"

namespace kelm {

class Canvas;
class Graphic;
class SceneObject;

enum class PointerButton { Left = 0, Right = 1, Middle = 2 };

struct RaycastResult {
    SceneObject* object = nullptr;  // the object of the graphic that was hit
    Graphic* graphic = nullptr;     // null for an open drop-down list
    Canvas* canvas = nullptr;
    int sortOrder = 0;    // of the canvas
    int depth = 0;        // draw position: higher draws later (on top)
    Vec2 screenPosition;  // the point that was cast, pixels
};

struct PointerEvent {
    static constexpr int kMouseLeft = -1, kMouseRight = -2, kMouseMiddle = -3;

    int pointerId = kMouseLeft;
    PointerButton button = PointerButton::Left;
    Vec2 position;                        // pixels, bottom-left origin
    Vec2 delta;                           // movement since the previous frame, pixels
    Vec2 pressPosition;                   // where the press began
    RaycastResult pointerCurrentRaycast;  // topmost hit now (object null when none)
    RaycastResult pointerPressRaycast;    // topmost hit at the press
    Ref<SceneObject> pointerEnter;        // topmost object under the pointer
    Ref<SceneObject> pointerPress;        // press target
    Ref<SceneObject> pointerDrag;         // drag target
    bool eligibleForClick = false;
    bool dragging = false;
    int clickCount = 0;   // 1, 2, ... for clicks within 0.3 s of each other
    float clickTime = 0;  // unscaled time of the last click
};

struct PointerEnterHandler {
    virtual ~PointerEnterHandler() = default;
    virtual void onPointerEnter(const PointerEvent& e) = 0;
};
struct PointerExitHandler {
    virtual ~PointerExitHandler() = default;
    virtual void onPointerExit(const PointerEvent& e) = 0;
};
struct PointerDownHandler {
    virtual ~PointerDownHandler() = default;
    virtual void onPointerDown(const PointerEvent& e) = 0;
};
struct PointerUpHandler {
    virtual ~PointerUpHandler() = default;
    virtual void onPointerUp(const PointerEvent& e) = 0;
};
struct PointerClickHandler {
    virtual ~PointerClickHandler() = default;
    virtual void onPointerClick(const PointerEvent& e) = 0;
};
struct BeginDragHandler {
    virtual ~BeginDragHandler() = default;
    virtual void onBeginDrag(const PointerEvent& e) = 0;
};
struct DragHandler {
    virtual ~DragHandler() = default;
    virtual void onDrag(const PointerEvent& e) = 0;
};
struct EndDragHandler {
    virtual ~EndDragHandler() = default;
    virtual void onEndDrag(const PointerEvent& e) = 0;
};

class EventSystem : public WorldSystem {
public:
    static constexpr int kOrder = 1000;
    int order() const override { return kOrder; }

    // Pixels the pointer must travel while pressed before a drag begins.
    float dragThreshold = 10;

    // ---- queries on the current world ----
    // Whether the mouse pointer is over a raycast-target widget (a fresh raycast at
    // Input::mousePosition()). While a drop-down list is open the whole screen counts as
    // widget (the list closes on a press anywhere else and that press reaches nothing below).
    static bool isPointerOverWidget();
    // The same for the touch with this fingerId; false when no such touch is listed this frame.
    static bool isPointerOverWidget(int fingerId);
    // Every widget under a screen point (pixels, bottom-left origin), topmost first: canvases
    // by decreasing sortOrder, inside a canvas later-drawn first. Inactive objects, disabled
    // graphics, graphics without raycastTarget, canvases that are not interactive and points
    // outside an enclosing Mask are left out.
    static std::vector<RaycastResult> raycastAll(Vec2 screenPoint);

    // The system of the current world (created on first use).
    static EventSystem& current();

    // The selected control (the focused InputField), or null.
    SceneObject* selected() const { return selected_.get(); }
    void setSelected(SceneObject* o);

    // The pointer state of the mouse's left button (tests, debugging).
    const PointerEvent& mousePointer() const { return pointers_[0].ev; }

    void onInput(World& w) override;
    void onSceneUnloading(World& w) override;

    // Raycast in a given world (the statics use the current one).
    std::vector<RaycastResult> raycast(World& w, Vec2 screenPoint) const;

private:
    struct PointerState {
        PointerEvent ev;
        bool pressed = false;
        bool active = false;
        Vec2 lastPos;
        bool hadPosition = false;
        float lastClickTime = -1;
        bool consumed = false;  // the press closed a drop-down list; ignore its release
        int listOption = -1;    // option of an open list under the press
    };
    void processPointer(World& w, PointerState& p, Vec2 pos, Vec2 delta, bool down, bool up,
                        bool hovers);
    void processHover(PointerState& p, SceneObject* hit);
    void release(PointerState& p, SceneObject* hit);
    PointerState& touchPointer(int fingerId);

    std::vector<PointerState> pointers_{3};  // mouse left, right, middle; then fingers
    int mouseFinger_ = -1;                   // the finger seen as the simulated mouse
    Ref<SceneObject> selected_;
};

}  // namespace kelm

/*
 * Turns mouse and touch input into pointer events on UI objects. onInput feeds mouse buttons and
 * fingers to processPointer, which raycasts through UiSystem and then handles hover, press, drag
 * and release in that order; release() decides whether a click follows. PointerState carries press
 * target, drag target and click count between frames; the first three entries of pointers_ are the
 * mouse buttons, later ones fingers. Handlers may destroy objects, so targets are kept as Ref and
 * read again after calls. An open dropdown takes presses before other widgets, and the selected
 * text field gets the keyboard last.
 */
#include "platform/ui/event_system.h"

#include <algorithm>
#include <cmath>

#include "platform/core/scene_object.h"
#include "platform/input/input.h"
#include "platform/ui/dropdown.h"
#include "platform/ui/input_field.h"
#include "platform/ui/ui_system.h"

namespace kelm {
namespace {

constexpr float kDoubleClickTime = 0.3f;

template <class H>
bool hasHandler(const SceneObject* o) {
    for (auto& c : o->components())
        if (c->isActiveAndEnabled() && dynamic_cast<H*>(c.get())) return true;
    return false;
}

template <class H>
SceneObject* findHandler(SceneObject* from) {
    // Walks up from the object itself, so a click on a button's label reaches the button.
    for (SceneObject* o = from; o; o = o->parent())
        if (hasHandler<H>(o)) return o;
    return nullptr;
}

// Calls `fn` on every active, enabled component of `o` implementing H. A handler may destroy
// things: the list is taken first and each entry re-checked before its call.
template <class H, class F>
bool execute(SceneObject* o, F&& fn) {
    // Callers pass the result of Ref::get(), which is null once an object is destroyed.
    if (!o) return false;
    std::vector<Ref<Component>> list;
    for (auto& c : o->components())
        if (c->isActiveAndEnabled() && dynamic_cast<H*>(c.get())) list.emplace_back(c.get());
    for (auto& r : list) {
        Component* c = r.get();
        if (!c || !c->isActiveAndEnabled()) continue;
        fn(*dynamic_cast<H*>(c));
    }
    return !list.empty();
}

SceneObject* topHit(const std::vector<RaycastResult>& hits) {
    return hits.empty() ? nullptr : hits.front().object;
}

float now(World& w) {
    return static_cast<float>(w.time().unscaledTime);
}

}  // namespace

EventSystem& EventSystem::current() {
    return World::current().system<EventSystem>();
}

bool EventSystem::isPointerOverWidget() {
    World* w = World::currentOrNull();
    if (!w) return false;
    UiSystem* ui = w->findSystem<UiSystem>();
    if (!ui) return false;
    // An open list claims the next press wherever it lands, so the pointer counts as over UI
    // anywhere.
    if (ui->openDropdown()) return true;
    std::vector<RaycastResult> hits;
    ui->raycast(*w, Input::mousePosition2D(), hits);
    return !hits.empty();
}

// Answers false for a finger that is not among the current touches, even with a list open.
bool EventSystem::isPointerOverWidget(int fingerId) {
    World* w = World::currentOrNull();
    if (!w) return false;
    UiSystem* ui = w->findSystem<UiSystem>();
    if (!ui) return false;
    for (const Touch& t : Input::touches()) {
        if (t.fingerId != fingerId) continue;
        if (ui->openDropdown()) return true;
        std::vector<RaycastResult> hits;
        ui->raycast(*w, t.position, hits);
        return !hits.empty();
    }
    return false;
}

std::vector<RaycastResult> EventSystem::raycastAll(Vec2 p) {
    World* w = World::currentOrNull();
    if (!w) return {};
    UiSystem* ui = w->findSystem<UiSystem>();
    if (!ui) return {};
    std::vector<RaycastResult> hits;
    ui->raycast(*w, p, hits);
    return hits;
}

std::vector<RaycastResult> EventSystem::raycast(World& w, Vec2 p) const {
    std::vector<RaycastResult> hits;
    if (UiSystem* ui = w.findSystem<UiSystem>()) ui->raycast(w, p, hits);
    return hits;
}

void EventSystem::setSelected(SceneObject* o) {
    SceneObject* old = selected_.get();
    if (old == o) return;
    // Stored before deactivate(), so code reached from there already sees the new selection.
    selected_ = o;
    if (old)
        if (auto* f = old->getComponent<InputField>())
            if (f->isFocused()) f->deactivate();
}

void EventSystem::onSceneUnloading(World&) {
    // Forgets targets in the old scene without sending exit, up or end-drag events. Id and button
    // survive because they identify the pointer, and lastPos is left alone, so the next delta is
    // still measured from the last frame.
    for (auto& p : pointers_) {
        p.pressed = false;
        PointerEvent fresh;
        fresh.pointerId = p.ev.pointerId;
        fresh.button = p.ev.button;
        p.ev = fresh;
    }
    selected_ = nullptr;
}

void EventSystem::processHover(PointerState& p, SceneObject* hit) {
    SceneObject* old = p.ev.pointerEnter.get();
    if (old == hit) return;
    // Finds the nearest ancestor both share; it and its parents keep the hover. Moving from button
    // A to sibling B in panel P sends exit to A and enter to B, and nothing to P.
    SceneObject* common = nullptr;
    if (old)
        for (SceneObject* a = hit; a; a = a->parent())
            if (a == old || old->isChildOf(a)) {
                common = a;
                break;
            }
    std::vector<Ref<SceneObject>> exits, enters;
    for (SceneObject* o = old; o && o != common; o = o->parent()) exits.emplace_back(o);
    for (SceneObject* o = hit; o && o != common; o = o->parent()) enters.emplace_back(o);
    p.ev.pointerEnter = hit;
    for (auto& r : exits)
        execute<PointerExitHandler>(r.get(), [&](PointerExitHandler& h) { h.onPointerExit(p.ev); });
    for (auto& r : enters)
        execute<PointerEnterHandler>(r.get(),
                                     [&](PointerEnterHandler& h) { h.onPointerEnter(p.ev); });
}

void EventSystem::release(PointerState& p, SceneObject* hit) {
    PointerEvent& ev = p.ev;
    // The order is up, click, end drag; dragging and pointerDrag are cleared afterwards, so the up
    // and click handlers can still see a drag in progress.
    SceneObject* press = ev.pointerPress.get();
    if (press) execute<PointerUpHandler>(press, [&](PointerUpHandler& h) { h.onPointerUp(ev); });
    press = ev.pointerPress.get();  // the up handler may have destroyed it
    SceneObject* clickTarget = findHandler<PointerClickHandler>(hit);
    // Press and release must resolve to the same object. Sliding off a button before letting go
    // gives no click.
    if (press && ev.eligibleForClick && press == clickTarget) {
        float t = now(World::current());
        // Clicks at 1.0, 1.2 and 1.4 s count 1, 2, 3, and one at 2.0 starts again at 1. A negative
        // lastClickTime means there was no earlier click.
        ev.clickCount = (p.lastClickTime >= 0 && t - p.lastClickTime < kDoubleClickTime)
                            ? ev.clickCount + 1
                            : 1;
        ev.clickTime = t;
        p.lastClickTime = t;
        execute<PointerClickHandler>(press, [&](PointerClickHandler& h) { h.onPointerClick(ev); });
    }
    if (ev.dragging) {
        if (SceneObject* d = ev.pointerDrag.get())
            execute<EndDragHandler>(d, [&](EndDragHandler& h) { h.onEndDrag(ev); });
    }
    ev.pointerPress = nullptr;
    ev.pointerDrag = nullptr;
    ev.dragging = false;
    ev.eligibleForClick = false;
    p.pressed = false;
}

void EventSystem::processPointer(World& w, PointerState& p, Vec2 pos, Vec2 delta, bool down,
                                 bool up, bool hovers) {
    PointerEvent& ev = p.ev;
    UiSystem* ui = w.findSystem<UiSystem>();
    ev.position = pos;
    ev.delta = delta;
    std::vector<RaycastResult> hits = raycast(w, pos);
    SceneObject* hit = topHit(hits);
    ev.pointerCurrentRaycast =
        hits.empty() ? RaycastResult{nullptr, nullptr, nullptr, 0, 0, pos} : hits.front();

    Dropdown* open = ui ? ui->openDropdown() : nullptr;
    if (hovers) {
        if (open) open->setHoveredOption(open->optionAt(pos));
        processHover(p, hit);
    }

    if (down) {
        p.consumed = false;
        p.listOption = -1;
        if (open) {
            // An open list takes the press: on a row it chooses (on release), anywhere else it
            // closes the list and nothing below sees the press.
            int opt = open->optionAt(pos);
            if (open->listRect().contains(pos)) {
                p.listOption = opt;
                p.consumed = true;
            } else {
                // Covers a press on the dropdown's own box too: since it is consumed no click
                // follows, and the list is not toggled open again.
                open->hide();
                p.consumed = true;
            }
        }
    }
    if (down && !p.consumed) {
        // Focus moves away from a text field when the press lands outside it.
        if (SceneObject* sel = selected_.get())
            if (!hit || !(hit == sel || hit->isChildOf(sel))) setSelected(nullptr);
        ev.pressPosition = pos;
        ev.pointerPressRaycast = ev.pointerCurrentRaycast;
        ev.eligibleForClick = true;
        ev.dragging = false;
        // Movement up to the press is not part of a drag, so onDrag stays silent this frame.
        ev.delta = {};
        // The press target is the nearest object handling pointer down, or failing that the
        // nearest handling clicks. The Ref notices if its own down handler destroys it.
        SceneObject* target = nullptr;
        for (SceneObject* o = hit; o; o = o->parent())
            if (hasHandler<PointerDownHandler>(o)) {
                target = o;
                break;
            }
        Ref<SceneObject> targetRef = target;
        if (target)
            execute<PointerDownHandler>(target,
                                        [&](PointerDownHandler& h) { h.onPointerDown(ev); });
        target = targetRef.get();
        if (!target) target = findHandler<PointerClickHandler>(hit);
        ev.pointerPress = target;
        ev.pointerDrag = nullptr;
        if (ev.button == PointerButton::Left) {
            SceneObject* d = nullptr;
            // Searched separately from the press target, so a button inside a scrolling panel can
            // be pressed while the panel is the one to drag.
            for (SceneObject* o = hit; o && !d; o = o->parent())
                if (hasHandler<DragHandler>(o) || hasHandler<BeginDragHandler>(o)) d = o;
            ev.pointerDrag = d;
        }
        p.pressed = true;
    }

    if (p.pressed && ev.button == PointerButton::Left) {
        SceneObject* d = ev.pointerDrag.get();
        // With dragThreshold 10, a press at (100, 100) begins dragging at (106, 108), exactly 10
        // away.
        if (d && !ev.dragging && (pos - ev.pressPosition).length() >= dragThreshold) {
            SceneObject* press = ev.pointerPress.get();
            // When the drag belongs to another object, the pressed one gets its up event now and
            // loses the click. When both are the same object, the click stays possible.
            if (press && press != d) {
                execute<PointerUpHandler>(press, [&](PointerUpHandler& h) { h.onPointerUp(ev); });
                ev.eligibleForClick = false;
                ev.pointerPress = nullptr;
            }
            ev.dragging = true;
            if ((d = ev.pointerDrag.get()))
                execute<BeginDragHandler>(d, [&](BeginDragHandler& h) { h.onBeginDrag(ev); });
        }
        if (ev.dragging && (ev.delta.x != 0 || ev.delta.y != 0))
            if (SceneObject* dd = ev.pointerDrag.get())
                execute<DragHandler>(dd, [&](DragHandler& h) { h.onDrag(ev); });
    }

    if (up) {
        if (p.consumed) {
            // Asked again, as the press may have closed the list. A choice needs press and release
            // on the same option with the left button.
            if (Dropdown* o = ui ? ui->openDropdown() : nullptr) {
                int opt = o->optionAt(pos);
                if (p.listOption >= 0 && opt == p.listOption && ev.button == PointerButton::Left)
                    o->pick(opt);
            }
            p.consumed = false;
            p.listOption = -1;
        } else if (p.pressed) {
            release(p, hit);
        }
    }
}

EventSystem::PointerState& EventSystem::touchPointer(int fingerId) {
    for (size_t i = 3; i < pointers_.size(); ++i)
        if (pointers_[i].ev.pointerId == fingerId) return pointers_[i];
    PointerState s;
    s.ev.pointerId = fingerId;
    pointers_.push_back(s);
    return pointers_.back();
}

void EventSystem::onInput(World& w) {
    if (!w.findSystem<UiSystem>()) return;
    Vec2 mouse = Input::mousePosition2D();
    static const PointerButton kButtons[3] = {PointerButton::Left, PointerButton::Right,
                                              PointerButton::Middle};
    // The mouse pointers take ids -1, -2 and -3 for left, right and middle.
    for (int b = 0; b < 3; ++b) {
        PointerState& p = pointers_[b];
        p.ev.pointerId = -1 - b;
        p.ev.button = kButtons[b];
        Vec2 delta = p.hadPosition ? mouse - p.lastPos : Vec2{};
        bool down = Input::getMouseButtonDown(b), up = Input::getMouseButtonUp(b);
        // Only the left pointer hovers; the others share its position.
        if (b == 0 || down || up || p.pressed) processPointer(w, p, mouse, delta, down, up, b == 0);
        // Recorded even for idle buttons, so a later press gets one frame's delta and not a jump.
        p.lastPos = mouse;
        p.hadPosition = true;
    }

    {
        // Every finger reaches the widgets: with the mouse simulated, the finger that drives it
        // is already the mouse pointer above and the others are pointers of their own, so
        // several held buttons are held at once.
        const bool simulated = Input::simulateMouseWithTouches();
        for (const Touch& t : Input::touches()) {
            bool began = t.phase == TouchPhase::Began;
            bool ended = t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled;
            if (simulated) {
                // The id is remembered from Began until the finger ends, so that finger is skipped
                // throughout instead of becoming a second pointer.
                if (began && t.fingerId == Input::mouseFingerId()) mouseFinger_ = t.fingerId;
                if (t.fingerId == mouseFinger_) {
                    if (ended) mouseFinger_ = -1;
                    continue;
                }
            }
            PointerState& p = touchPointer(t.fingerId);
            p.ev.button = PointerButton::Left;
            processPointer(w, p, t.position, began ? Vec2{} : t.deltaPosition, began, ended, true);
            if (ended) {
                // A lifted finger hovers over nothing, so exit events are sent before its entry is
                // erased below.
                processHover(p, nullptr);
                p.active = false;
            } else {
                p.active = true;
            }
        }
        pointers_.erase(std::remove_if(pointers_.begin() + 3, pointers_.end(),
                                       [](const PointerState& s) { return !s.active; }),
                        pointers_.end());
    }

    if (UiSystem* ui = w.findSystem<UiSystem>()) {
        if (Dropdown* d = ui->openDropdown()) {
            Vec2 wheel = Input::mouseScrollDelta();
            // A positive wheel.y moves toward the start of the list: 1.0 becomes scroll(-1).
            if (wheel.y != 0 && d->listRect().contains(mouse))
                d->scroll(-static_cast<int>(std::round(wheel.y)));
            if (Input::getKeyDown(KeyCode::Escape)) d->hide();
        }
    }

    // Runs after the pointers, so a press that moves the focus this frame decides which field gets
    // the keys.
    if (SceneObject* sel = selected_.get()) {
        if (auto* f = sel->getComponent<InputField>()) {
            if (f->isActiveAndEnabled())
                f->processKeyboard();
            else
                setSelected(nullptr);
        }
    } else if (selected_.expired()) {
        selected_ = nullptr;
    }
}

}  // namespace kelm

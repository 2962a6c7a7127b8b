/*
 * Turns anchors, pivots, scales and layout slots into paint-space rectangles. resolve() finds the
 * outermost usable canvas, builds its frame, then walks down to the object, feeding each frame
 * into the next childFrame() call. Parents must therefore be computed before children, since a
 * child needs its parent's rectangle and unit.
 */
#include "widget_frame.h"

#include <cmath>
#include <vector>

#include "platform/ui/canvas.h"
#include "platform/ui/layout_group.h"
#include "platform/ui/rect_transform.h"

namespace kelm::ui_detail {

// Each match overwrites the last one while climbing, so the outermost wins. An inactive or
// disabled canvas is skipped without ending the walk; a null `o` gives null.
Canvas* rootCanvasOf(const SceneObject* o) {
    Canvas* found = nullptr;
    for (const SceneObject* p = o; p; p = p->parent())
        if (Canvas* c = p->getComponent<Canvas>())
            if (c->isActiveAndEnabled()) found = c;
    return found;
}

Frame rootFrame(Canvas& c) {
    Frame f;
    f.canvas = &c;
    f.valid = true;
    f.rect = c.rootRect();
    if (c.isWorldSpace()) {
        f.unit = {1, 1};
        f.pivotPos = {0, 0};
    } else {
        float s = c.scaleFactor();
        f.unit = {s, s};
        const RectTransform* rt = c.gameObject().getComponent<RectTransform>();
        Vec2 pv = rt ? rt->pivot : Vec2{0.5f, 0.5f};
        f.pivotPos = {f.rect.x + f.rect.width * pv.x, f.rect.y + f.rect.height * pv.y};
    }
    return f;
}

Frame childFrame(const Frame& parent, const SceneObject& child, const Rect* slot) {
    return childFrame(parent, child, slot, child.getComponent<RectTransform>());
}

// Example on x: parent 0..1000 with unit 2, anchors 0.25 and 0.75, sizeDelta -100, pivot 0.5,
// anchoredPosition 10. Width is 500 - 200 = 300, the pivot lands at 250 + 250 + 20 = 520, and the
// left edge at 370.
Frame childFrame(const Frame& parent, const SceneObject& child, const Rect* slot,
                 const RectTransform* rt) {
    Frame f;
    f.canvas = parent.canvas;
    f.valid = parent.valid;
    Rect r;
    Vec2 pivot{0.5f, 0.5f};
    if (rt) pivot = rt->pivot;
    const Rect& p = parent.rect;
    if (slot) {
        r = *slot;
    } else if (rt) {
        float ax0 = p.x + p.width * rt->anchorMin.x, ax1 = p.x + p.width * rt->anchorMax.x;
        float ay0 = p.y + p.height * rt->anchorMin.y, ay1 = p.y + p.height * rt->anchorMax.y;
        float w = (ax1 - ax0) + rt->sizeDelta.x * parent.unit.x;
        float h = (ay1 - ay0) + rt->sizeDelta.y * parent.unit.y;
        float px = ax0 + (ax1 - ax0) * rt->pivot.x + rt->anchoredPosition.x * parent.unit.x;
        float py = ay0 + (ay1 - ay0) * rt->pivot.y + rt->anchoredPosition.y * parent.unit.y;
        r = {px - w * rt->pivot.x, py - h * rt->pivot.y, w, h};
    } else {
        r = p;
    }
    f.pivotPos = {r.x + r.width * pivot.x, r.y + r.height * pivot.y};
    // Scaling keeps the pivot fixed. The absolute value makes a mirrored child cover the same area
    // as an unmirrored one.
    Vec3 s3 = child.localScale();
    Vec2 s{std::fabs(s3.x), std::fabs(s3.y)};
    if (s.x != 1 || s.y != 1) {
        r = {f.pivotPos.x + (r.x - f.pivotPos.x) * s.x, f.pivotPos.y + (r.y - f.pivotPos.y) * s.y,
             r.width * s.x, r.height * s.y};
    }
    // A stretched widget whose sizeDelta shrinks it below nothing has no area.
    if (r.width < 0) r.x += r.width * 0.5f, r.width = 0;
    // Collapses to the midpoint: y 10 with height -4 becomes y 8 with height 0.
    if (r.height < 0) r.y += r.height * 0.5f, r.height = 0;
    f.rect = r;
    f.unit = {parent.unit.x * s.x, parent.unit.y * s.y};
    return f;
}

// Arranges the whole group to find one child; `slot` is untouched on false.
bool layoutSlot(const Frame& parent, const SceneObject& parentObj, const SceneObject& child,
                Rect& slot) {
    const LayoutGroup* g = parentObj.getComponent<LayoutGroup>();
    if (!g || !g->enabled()) return false;
    std::vector<LayoutGroup::Slot> slots;
    g->arrange(parent.rect, parent.unit, slots);
    for (auto& s : slots)
        if (s.child == &child) {
            slot = s.rect;
            return true;
        }
    return false;
}

Frame resolve(const SceneObject& o) {
    Canvas* canvas = rootCanvasOf(&o);
    if (!canvas) return {};
    std::vector<const SceneObject*> chain;
    // Stops below the canvas owner, whose frame comes from rootFrame(); for the owner itself the
    // chain is empty.
    for (const SceneObject* p = &o; p && p != canvas->owner(); p = p->parent()) chain.push_back(p);
    Frame f = rootFrame(*canvas);
    const SceneObject* parent = canvas->owner();
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
        Rect slot;
        bool driven = layoutSlot(f, *parent, **it, slot);
        f = childFrame(f, **it, driven ? &slot : nullptr);
        parent = *it;
    }
    return f;
}

}  // namespace kelm::ui_detail

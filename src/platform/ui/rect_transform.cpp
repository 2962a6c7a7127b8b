/*
 * Answers where a widget lies on screen and turns requested sizes and positions back into
 * anchor-based fields. Geometry queries resolve a fresh Frame from the hierarchy, so edits to the
 * fields show up without an update call. A Frame's rect and pivot are in canvas pixels and its
 * unit converts them to layout units. World-space canvases need a further projection to the
 * screen, which can fail.
 */
#include "platform/ui/rect_transform.h"

#include <algorithm>

#include "platform/core/scene_object.h"
#include "platform/ui/canvas.h"
#include "platform/ui/ui_codecs.h"
#include "widget_frame.h"

namespace kelm {

using ui_detail::Frame;
using ui_detail::resolve;

namespace {
// Without an owner or parent this is a default Frame, so callers test `valid` before relying on
// it.
Frame parentFrame(const RectTransform& rt) {
    const SceneObject* p = rt.owner() ? rt.owner()->parent() : nullptr;
    return p ? resolve(*p) : Frame{};
}
// Whether this widget is placed by a layout group of its parent.
bool isDriven(const RectTransform& rt, const Frame& parent) {
    // Reads owner() unchecked, so callers must have tested it. The slot itself is discarded; only
    // whether one exists matters.
    const SceneObject* p = rt.owner()->parent();
    Rect slot;
    return p && parent.valid && ui_detail::layoutSlot(parent, *p, *rt.owner(), slot);
}
bool isCanvasRoot(const RectTransform& rt, const Frame& f) {
    return f.canvas && f.canvas->owner() == rt.owner();
}
}  // namespace

// Corners run counterclockwise from the lower left. All four outputs are written in every case, as
// zeros when the widget cannot be resolved.
void RectTransform::screenCorners(Vec2 out[4]) const {
    for (int i = 0; i < 4; ++i) out[i] = {};
    if (!owner()) return;
    Frame f = resolve(*owner());
    if (!f.valid) return;
    const Rect& r = f.rect;
    Vec2 c[4] = {{r.x, r.y}, {r.xMax(), r.y}, {r.xMax(), r.yMax()}, {r.x, r.yMax()}};
    for (int i = 0; i < 4; ++i) {
        if (f.canvas->isWorldSpace()) {
            if (!f.canvas->localToScreen(c[i], out[i])) {
                // One corner that fails to project clears all four, so callers never get a mix of
                // real and zero points.
                for (int k = 0; k < 4; ++k) out[k] = {};
                return;
            }
        } else {
            out[i] = c[i];
        }
    }
}

// Leaves `out` untouched when it returns false.
bool widgetCenter(const SceneObject* o, Vec2& out) {
    if (!o || !o->activeInHierarchy()) return false;
    const auto* rt = o->getComponent<RectTransform>();
    if (!rt) return false;
    const Rect r = rt->rect();
    if (r.width <= 0 || r.height <= 0) return false;
    out = {r.x + r.width / 2, r.y + r.height / 2};
    return true;
}

Rect RectTransform::rect() const {
    if (!owner()) return {};
    Frame f = resolve(*owner());
    if (!f.valid) return {};
    if (!f.canvas->isWorldSpace()) return f.rect;
    Vec2 c[4];
    screenCorners(c);
    // A projected rect may be skewed, so its axis-aligned bounds are returned. Failed projection
    // leaves zero corners and thus an empty rect.
    float x0 = std::min({c[0].x, c[1].x, c[2].x, c[3].x}),
          x1 = std::max({c[0].x, c[1].x, c[2].x, c[3].x});
    float y0 = std::min({c[0].y, c[1].y, c[2].y, c[3].y}),
          y1 = std::max({c[0].y, c[1].y, c[2].y, c[3].y});
    return {x0, y0, x1 - x0, y1 - y0};
}

Vec2 RectTransform::size() const {
    if (!owner()) return sizeDelta;
    Frame f = resolve(*owner());
    if (!f.valid) return sizeDelta;
    return {f.unit.x > 0 ? f.rect.width / f.unit.x : 0,
            f.unit.y > 0 ? f.rect.height / f.unit.y : 0};
}

// sizeDelta is the size beyond the anchor span. A parent 400 pixels wide at unit 2 is 200 units;
// anchors 0.25 to 0.75 span 100 of them, so a requested width of 150 stores 50.
void RectTransform::setSize(Vec2 s) {
    Frame p = parentFrame(*this);
    Vec2 span{0, 0};
    if (p.valid && p.unit.x > 0 && p.unit.y > 0)
        span = {(anchorMax.x - anchorMin.x) * p.rect.width / p.unit.x,
                (anchorMax.y - anchorMin.y) * p.rect.height / p.unit.y};
    sizeDelta = s - span;
}

Vec2 RectTransform::position() const {
    if (!owner()) return {};
    Frame f = resolve(*owner());
    if (!f.valid) return {};
    if (!f.canvas->isWorldSpace()) return f.pivotPos;
    Vec2 out;
    return f.canvas->localToScreen(f.pivotPos, out) ? out : Vec2{};
}

// Moves anchoredPosition by the pixel offset divided by the parent's unit. Calls are ignored for
// world-space canvases, the canvas root and widgets placed by a layout group.
void RectTransform::setPosition(Vec2 screen) {
    if (!owner()) return;
    Frame f = resolve(*owner());
    if (!f.valid || f.canvas->isWorldSpace() || isCanvasRoot(*this, f)) return;
    Frame p = parentFrame(*this);
    if (!p.valid || isDriven(*this, p) || p.unit.x <= 0 || p.unit.y <= 0) return;
    Vec2 d = screen - f.pivotPos;
    anchoredPosition = anchoredPosition + Vec2{d.x / p.unit.x, d.y / p.unit.y};
}

// The offset runs from the parent's pivot to this pivot, so it differs from anchoredPosition when
// the anchors are elsewhere.
Vec2 RectTransform::localPosition() const {
    if (!owner()) return anchoredPosition;
    Frame f = resolve(*owner());
    Frame p = parentFrame(*this);
    if (!f.valid || !p.valid || isCanvasRoot(*this, f) || p.unit.x <= 0 || p.unit.y <= 0) return {};
    Vec2 d = f.pivotPos - p.pivotPos;
    return {d.x / p.unit.x, d.y / p.unit.y};
}

void RectTransform::setLocalPosition(Vec2 v) {
    anchoredPosition = anchoredPosition + (v - localPosition());
}

Canvas* RectTransform::canvas() const {
    return owner() ? ui_detail::rootCanvasOf(owner()) : nullptr;
}

// Falls back to 1 rather than 0, so an unresolved widget still has a usable scale.
Vec2 RectTransform::pixelsPerUnit() const {
    if (!owner()) return {1, 1};
    Frame f = resolve(*owner());
    if (!f.valid || f.canvas->isWorldSpace()) return {1, 1};
    return f.unit;
}

void RectTransform::describe(TypeBuilder<RectTransform>& t) {
    t.field("anchorMin", &RectTransform::anchorMin)
        .field("anchorMax", &RectTransform::anchorMax)
        .field("pivot", &RectTransform::pivot)
        .field("anchoredPosition", &RectTransform::anchoredPosition)
        .field("sizeDelta", &RectTransform::sizeDelta);
}

}  // namespace kelm

/*
 * Keeps a value inside a range, mirrors it in the anchors of a fill and a handle, and lets the
 * pointer drive it. Setters and pointer input funnel into `set`, which clamps, refreshes the
 * visuals and raises onValueChanged only for a real change. Pointer positions become a 0 to 1
 * fraction of the track first, then a value.
 */
#include "platform/ui/slider.h"

#include <algorithm>
#include <cmath>

#include "platform/core/scene_object.h"
#include "platform/ui/ui_codecs.h"

namespace kelm {

// The limits are sorted first because min may be above max, which makes the slider run backwards.
// NaN and infinities become min_.
float Slider::clampValue(float v) const {
    if (!std::isfinite(v)) v = min_;
    float lo = std::min(min_, max_), hi = std::max(min_, max_);
    v = clamp(v, lo, hi);
    if (whole_) v = std::round(v);
    return v;
}

void Slider::set(float v, bool notify) {
    float nv = clampValue(v);
    if (nv == value_) {
        // Refreshes even for an unchanged value, since a new range moves the handle although the
        // value stays.
        updateVisuals();
        return;
    }
    value_ = nv;
    // Visuals are updated before the callback, so listeners see anchors that match the value.
    updateVisuals();
    if (notify) onValueChanged.invoke(value_);
}

void Slider::setValue(float v) {
    set(v, true);
}
void Slider::setValueWithoutNotify(float v) {
    set(v, false);
}

// Signs cancel for a reversed range: min 10, max 0 and value 8 give -2 / -10 = 0.2. Equal limits
// return 0 instead of dividing by zero.
float Slider::normalizedValue() const {
    if (std::fabs(max_ - min_) < 1e-12f) return 0;
    return clamp01((value_ - min_) / (max_ - min_));
}

void Slider::setNormalizedValue(float t) {
    setValue(lerp(min_, max_, clamp01(t)));
}

void Slider::setMinValue(float v) {
    // Non-finite limits are ignored. A valid one re-clamps the value, which may notify listeners.
    if (!std::isfinite(v)) return;
    min_ = v;
    set(value_, true);
}

void Slider::setMaxValue(float v) {
    if (!std::isfinite(v)) return;
    max_ = v;
    set(value_, true);
}

void Slider::setWholeNumbers(bool w) {
    whole_ = w;
    set(value_, true);
}

void Slider::awake() {
    // Described fields reach value_ directly, bypassing `set`, so it is clamped here, without
    // notifying.
    value_ = clampValue(value_);
    updateVisuals();
}

// Only anchors change. At t = 0.3 the fill spans 0 to 0.3 of its parent, or 0.7 to 1 when
// reversed.
void Slider::updateVisuals() const {
    float t = normalizedValue();
    bool vertical =
        direction == SliderDirection::BottomToTop || direction == SliderDirection::TopToBottom;
    bool reverse =
        direction == SliderDirection::RightToLeft || direction == SliderDirection::TopToBottom;
    auto axis = [&](Vec2& v) -> float& { return vertical ? v.y : v.x; };
    if (RectTransform* f = fillRect.get()) {
        f->anchorMin = {0, 0};
        f->anchorMax = {1, 1};
        if (reverse)
            axis(f->anchorMin) = 1 - t;
        else
            axis(f->anchorMax) = t;
    }
    if (RectTransform* h = handleRect.get()) {
        h->anchorMin = {0, 0};
        h->anchorMax = {1, 1};
        // Both anchors meet at one point along the slide axis, so the handle keeps its own length
        // there.
        axis(h->anchorMin) = axis(h->anchorMax) = reverse ? 1 - t : t;
    }
}

void Slider::setFromPointer(Vec2 screen) {
    // The track: the area the fill (or handle) moves in.
    const SceneObject* track = nullptr;
    if (RectTransform* f = fillRect.get())
        track = f->owner()->parent();
    else if (RectTransform* h = handleRect.get())
        track = h->owner()->parent();
    // The slider's own object stands in when neither part is assigned or the part has no parent.
    if (!track) track = owner();
    Rect r;
    if (auto* rt = track->getComponent<RectTransform>())
        r = rt->rect();
    else if (auto* own = owner()->getComponent<RectTransform>())
        r = own->rect();
    bool vertical =
        direction == SliderDirection::BottomToTop || direction == SliderDirection::TopToBottom;
    bool reverse =
        direction == SliderDirection::RightToLeft || direction == SliderDirection::TopToBottom;
    float len = vertical ? r.height : r.width;
    if (len <= 0) return;
    float t = vertical ? (screen.y - r.y) / len : (screen.x - r.x) / len;
    t = clamp01(t);
    // Mirrors the fraction just as updateVisuals does. On a track from x = 100 with width 200, a
    // press at 150 gives 0.25, or 0.75 when reversed.
    if (reverse) t = 1 - t;
    setNormalizedValue(t);
}

void Slider::onPointerDown(const PointerEvent& e) {
    // The base call records the press for the tint state, whether or not the slider is
    // interactable.
    Selectable::onPointerDown(e);
    if (e.button == PointerButton::Left && isInteractable()) setFromPointer(e.position);
}

void Slider::onBeginDrag(const PointerEvent&) {}

void Slider::onDrag(const PointerEvent& e) {
    if (e.button == PointerButton::Left && isInteractable()) setFromPointer(e.position);
}

void Slider::describe(TypeBuilder<Slider>& t) {
    t.base<Selectable>()
        .field("minValue", &Slider::min_)
        .field("maxValue", &Slider::max_)
        .field("wholeNumbers", &Slider::whole_)
        .field("value", &Slider::value_)
        .field("direction", &Slider::direction)
        .field("fillRect", &Slider::fillRect)
        .field("handleRect", &Slider::handleRect)
        .field("onValueChanged", &Slider::onValueChanged)
        .method("SetValue", &Slider::setValue);
}

}  // namespace kelm

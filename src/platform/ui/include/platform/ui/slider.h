// Slider: a value between minValue and maxValue, shown by a fill and a handle and dragged with
// the pointer.
//
// Setting the value clamps it to [minValue, maxValue] (and rounds it with wholeNumbers) and,
// when the stored value changes, runs onValueChanged with the new value — from code as well
// (setValue), as typical engines do; setValueWithoutNotify does not. Changing the range
// re-clamps the value the same way (notifying). minValue > maxValue is allowed: the slider then
// runs backwards, as in typical engines.
//
// Visuals: fillRect's anchors are driven to cover the part from the start to the value, and
// handleRect's anchors sit at the value (along the direction). Both are optional children. A
// press on the slider (interactable) jumps the value to the pointer and a drag follows it; the
// track is the fill rect's parent (else the handle's parent, else the slider itself).
#pragma once

#include "platform/core/object.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/selectable.h"
#include "platform/ui/ui_event.h"

namespace kelm {

enum class SliderDirection { LeftToRight = 0, RightToLeft = 1, BottomToTop = 2, TopToBottom = 3 };

class Slider : public Selectable, public DragHandler, public BeginDragHandler {
public:
    static void describe(TypeBuilder<Slider>& t);  // its content fields and methods
    // Designer fields ("minValue", "maxValue", "wholeNumbers", "value", "direction",
    // "fillRect", "handleRect", "onValueChanged").
    SliderDirection direction = SliderDirection::LeftToRight;
    Ref<RectTransform> fillRect;
    Ref<RectTransform> handleRect;
    UiEvent<float> onValueChanged;

    float value() const { return value_; }
    void setValue(float v);
    void setValueWithoutNotify(float v);
    // 0..1 along the range (0 when minValue == maxValue).
    float normalizedValue() const;
    void setNormalizedValue(float t);

    float minValue() const { return min_; }
    float maxValue() const { return max_; }
    bool wholeNumbers() const { return whole_; }
    void setMinValue(float v);
    void setMaxValue(float v);
    void setWholeNumbers(bool w);

    // Sets the fill and handle anchors from the value (UiSystem also calls it every frame).
    void updateVisuals() const;

    void onPointerDown(const PointerEvent& e) override;
    void onBeginDrag(const PointerEvent& e) override;
    void onDrag(const PointerEvent& e) override;
    void awake() override;

    // Field storage for the content (use the accessors in code).
    float min_ = 0, max_ = 1, value_ = 0;
    bool whole_ = false;

private:
    float clampValue(float v) const;
    void set(float v, bool notify);
    void setFromPointer(Vec2 screen);
};

}  // namespace kelm

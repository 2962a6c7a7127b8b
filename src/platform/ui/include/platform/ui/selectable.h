// Base of the controls (Button, Slider, Dropdown, InputField): the interactable flag and the
// colour transition of a target graphic.
//
// The transition multiplies the target graphic's colours by one of four tints (ColorTint): the
// normal one, a lighter one while the pointer hovers, a darker one while pressed, and a grey
// translucent one while the control is not interactable. Tints above 1 lighten (channels are
// clamped). The tint follows the state at once (fadeDuration 0) or fades over fadeDuration
// unscaled seconds. The target defaults to the Image on the control's own object.
//
// A non-interactable control still takes the pointer events (so a click on it never falls
// through to what is behind) but does nothing with them.
#pragma once

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/core/type_registry.h"
#include "platform/ui/event_system.h"

namespace kelm {

class Graphic;

struct ColorBlock {
    static void describe(TypeBuilder<ColorBlock>& t);  // its content fields and methods
    Color normalColor{1, 1, 1, 1};
    Color highlightedColor{1.18f, 1.18f, 1.18f, 1};
    Color pressedColor{0.72f, 0.72f, 0.72f, 1};
    Color disabledColor{0.55f, 0.55f, 0.55f, 0.7f};
    float colorMultiplier = 1;
    float fadeDuration = 0.08f;  // unscaled seconds; 0 = instant
};

enum class Transition { None = 0, ColorTint = 1 };

enum class SelectionState { Normal, Highlighted, Pressed, Disabled };

class Selectable : public Component,
                   public PointerEnterHandler,
                   public PointerExitHandler,
                   public PointerDownHandler,
                   public PointerUpHandler {
public:
    static void describe(TypeBuilder<Selectable>& t);  // its content fields and methods
    // Designer fields.
    bool interactable = true;
    Transition transition = Transition::ColorTint;
    ColorBlock colors;
    Ref<Graphic> targetGraphic;  // null: the Image (or other Graphic) on this object

    bool isInteractable() const { return interactable && isActiveAndEnabled(); }
    SelectionState state() const;
    bool isHovered() const { return hovered_; }
    bool isPressed() const { return pressed_; }
    Graphic* target() const;

    void onPointerEnter(const PointerEvent& e) override;
    void onPointerExit(const PointerEvent& e) override;
    void onPointerDown(const PointerEvent& e) override;
    void onPointerUp(const PointerEvent& e) override;
    void onDisable() override;

    // Moves the target's tint towards the current state's colour; UiSystem calls it every
    // frame before painting (dt in unscaled seconds).
    void updateTransition(float dt);

protected:
    bool hovered_ = false;
    bool pressed_ = false;
    Color current_{1, 1, 1, 1};
    bool tintStarted_ = false;
};

}  // namespace kelm

KELM_RECORD(kelm::ColorBlock);

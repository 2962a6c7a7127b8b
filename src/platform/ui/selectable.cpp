/*
 * Turns pointer events into an interaction state and shows that state as a tint on a graphic. The
 * handlers only set the hovered and pressed flags; updateTransition later derives the state from
 * them and moves the tint toward its colour by the elapsed time.
 */
#include "platform/ui/selectable.h"

#include <algorithm>

#include "platform/core/scene_object.h"
#include "platform/ui/graphic.h"
#include "platform/ui/ui_codecs.h"

namespace kelm {

// An explicitly assigned graphic wins over one found on the same object.
Graphic* Selectable::target() const {
    if (Graphic* g = targetGraphic.get()) return g;
    return owner() ? owner()->getComponent<Graphic>() : nullptr;
}

SelectionState Selectable::state() const {
    // Order sets the priority. Pressed also needs hover, so dragging off a held widget shows
    // Normal, and coming back shows Pressed again.
    if (!isInteractable()) return SelectionState::Disabled;
    if (pressed_ && hovered_) return SelectionState::Pressed;
    if (hovered_) return SelectionState::Highlighted;
    return SelectionState::Normal;
}

void Selectable::onPointerEnter(const PointerEvent&) {
    hovered_ = true;
}
void Selectable::onPointerExit(const PointerEvent&) {
    hovered_ = false;
}

void Selectable::onPointerDown(const PointerEvent& e) {
    if (e.button == PointerButton::Left) pressed_ = true;
}

void Selectable::onPointerUp(const PointerEvent& e) {
    if (e.button == PointerButton::Left) pressed_ = false;
}

void Selectable::onDisable() {
    hovered_ = false;
    pressed_ = false;
    // Makes the next update jump straight to its colour instead of fading from an outdated
    // current_.
    tintStarted_ = false;
    if (Graphic* g = target()) g->setTransitionTint({1, 1, 1, 1});
}

void Selectable::updateTransition(float dt) {
    Graphic* g = target();
    if (!g) return;
    if (transition != Transition::ColorTint) {
        // White is the neutral tint and clears whatever an earlier ColorTint transition left
        // behind.
        g->setTransitionTint({1, 1, 1, 1});
        return;
    }
    Color want;
    switch (state()) {
        case SelectionState::Normal:
            want = colors.normalColor;
            break;
        case SelectionState::Highlighted:
            want = colors.highlightedColor;
            break;
        case SelectionState::Pressed:
            want = colors.pressedColor;
            break;
        case SelectionState::Disabled:
            want = colors.disabledColor;
            break;
    }
    float m = colors.colorMultiplier;
    want = {want.r * m, want.g * m, want.b * m, want.a * m};
    // The first update and a zero duration both snap, which also keeps the division below away
    // from zero.
    if (!tintStarted_ || colors.fadeDuration <= 0) {
        current_ = want;
        tintStarted_ = true;
    } else {
        // Blends from the current colour, not from a stored start, so the fade slows toward the
        // end: steps of 0.025 with a duration of 0.1 each close a quarter of the remaining gap.
        float t = clamp01(dt / colors.fadeDuration);
        current_ = lerp(current_, want, t);
    }
    g->setTransitionTint(current_);
}

void ColorBlock::describe(TypeBuilder<ColorBlock>& t) {
    t.field("normalColor", &ColorBlock::normalColor)
        .field("highlightedColor", &ColorBlock::highlightedColor)
        .field("pressedColor", &ColorBlock::pressedColor)
        .field("disabledColor", &ColorBlock::disabledColor)
        .field("colorMultiplier", &ColorBlock::colorMultiplier, limits::kNonNegative)
        .field("fadeDuration", &ColorBlock::fadeDuration, limits::kNonNegative);
}

void Selectable::describe(TypeBuilder<Selectable>& t) {
    t.field("interactable", &Selectable::interactable)
        .field("transition", &Selectable::transition)
        .field("colors", &Selectable::colors)
        .field("targetGraphic", &Selectable::targetGraphic);
}

}  // namespace kelm

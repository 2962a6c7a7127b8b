#include "platform/ui/button.h"

namespace kelm {

void Button::onPointerClick(const PointerEvent& e) {
    if (e.button != PointerButton::Left) return;
    press();
}

void Button::press() {
    if (!isInteractable()) return;
    onClick.invoke();
}

}  // namespace kelm

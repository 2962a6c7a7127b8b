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

#include "platform/app/log.h"

namespace kelm::detail {
void logListenerError(const char* what) {
    log::error(std::string("ui: an event listener failed: ") + what);
}
}  // namespace kelm::detail

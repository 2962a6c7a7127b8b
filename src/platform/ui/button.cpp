/*
 * A button that fires onClick for a left click or a call to press(), but only while interactable.
 */
#include "platform/ui/button.h"

#include "platform/ui/ui_codecs.h"

namespace kelm {

void Button::onPointerClick(const PointerEvent& e) {
    if (e.button != PointerButton::Left) return;
    press();
}

void Button::press() {
    // Checked here, not in onPointerClick, so scripted presses obey it as well.
    if (!isInteractable()) return;
    onClick.invoke();
}

void Button::describe(TypeBuilder<Button>& t) {
    t.base<Selectable>().field("onClick", &Button::onClick).method("Press", &Button::press);
}

}  // namespace kelm

#include "platform/app/log.h"

namespace kelm::detail {
void logListenerError(const char* what) {
    log::error(std::string("ui: an event listener failed: ") + what);
}
}  // namespace kelm::detail

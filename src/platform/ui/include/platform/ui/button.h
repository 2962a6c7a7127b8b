// Button: runs its onClick when clicked (pointer pressed and released on it, left button).
//
// Nothing happens while not interactable (see Selectable). onClick holds the content's
// bindings and the listeners code adds: button->onClick.addListener([] { ... }).
#pragma once

#include "platform/ui/selectable.h"
#include "platform/ui/ui_event.h"

namespace kelm {

class Button : public Selectable, public PointerClickHandler {
public:
    static void describe(TypeBuilder<Button>& t);  // its content fields and methods
    UiEvent<> onClick;

    // Shortcut for onClick.addListener.
    void addListener(std::function<void()> f) { onClick.addListener(std::move(f)); }
    void onPointerClick(const PointerEvent& e) override;
    // Clicks from code (scripted input, tests): runs onClick when interactable.
    void press();
};

}  // namespace kelm

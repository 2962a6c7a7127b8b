// Bindings for the press and the release of a widget, for controls that act while held (the
// camera arrow buttons): onDown runs when the pointer goes down on the widget, onUp when that
// press ends, wherever the pointer is then.
#pragma once

#include "platform/core/component.h"
#include "platform/ui/event_system.h"
#include "platform/ui/ui_event.h"

namespace kelm {

class PressReleaseEvents : public Behaviour, public PointerDownHandler, public PointerUpHandler {
public:
    static void describe(TypeBuilder<PressReleaseEvents>& t);  // its content fields and methods
    UiEvent<> onDown;
    UiEvent<> onUp;

    void onPointerDown(const PointerEvent&) override { onDown.invoke(); }
    void onPointerUp(const PointerEvent&) override { onUp.invoke(); }
};

}  // namespace kelm

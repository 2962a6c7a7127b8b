/*
 * Exposes the press and release bindings to content as "onDown" and "onUp".
 */
#include "press_release_events.h"

#include "platform/core/type_registry.h"

namespace kelm {

void PressReleaseEvents::describe(TypeBuilder<PressReleaseEvents>& t) {
    t.field("onDown", &PressReleaseEvents::onDown).field("onUp", &PressReleaseEvents::onUp);
}

}  // namespace kelm

/*
 * Switches its scene object off on awake when touch input is unsupported.
 */
#include "online/match/touch_only.h"

#include "platform/core/scene_object.h"
#include "platform/input/input.h"

namespace kelm {

void TouchOnly::awake() {
    if (!Input::touchSupported()) gameObject().setActive(false);
}

}  // namespace kelm

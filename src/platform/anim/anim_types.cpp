/*
 * Registers the Animator component under its content name, with runOnce() guarding against
 * repeats.
 */
#include "platform/anim/anim_types.h"

#include "platform/anim/animator.h"
#include "platform/core/type_registry.h"

namespace kelm {

void registerAnimTypes() {
    if (!runOnce("animation types")) return;
    registerComponent<Animator>("Animator");
}

}  // namespace kelm

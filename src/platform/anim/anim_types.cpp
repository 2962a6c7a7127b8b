#include "platform/anim/anim_types.h"

#include "platform/anim/animator.h"
#include "platform/core/type_registry.h"

namespace kelm {

void registerAnimTypes() {
    registerComponent<Animator>("Animator")
        .field("controller", &Animator::controller)
        .field("speed", &Animator::speed)
        .field("unscaledTime", &Animator::unscaledTime);
}

}  // namespace kelm

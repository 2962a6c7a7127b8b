/*
 * Puts the particle component in the type registry, unless runOnce turns the call down.
 */
#include "platform/fx/fx_types.h"

#include "platform/core/type_registry.h"
#include "platform/fx/particle_system.h"

namespace kelm {

void registerFxTypes() {
    if (!runOnce("effect types")) return;
    registerComponent<ParticleSystem>("ParticleSystem");
}

}  // namespace kelm

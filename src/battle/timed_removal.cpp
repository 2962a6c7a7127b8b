/*
 * Schedules each object for destruction when its component starts, after a settable lifetime or a
 * fixed one; a negative lifetime counts as zero.
 */
#include "battle/timed_removal.h"

#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {

void DeleteParticles::start() {
    world().destroy(&gameObject(), lifetime > 0 ? lifetime : 0);
}

void stone::start() {
    world().destroy(&gameObject(), kLifetime);
}

void DeleteParticles::describe(TypeBuilder<DeleteParticles>& t) {
    t.field("lifetime", &DeleteParticles::lifetime, limits::kNonNegative);
}

}  // namespace kelm

#include "platform/fx/fx_types.h"

#include "platform/core/type_registry.h"
#include "platform/fx/particle_system.h"

namespace kelm {

void registerFxTypes() {
    registerComponent<ParticleSystem>("ParticleSystem")
        .field("playOnAwake", &ParticleSystem::playOnAwake)
        .field("loop", &ParticleSystem::loop)
        .field("duration", &ParticleSystem::duration, limits::kNonNegative)
        .field("rate", &ParticleSystem::rate, limits::kNonNegative)
        .field("burst", &ParticleSystem::burst, limits::kNonNegative)
        .field("lifetime", &ParticleSystem::lifetime, limits::kNonNegative)
        .field("startSpeed", &ParticleSystem::startSpeed)
        .field("spread", &ParticleSystem::spread, limits::range(0, 180))
        .field("gravity", &ParticleSystem::gravity)
        .field("startSize", &ParticleSystem::startSize, limits::kNonNegative)
        .field("endSize", &ParticleSystem::endSize, limits::kNonNegative)
        .field("startColor", &ParticleSystem::startColor)
        .field("endColor", &ParticleSystem::endColor)
        .field("shape", &ParticleSystem::shape)
        .field("shapeSize", &ParticleSystem::shapeSize, limits::kNonNegative)
        .field("maxParticles", &ParticleSystem::maxParticles, limits::kNonNegative)
        .field("seed", &ParticleSystem::seed)
        .method("Play", &ParticleSystem::play)
        .method("Stop", &ParticleSystem::stop)
        .method("Clear", &ParticleSystem::clear);
}

}  // namespace kelm

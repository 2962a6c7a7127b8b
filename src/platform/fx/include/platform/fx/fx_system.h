// The effects system: simulates every enabled particle system once per frame in scaled time,
// in the engine-advance phase, and lists them for the renderer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/core/world.h"

namespace kelm {

class ParticleSystem;

class FxSystem : public WorldSystem {
public:
    static constexpr size_t kDefaultMaxTotalParticles = 20000;

    void onAdvance(World& w, float dt) override;

    // Enabled systems on active objects, in the order they were enabled; the renderer draws the
    // particles of each.
    const std::vector<ParticleSystem*>& systems() const { return systems_; }
    size_t liveParticles() const;

    // Cap on live particles across the world; emission beyond it is dropped.
    void setMaxTotalParticles(size_t n) { maxTotal_ = n; }
    size_t maxTotalParticles() const { return maxTotal_; }

    // Called by ParticleSystem.
    void add(ParticleSystem* p);
    void remove(ParticleSystem* p);
    uint32_t nextSeed() { return ++seedCounter_ * 2654435761u; }

private:
    std::vector<ParticleSystem*> systems_;
    size_t maxTotal_ = kDefaultMaxTotalParticles;
    uint32_t seedCounter_ = 0;
};

}  // namespace kelm

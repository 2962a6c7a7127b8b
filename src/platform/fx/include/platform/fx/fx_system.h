// The effects system: simulates every enabled particle system once per frame in scaled time,
// in the engine-advance phase, and lists them for the renderer.
//
// Only systems that emit or still have particles are visited: a big battle holds thousands of
// idle effects (a unit's dust while it fights), and touching each of them every frame costs a
// cache miss apiece. A system is marked live by play() and dropped after the step that leaves
// it idle. Live ones still run in enable order, so the world cap shares out as it always did.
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
    // Kept up to date by the systems themselves, so reading it walks nothing.
    size_t liveParticles() const { return liveParticles_; }

    // Cap on live particles across the world; emission beyond it is dropped.
    void setMaxTotalParticles(size_t n) { maxTotal_ = n; }
    size_t maxTotalParticles() const { return maxTotal_; }

    // Called by ParticleSystem.
    void add(ParticleSystem* p);
    void remove(ParticleSystem* p);
    // A registered system started emitting.
    void markLive(const ParticleSystem* p);
    uint32_t nextSeed() { return ++seedCounter_ * 2654435761u; }

private:
    friend class ParticleSystem;
    // Where an entry's particles lay after its last step, beside it in the same order: the pass
    // asks the cache for those ahead straight from here, without first reading their system.
    // Only ever handed to the prefetcher: a stale entry costs a useless hint, never a wrong value.
    struct Hint {
        const void* particles = nullptr;
        uint32_t bytes = 0;
    };
    std::vector<ParticleSystem*> systems_;
    std::vector<uint8_t> live_;  // per entry of systems_: emitting or holding particles
    std::vector<Hint> hints_;    // per entry of systems_
    size_t liveParticles_ = 0;
    size_t maxTotal_ = kDefaultMaxTotalParticles;
    uint32_t seedCounter_ = 0;
};

}  // namespace kelm

// The animation system: advances every enabled animator once per frame, in the engine-advance
// phase (after frame steps and routines, before lateUpdate and rendering).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/world.h"

namespace kelm {

class Animator;

class AnimSystem : public WorldSystem {
public:
    void onAdvance(World& w, float dt) override;

    // Enabled animators on active objects, in the order they were enabled. The renderer reads
    // state name and normalised time from these.
    const std::vector<Animator*>& animators() const { return animators_; }
    // Changes whenever the list does. Never repeats, not even across systems (a new world's
    // system starts past every value the last one had), so a cache of the list kept under it
    // cannot mistake another list for its own.
    std::uint64_t version() const { return version_; }

    // Called by Animator in onEnable / onDisable.
    void add(Animator* a);
    void remove(Animator* a);

private:
    static std::uint64_t nextVersion();
    std::vector<Animator*> animators_;
    std::uint64_t version_ = nextVersion();
};

}  // namespace kelm

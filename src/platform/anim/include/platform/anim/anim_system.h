// The animation system: advances every enabled animator once per frame, in the engine-advance
// phase (after frame steps and routines, before lateUpdate and rendering).
#pragma once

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

    // Called by Animator in onEnable / onDisable.
    void add(Animator* a);
    void remove(Animator* a);

private:
    std::vector<Animator*> animators_;
};

}  // namespace kelm

// Archer: the visible bow of an online archer, beside its Unit. Each peer fires its own local
// arrows from the state it has: on the master the simulation's, on the client the streamed
// "Attacking" and arrowForce. Arrows deal no damage (the Unit's continuous damage does); they
// fly, stick or vanish as the Arrow behaviour decides.
//
// Frame step: t = the position within the current loop of the animator's clip (0..1). At
// t >= 0.95 while "Attacking" and not locked, Shoot: a local arrow at arrowSpawner, pushed once
// in the after-frame step by the Unit's arrowForce turned into world axes; the next shot waits
// 0.5 s. The arrow in the hand shows while 0.25 < t < 0.95.
//
// (The single-player bow is the lowercase `archer` of the battle module; it aims from its
// Character's target. This one only reads the Unit's streamed force.)
#pragma once

#include "platform/anim/animator.h"
#include "platform/core/component.h"
#include "platform/core/world.h"

namespace kelm {

class Archer : public Behaviour {
public:
    static void describe(TypeBuilder<Archer>& t);
    Template arrow;                   // carries an Arrow and a Rigidbody
    Ref<SceneObject> arrowSpawner;    // where arrows appear, and their rotation
    Ref<SceneObject> animationArrow;  // the arrow in the hand during the draw
    bool shooting = false;            // a shot left less than 0.5 s ago
    bool addArrowForce = false;       // the new arrow still needs its push
    Ref<SceneObject> newArrow;
    Ref<Animator> animator;

    static constexpr float kShotLock = 0.5f;

    void start() override;
    void update() override;
    void lateUpdate() override;
    Routine Shoot();
};

}  // namespace kelm

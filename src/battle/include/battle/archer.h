// The visible side of a single-player archer: the arrow in the hands during the draw and a
// physical arrow launched at the end of each attack cycle. The damage itself is the unit's
// Character's, like any other unit's.
#pragma once

#include "platform/anim/animator.h"
#include "platform/core/component.h"
#include "platform/core/world.h"

namespace kelm {

class archer : public Behaviour {
public:
    static void describe(TypeBuilder<archer>& t);  // its content fields and methods
    Template arrow;                   // the flying arrow: an Arrow and a Rigidbody
    Ref<SceneObject> arrowSpawner;    // where arrows appear
    Ref<SceneObject> animationArrow;  // the arrow shown in the hands
    bool shooting = false;            // a shot left less than 0.5 s ago
    bool addArrowForce = false;       // the new arrow still needs its push
    Ref<SceneObject> newArrow;
    float shootingForce = 0;  // distance to the aim point at the last push
    Ref<Animator> animator;

    // Force per unit of distance along the archer's forward axis, per unit of distance upwards,
    // and per unit of height difference upwards.
    static constexpr float kForwardPerUnit = 55, kUpPerUnit = 12, kUpPerHeight = 45;

    void start() override;
    void update() override;
    void lateUpdate() override;
    Routine Shoot();

    // The local force for an aim point `d` units away and `dy` units higher.
    static Vec3 launchForce(float d, float dy) {
        return {0, d * kUpPerUnit + dy * kUpPerHeight, d * kForwardPerUnit};
    }
};

}  // namespace kelm

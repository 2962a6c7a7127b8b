// A flying arrow: points along its flight, sticks into the first unit of the other side it
// touches, vanishes on the ground or after 5 seconds. It deals no damage.
#pragma once

#include <string>

#include "platform/core/component.h"
#include "platform/physics/rigidbody.h"

namespace kelm {

class Arrow : public Behaviour {
public:
    static void describe(TypeBuilder<Arrow>& t);  // its content fields and methods
    Ref<SceneObject> arrowOwner;  // set by the launcher before the arrow's start-up
    std::string archerTag;        // the owner's tag at launch
    Ref<Rigidbody> rb;

    static constexpr float kLifetime = 5;

    void start() override;
    void update() override;
    void onTriggerEnter(SceneObject& other) override;

    bool isStuck() const { return stuck_; }

private:
    // Once stuck the arrow rides with its unit; later contacts of that unit's neighbours must
    // not pull it across to them.
    bool stuck_ = false;
};

}  // namespace kelm

/*
 * Turns its object a little each frame, in step with scaled time.
 */
#include "battle/simple_rotation.h"

#include "platform/core/scene_object.h"
#include "platform/core/time.h"
#include "platform/core/type_registry.h"

namespace kelm {

void SimpleRotation::update() {
    // At speed 90, a frame of 0.02 seconds turns it by -1.8 degrees.
    gameObject().rotate({0, -speed * Time::deltaTime(), 0}, Space::Self);
}

void SimpleRotation::describe(TypeBuilder<SimpleRotation>& t) {
    t.field("speed", &SimpleRotation::speed);
}

}  // namespace kelm

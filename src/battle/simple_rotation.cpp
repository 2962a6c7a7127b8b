#include "battle/simple_rotation.h"

#include "platform/core/scene_object.h"
#include "platform/core/time.h"

namespace kelm {

void SimpleRotation::update() {
    gameObject().rotate({0, -speed * Time::deltaTime(), 0}, Space::Self);
}

}  // namespace kelm

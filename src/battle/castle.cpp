#include "battle/castle.h"

#include "platform/core/type_registry.h"

namespace kelm {

void Castle::update() {
    if (lives > 0) return;
    lives = 0;
    SceneObject& self = gameObject();
    if (fracture) {
        // Gates and the segment named "1" are modelled upright in their template; every other
        // segment keeps its heading so a broken wall lines up with its neighbours.
        bool upright = self.name() == "Castle gate" || self.name() == "1";
        Quat rot = upright ? Quat::identity() : Quat::euler(0, self.eulerAngles().y, 0);
        world().instantiate(fracture, self.position(), rot);
    }
    world().destroy(&self);
}

void Castle::describe(TypeBuilder<Castle>& t) {
    t.field("lives", &Castle::lives, limits::kNonNegative)
        .field("size", &Castle::size, limits::kNonNegative)
        .field("fracture", &Castle::fracture);
}

}  // namespace kelm

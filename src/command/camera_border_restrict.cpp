/*
 * Keeps its object between border markers along x and z, leaving its height alone.
 */
#include "command/camera_border_restrict.h"

#include "platform/core/scene_object.h"
#include "platform/core/type_registry.h"

namespace kelm {

// A marker that is not set leaves its side open. With X1 at x = -10, a point at x = -12 is moved
// to -10.
Vec3 CameraBorderRestrict::clampToBorder(Vec3 p) const {
    if (X1 && p.x <= X1->position().x) p.x = X1->position().x;
    if (X2 && p.x >= X2->position().x) p.x = X2->position().x;
    if (Z1 && p.z <= Z1->position().z) p.z = Z1->position().z;
    if (Z2 && p.z >= Z2->position().z) p.z = Z2->position().z;
    return p;
}

void CameraBorderRestrict::update() {
    SceneObject& self = gameObject();
    Vec3 p = self.position();
    Vec3 q = clampToBorder(p);
    // The position is written only when clamping changed it.
    if (!(q == p)) self.setPosition(q);
}

void CameraBorderRestrict::describe(TypeBuilder<CameraBorderRestrict>& t) {
    t.field("X1", &CameraBorderRestrict::X1)
        .field("X2", &CameraBorderRestrict::X2)
        .field("Z1", &CameraBorderRestrict::Z1)
        .field("Z2", &CameraBorderRestrict::Z2);
}

}  // namespace kelm

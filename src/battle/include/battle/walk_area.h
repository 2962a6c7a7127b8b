// The battlefield's walk area: the box inside which units without target or castle wander.
// Placed once in the battle scene; it has no steps of its own.
#pragma once

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace kelm {

class WalkArea : public Behaviour {
public:
    static void describe(TypeBuilder<WalkArea>& t);  // its content fields and methods
    Vec3 center{};           // middle of the box, world units
    Vec3 area{100, 20, 40};  // full size of the box along x, y and z, world units
};

}  // namespace kelm

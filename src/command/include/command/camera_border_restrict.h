// Keeps the camera rig inside four border markers: x between X1.x and X2.x, z between Z1.z and
// Z2.z. The height is never changed.
#pragma once

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"

namespace kelm {

class CameraBorderRestrict : public Behaviour {
public:
    static void describe(TypeBuilder<CameraBorderRestrict>& t);  // its content fields and methods
    Ref<SceneObject> X1, X2, Z1, Z2;

    void update() override;
    // The clamp on one position (markers that are missing leave their bound open).
    Vec3 clampToBorder(Vec3 p) const;
};

}  // namespace kelm

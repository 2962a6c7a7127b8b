// Spins its object about its own vertical axis (decoration: flags, mill sails, the aim marker).
#pragma once

#include "platform/core/component.h"

namespace kelm {

class SimpleRotation : public Behaviour {
public:
    static void describe(TypeBuilder<SimpleRotation>& t);  // its content fields and methods
    float speed = 90;  // degrees per scaled second; positive turns anticlockwise seen from above
    void update() override;
};

}  // namespace kelm

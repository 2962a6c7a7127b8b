// The rotate button: quarter turns of the camera rig about its own vertical axis, with the
// turn parity kept under "camera" (1 after an even number of turns, 0 after an odd number).
#pragma once

#include "platform/core/component.h"

namespace kelm {

class camrotate : public Behaviour {
public:
    static void describe(TypeBuilder<camrotate>& t);  // its content fields and methods
    void start() override;
    void camrotation();
};

}  // namespace kelm

// TouchOnly: keeps its object only on touch screens (the online touch controls, "Mobile
// multiplayer"); on a desktop the object is switched off when it wakes, so finding it by name
// fails as the controller expects there.
#pragma once

#include "platform/core/component.h"

namespace kelm {

class TouchOnly : public Behaviour {
public:
    void awake() override;
};

}  // namespace kelm

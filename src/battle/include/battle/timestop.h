// Keeps the battle frozen (time scale 0) for as long as its object is active.
#pragma once

#include "platform/core/component.h"

namespace kelm {

class Timestop : public Behaviour {
public:
    void update() override;
};

}  // namespace kelm

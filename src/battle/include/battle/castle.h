// One segment of a castle (wall, tower, gate): hit points that attackers wear down, replaced by
// its broken version in the frame its lives run out.
#pragma once

#include "platform/core/component.h"
#include "platform/core/world.h"

namespace kelm {

class Castle : public Behaviour {
public:
    static void describe(TypeBuilder<Castle>& t);  // its content fields and methods
    float lives = 100;  // hit points, summed into the castle's strength while above 0
    float size = 2;     // added to an attacker's castleStoppingDistance: its reach to this segment
    Template fracture;  // the rubble left behind; may be empty

    void update() override;
};

}  // namespace kelm

// FieldCamera: a view of the battlefield for the moments when no castle camera exists. Each
// castle brings its own camera rig, and the castles go with the room; after the battle's end the
// result panel would float over an empty sky. This camera switches itself on exactly while the
// world has no main camera, so it never draws the field a second time during the battle.
#pragma once

#include "platform/core/component.h"

namespace kelm {

class FieldCamera : public Behaviour {
public:
    void awake() override;
    void update() override;
};

}  // namespace kelm

// BoxSelectUnits: the box selection of the online battle, enabled while selection mode is on.
// This build carries the component so castles can hold it and the controller can switch it;
// it selects nothing yet (the box drawing and the unit picking come with the online controls).
#pragma once

#include "platform/core/component.h"

namespace kelm {

class GameUI;
class CastleMultiplayer;

class BoxSelectUnits : public Behaviour {
public:
    // Called once by the castle controller when the match starts.
    void Initialize(GameUI* ui, CastleMultiplayer* castle);
    bool initialized() const { return initialized_; }

private:
    bool initialized_ = false;
};

}  // namespace kelm

#include "online/battle/box_select_units.h"

namespace kelm {

void BoxSelectUnits::Initialize(GameUI*, CastleMultiplayer*) { initialized_ = true; }

}  // namespace kelm

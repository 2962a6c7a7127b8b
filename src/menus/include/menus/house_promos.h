// What the house adverts promote: the level the player is to play next, told from the level
// data (its mission, as the battle's start menu words it), with a button that starts it; then a
// few lines about the game. Installed as the house adverts' promotion source at start-up.
#pragma once

#include <vector>

#include "platform/ads/house_ads.h"

namespace kelm::menu {

// The highest open level that has a row in the level data ("levels"); none when the data is
// missing or broken (the adverts then keep to the general lines).
std::vector<HousePromo> housePromotions();

}  // namespace kelm::menu

// Registers the menu, progression, shop and settings behaviours for content (and the advert
// behaviours with them), fills the battle's hooks into the advert owner and the settings menu.
#pragma once

namespace kelm {
void registerMenuTypes();
// Fills BattleHooks (battle/hooks.h); registerMenuTypes does it, tests call it after a reset.
void installMenuHooks();
}  // namespace kelm

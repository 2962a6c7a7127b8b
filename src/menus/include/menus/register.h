// Registers the menu, progression, shop and settings behaviours for content. The hooks the battle
// reaches the adverts and the settings menu through are filled by the app (apps/kelm/registry.cpp).
#pragma once

namespace kelm {
void registerMenuTypes();
}  // namespace kelm

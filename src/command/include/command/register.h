// Registers the player-command component types (CharacterManager with its Troop record,
// buttonStats, CamController, Mobile, CameraBorderRestrict, camrotate, dragUI,
// fixButtonPositionOnAllResolutions). Safe to call more than once.
#pragma once

namespace kelm {

void registerCommandTypes();

}  // namespace kelm

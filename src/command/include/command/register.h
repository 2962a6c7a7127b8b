// Registers the player-command component types (CharacterManager with its Troop record,
// buttonStats, CamController, Mobile, CameraBorderRestrict, camrotate, dragUI,
// fixButtonPositionOnAllResolutions) and installs the headless run's battle summary and
// autoplay player. Safe to call more than once.
#pragma once

namespace kelm {

void registerCommandTypes();

}  // namespace kelm

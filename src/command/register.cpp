/*
 * Enters the Troop record and the command components in the type registry under fixed names, once
 * per process. Each quoted name is the registry's key for its type, separate from the C++
 * identifier.
 */
#include "command/register.h"

#include "command/button_stats.h"
#include "command/cam_controller.h"
#include "command/camera_border_restrict.h"
#include "command/camrotate.h"
#include "command/character_manager.h"
#include "command/drag_ui.h"
#include "command/fix_button_position.h"
#include "command/mobile.h"
#include "command/troop.h"
#include "platform/core/type_registry.h"
#include "press_release_events.h"

namespace kelm {

void registerCommandTypes() {
    // A false result means an earlier call has already got past this point, so nothing is
    // registered twice.
    if (!runOnce("command types")) return;
    registerRecord<Troop>("Troop");
    registerComponent<CharacterManager>("CharacterManager");
    registerComponent<buttonStats>("buttonStats");
    registerComponent<CamController>("CamController");
    registerComponent<Mobile>("Mobile");
    registerComponent<CameraBorderRestrict>("CameraBorderRestrict");
    registerComponent<camrotate>("camrotate");
    registerComponent<dragUI>("dragUI");
    registerComponent<fixButtonPositionOnAllResolutions>("fixButtonPositionOnAllResolutions");
    registerComponent<PressReleaseEvents>("PressReleaseEvents");
}

}  // namespace kelm

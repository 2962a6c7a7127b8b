/*
 * Makes the menu components known to the type registry under fixed names. A new menu component
 * needs its own line in registerMenuTypes.
 */
#include "menus/register.h"

#include "menus/level_menu.h"
#include "menus/level_select_manager.h"
#include "menus/lock_unlock_button.h"
#include "menus/menu_manager.h"
#include "menus/music_player.h"
#include "menus/now_loading.h"
#include "menus/onoff_select.h"
#include "menus/quit_menu.h"
#include "menus/settings.h"
#include "menus/shop.h"
#include "menus/splash_screen.h"
#include "menus/start_menu_panel.h"
#include "platform/core/type_registry.h"

namespace kelm {

void registerMenuTypes() {
    // Guards the whole list, so calling this function again registers nothing twice.
    if (!runOnce("menu types")) return;
    // The text is the name the type is registered under and is separate from the C++ class name;
    // renaming a class does not change it, so both must be kept in step by hand.
    registerComponent<menuManager>("menuManager");
    registerComponent<ONOFFSELECT>("ONOFFSELECT");
    registerComponent<levelselectmanager>("levelselectmanager");
    registerComponent<quitmenu>("quitmenu");
    registerComponent<levelmenu>("levelmenu");
    registerComponent<BACKTOMENU>("BACKTOMENU");
    registerComponent<SplashScreen>("SplashScreen");
    registerComponent<nowLoading>("nowLoading");
    registerComponent<musicPlayerAlwaysAlive>("musicPlayerAlwaysAlive");
    registerComponent<musicPlayer>("musicPlayer");
    registerComponent<SceneTune>("SceneTune");
    registerComponent<LockUnlockButton>("LockUnlockButton");
    registerComponent<Shop>("Shop");
    registerComponent<Settings>("Settings");
    registerComponent<StartMenuPanel>("StartMenuPanel");
    registerComponent<MenuLabel>("MenuLabel");
}

}  // namespace kelm

/*
 * Makes the online match's components known by name and lends the battle code one lookup from the
 * match layer. Neither function touches a world: the hook is handed one when it is called.
 */
#include "online/match/register.h"

#include "online/battle/mobile_multiplayer.h"
#include "online/match/field_camera.h"
#include "online/match/initialize_game.h"
#include "online/match/lobby.h"
#include "online/match/main_menu.h"
#include "online/match/multiplayer_delete.h"
#include "online/match/side_colors.h"
#include "online/match/touch_only.h"
#include "platform/core/once.h"
#include "platform/core/type_registry.h"
#include "platform/netbind/net_rpc.h"
#include "platform/ui/ui_codecs.h"

namespace kelm {

void registerOnlineMatchTypes() {
    // A repeated call ends here, so no name is registered twice.
    if (!runOnce("online match types")) return;
    registerComponent<MainMenu>("MainMenu");
    registerComponent<Lobby>("Lobby");
    registerComponent<InitializeGame>("InitializeGame");
    // The one type here with an RPC, so it is also registered as a net behaviour, with AcceptRpc
    // as its gate.
    registerNetBehaviour<InitializeGame>()
        .rpc("StartGame", &InitializeGame::StartGame)
        .gate(&InitializeGame::AcceptRpc);
    registerComponent<MultiplayerDelete>("MultiplayerDelete");
    registerComponent<FieldCamera>("FieldCamera");
    registerComponent<SideColors>("SideColors");
    registerComponent<TouchOnly>("TouchOnly");
}

void installOnlineMatchHooks() {
    // The touch controls hide while the match's start banner is up.
    MobileMultiplayer::startBannerOf = [](World& w) -> SceneObject* {
        // Searched afresh on each call; without an InitializeGame the answer is null.
        auto* ig = w.findObjectOfType<InitializeGame>();
        return ig ? ig->startUI.get() : nullptr;
    };
}

}  // namespace kelm

#include "online/match/register.h"

#include "online/battle/game_ui.h"
#include "online/battle/mobile_multiplayer.h"
#include "online/battle/register.h"
#include "online/match/bot_orders.h"
#include "online/match/field_camera.h"
#include "online/match/initialize_game.h"
#include "online/match/lobby.h"
#include "online/match/main_menu.h"
#include "online/match/multiplayer_delete.h"
#include "online/match/online_report.h"
#include "online/match/side_colors.h"
#include "online/match/touch_only.h"
#include "platform/core/type_registry.h"
#include "platform/netbind/net_rpc.h"
#include "platform/ui/ui_codecs.h"

namespace kelm {

void registerOnlineMatchTypes() {
    registerOnlineBattleTypes();
    registerComponent<MainMenu>("MainMenu")
        .field("nameLabel", &MainMenu::nameLabel)
        .field("nameScreen", &MainMenu::nameScreen)
        .field("nameInput", &MainMenu::nameInput)
        .field("mainUI", &MainMenu::mainUI)
        .field("inbetweenScene", &MainMenu::inbetweenScene)
        .field("isConnecting", &MainMenu::isConnecting)
        .field("gameVersion", &MainMenu::gameVersion)
        .field("searchingPanel", &MainMenu::searchingPanel)
        .method("SubmitName", &MainMenu::SubmitName)
        .method("Battle", &MainMenu::Battle)
        .method("BacktoOnoff", &MainMenu::BacktoOnoff);
    registerComponent<Lobby>("Lobby")
        .field("menuScene", &Lobby::menuScene)
        .field("gameScene", &Lobby::gameScene)
        .field("castleTemplate", &Lobby::castleTemplate)
        .field("master", &Lobby::master)
        .field("rejoinMinWait", &Lobby::rejoinMinWait)
        .field("rejoinMaxWait", &Lobby::rejoinMaxWait)
        .field("startDelay", &Lobby::startDelay)
        .method("LeaveRoom", &Lobby::LeaveRoom);
    registerComponent<InitializeGame>("InitializeGame")
        .field("menuScene", &InitializeGame::menuScene)
        .field("startUI", &InitializeGame::startUI)
        .field("localPlayerName", &InitializeGame::localPlayerName)
        .field("enemyPlayerName", &InitializeGame::enemyPlayerName)
        .field("startDelay", &InitializeGame::startDelay)
        .field("secondCastleTimeout", &InitializeGame::secondCastleTimeout)
        .field("clientStartTimeout", &InitializeGame::clientStartTimeout)
        .field("bannerTime", &InitializeGame::bannerTime)
        .method("LoadMenu", &InitializeGame::LoadMenu)
        .method("LeaveMatch", &InitializeGame::LeaveMatch);
    registerNetBehaviour<InitializeGame>()
        .rpc("StartGame", &InitializeGame::StartGame)
        .gate(&InitializeGame::AcceptRpc);
    registerComponent<GameUI>("GameUI")
        .field("leftCastleStrengthText", &GameUI::leftCastleStrengthText)
        .field("rightCastleStrengthText", &GameUI::rightCastleStrengthText)
        .field("leftCastleStrengthBar", &GameUI::leftCastleStrengthBar)
        .field("rightCastleStrengthBar", &GameUI::rightCastleStrengthBar)
        .field("battleResultPanel", &GameUI::battleResultPanel)
        .field("battleResultTitle", &GameUI::battleResultTitle)
        .field("battleResultDuration", &GameUI::battleResultDuration)
        .field("battleResultKilledEnemies", &GameUI::battleResultKilledEnemies)
        .field("battleResultKilledAllies", &GameUI::battleResultKilledAllies)
        .field("gamePanel", &GameUI::gamePanel)
        .field("selectionModeLabel", &GameUI::selectionModeLabel)
        .field("goldWarning", &GameUI::goldWarning)
        .field("wrongSideWarnings", &GameUI::wrongSideWarnings)
        .field("characterList", &GameUI::characterList)
        .field("killList", &GameUI::killList)
        .field("killLabel", &GameUI::killLabel)
        .field("button", &GameUI::button)
        .field("goldBar", &GameUI::goldBar)
        .field("goldText", &GameUI::goldText)
        .field("selectionBox", &GameUI::selectionBox)
        .field("selectionCanvas", &GameUI::selectionCanvas)
        .field("selectionButton", &GameUI::selectionButton)
        .field("boxSelectTarget", &GameUI::boxSelectTarget)
        .field("bombLoadingBar", &GameUI::bombLoadingBar)
        .field("bombButton", &GameUI::bombButton)
        .field("bombRange", &GameUI::bombRange);
    registerComponent<MultiplayerDelete>("MultiplayerDelete").field("lifetime", &MultiplayerDelete::lifetime);
    registerComponent<FieldCamera>("FieldCamera");
    registerComponent<SideColors>("SideColors").field("sideColor", &SideColors::sideColor);
    registerComponent<TouchOnly>("TouchOnly");
    // The touch controls hide while the match's start banner is up.
    MobileMultiplayer::startBannerOf = [](World& w) -> SceneObject* {
        auto* ig = w.findObjectOfType<InitializeGame>();
        return ig ? ig->startUI.get() : nullptr;
    };
    installOnlineRunHooks();
    installOrdersBot();
}

}  // namespace kelm

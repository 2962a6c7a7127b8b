// The game's one registration point: every module's types, then the hooks through which one
// module reaches another without depending on it. Each module's function runs once however
// often this is called; the hooks are plain assignments, so installing them again restores them.
#include "runner.h"

#include "ads/register.h"
#include "ads/reklam_script.h"
#include "battle/hooks.h"
#include "battle/register.h"
#include "command/register.h"
#include "menus/house_promos.h"
#include "menus/register.h"
#include "menus/settings.h"
#include "online/battle/register.h"
#include "online/match/bot_orders.h"
#include "online/match/online_hooks.h"
#include "online/match/online_report.h"
#include "online/match/register.h"
#include "platform/ads/house_ads.h"
#include "platform/anim/anim_types.h"
#include "platform/audio/audio_types.h"
#include "platform/core/type_registry.h"
#include "platform/fx/fx_types.h"
#include "platform/nav/nav_types.h"
#include "platform/netbind/net_view_component.h"
#include "platform/physics/physics.h"
#include "platform/render/render_types.h"
#include "platform/ui/ui_types.h"
#include "sandbox.h"
#include "tools/run_tools.h"

namespace kelm {

void installGameHooks() {
    // The battle shows adverts and opens the settings menu.
    BattleHooks::bannerHide = [] { ReklamScript::BannerGizle(); };
    BattleHooks::showVideoAd = [] { ReklamScript::ShowVideoAd(); };
    BattleHooks::showInterstitial = [] { ReklamScript::InsterstitialGoster(); };
    BattleHooks::settingsMenu = []() -> SceneObject* { return Settings::settingsMenu.get(); };
    // Online play shows adverts too.
    OnlineHooks::showInterstitial = [] { ReklamScript::InsterstitialGoster(); };
    OnlineHooks::bannerShow = [] { ReklamScript::BannerGoster(); };
    OnlineHooks::bannerHide = [] { ReklamScript::BannerGizle(); };
    OnlineHooks::showVideoAd = [] { ReklamScript::ShowVideoAd(); };
    // House adverts promote the next level of the campaign.
    setHousePromoSource(menu::housePromotions);
}

void registerAllTypes() {
    registerRenderModelTypes();
    registerSandboxTypes();
    registerPhysicsTypes();
    registerNavTypes();
    registerAnimTypes();
    registerAudioTypes();
    registerFxTypes();
    registerUiTypes();
    registerNetTypes();
    registerBattleTypes();
    registerCommandTypes();
    registerAdsGameTypes();
    registerMenuTypes();
    installGameHooks();
    // The headless run's battle summary, autoplay player and menu report, in the order the
    // modules used to install them.
    installRunTools();
    registerOnlineBattleTypes();
    registerOnlineMatchTypes();
    installOnlineMatchHooks();
    installOnlineRunHooks();
    installOrdersBot();
    // A Ref no registered field covers would make copies point into their template: stop here.
    TypeRegistry::instance().checkReferences();
}

}  // namespace kelm

// Every module's types, registered once at start-up.
#include "runner.h"

#include "ads/reklam_script.h"
#include "battle/register.h"
#include "command/register.h"
#include "menus/register.h"
#include "online/match/online_hooks.h"
#include "online/match/register.h"
#include "platform/anim/anim_types.h"
#include "platform/audio/audio_types.h"
#include "platform/fx/fx_types.h"
#include "platform/nav/nav_types.h"
#include "platform/netbind/net_view_component.h"
#include "platform/physics/physics.h"
#include "platform/render/render_types.h"
#include "platform/ui/ui_types.h"
#include "sandbox.h"
#include "tools/run_tools.h"

namespace kelm {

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
    registerMenuTypes();
    // The headless run's battle summary, autoplay player and menu report, in the order the
    // modules used to install them.
    installRunTools();
    registerOnlineMatchTypes();
    OnlineHooks::showInterstitial = [] { ReklamScript::InsterstitialGoster(); };
    OnlineHooks::bannerShow = [] { ReklamScript::BannerGoster(); };
    OnlineHooks::showVideoAd = [] { ReklamScript::ShowVideoAd(); };
}

}  // namespace kelm

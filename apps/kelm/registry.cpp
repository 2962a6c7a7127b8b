// Every module's types, registered once at start-up.
#include "runner.h"

#include "platform/render/camera.h"
#include "sandbox.h"
#ifdef HAVE_KELM_PHYSICS
#include "platform/physics/physics.h"
#endif
#ifdef HAVE_KELM_NAV
#include "platform/nav/nav_types.h"
#endif
#ifdef HAVE_KELM_ANIM
#include "platform/anim/anim_types.h"
#endif
#ifdef HAVE_KELM_AUDIO
#include "platform/audio/audio_types.h"
#endif
#ifdef HAVE_KELM_FX
#include "platform/fx/fx_types.h"
#endif
#ifdef HAVE_KELM_UI
#include "platform/ui/ui_types.h"
#endif
#ifdef HAVE_KELM_NETBIND
#include "platform/netbind/net_view_component.h"
#endif
#ifdef HAVE_KELM_BATTLE
#include "battle/register.h"
#endif
#if defined(HAVE_KELM_ONLINE_MATCH) && defined(HAVE_KELM_ADSGAME)
#include "ads/reklam_script.h"
#endif
#ifdef HAVE_KELM_ONLINE_MATCH
#include "online/match/online_hooks.h"
#include "online/match/register.h"
#endif
#ifdef HAVE_KELM_MENUS
#include "menus/register.h"
#endif

namespace kelm {

void registerAllTypes() {
    registerRenderModelTypes();
    registerSandboxTypes();
#ifdef HAVE_KELM_PHYSICS
    registerPhysicsTypes();
#endif
#ifdef HAVE_KELM_NAV
    registerNavTypes();
#endif
#ifdef HAVE_KELM_ANIM
    registerAnimTypes();
#endif
#ifdef HAVE_KELM_AUDIO
    registerAudioTypes();
#endif
#ifdef HAVE_KELM_FX
    registerFxTypes();
#endif
#ifdef HAVE_KELM_UI
    registerUiTypes();
#endif
#ifdef HAVE_KELM_NETBIND
    registerNetTypes();
#endif
#ifdef HAVE_KELM_BATTLE
    registerBattleTypes();
#endif
#ifdef HAVE_KELM_MENUS
    registerMenuTypes();
#endif
#ifdef HAVE_KELM_ONLINE_MATCH
    registerOnlineMatchTypes();
#ifdef HAVE_KELM_ADSGAME
    OnlineHooks::showInterstitial = [] { ReklamScript::InsterstitialGoster(); };
    OnlineHooks::bannerShow = [] { ReklamScript::BannerGoster(); };
    OnlineHooks::showVideoAd = [] { ReklamScript::ShowVideoAd(); };
#endif
#endif
}

}  // namespace kelm

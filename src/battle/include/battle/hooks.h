// Calls the battle makes into the advert owner and the settings menu, which live in other
// modules. Each hook is empty until its owner fills it at start-up; an empty hook does nothing
// (the advert call is skipped, the settings menu counts as not shown).
//
// Who fills what:
//   bannerHide        the advert owner: hide the banner (at battle start)
//   showVideoAd       the advert owner: request a video advert (defeat panel first shown)
//   showInterstitial  the advert owner: request an interstitial (victory panel first shown,
//                     after the unlock rule)
//   settingsMenu      the settings module: its menu object, so the minimap hides while it shows
// Main thread only, like everything the battle does.
#pragma once

#include <functional>

namespace kelm {

class SceneObject;

struct BattleHooks {
    static inline std::function<void()> bannerHide;
    static inline std::function<void()> showVideoAd;
    static inline std::function<void()> showInterstitial;
    static inline std::function<SceneObject*()> settingsMenu;

    static void run(const std::function<void()>& f) {
        if (f) f();
    }
    // Empties every hook (tests).
    static void reset() {
        bannerHide = nullptr;
        showVideoAd = nullptr;
        showInterstitial = nullptr;
        settingsMenu = nullptr;
    }
};

}  // namespace kelm

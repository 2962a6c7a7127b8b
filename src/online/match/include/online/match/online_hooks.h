// Calls the online match makes into the advert owner, which lives in another module. Each hook
// is empty until its owner fills it at start-up; an empty hook does nothing.
#pragma once

#include <functional>

namespace kelm {

struct OnlineHooks {
    static inline std::function<void()> showInterstitial;  // InsterstitialGoster
    static inline std::function<void()> bannerShow;        // BannerGoster
    static inline std::function<void()> bannerHide;        // BannerGizle
    static inline std::function<void()> showVideoAd;       // ShowVideoAd

    static void run(const std::function<void()>& f) {
        if (f) f();
    }
};

}  // namespace kelm

#include "ads/register.h"

#include "ads/reklam_script.h"
#include "ads/video_ads_initializer.h"
#include "platform/core/type_registry.h"

namespace kelm {

void registerAdsGameTypes() {
    if (TypeRegistry::instance().find("ReklamScript")) return;
    registerComponent<ReklamScript>("ReklamScript")
        .field("androidGameId", &ReklamScript::androidGameId)
        .field("testModeVideoAds", &ReklamScript::testModeVideoAds)
        .field("bannerID", &ReklamScript::bannerID)
        .field("interstitialID", &ReklamScript::interstitialID)
        .staticField("instance", &ReklamScript::instance)
        .method("BannerReklamAl", &ReklamScript::BannerReklamAl)
        .method("InterstitialReklamAl", &ReklamScript::InterstitialReklamAl);
    registerComponent<VideoAdsInitializer>("VideoAdsInitializer")
        .field("androidGameId", &VideoAdsInitializer::androidGameId)
        .field("testMode", &VideoAdsInitializer::testMode);
}

}  // namespace kelm

/*
 * Registers both advert components under the names content uses; the runOnce guard turns repeat
 * calls into early returns.
 */
#include "ads/register.h"

#include "ads/reklam_script.h"
#include "ads/video_ads_initializer.h"
#include "platform/core/type_registry.h"

namespace kelm {

void registerAdsGameTypes() {
    if (!runOnce("advert types")) return;
    registerComponent<ReklamScript>("ReklamScript");
    registerComponent<VideoAdsInitializer>("VideoAdsInitializer");
}

}  // namespace kelm

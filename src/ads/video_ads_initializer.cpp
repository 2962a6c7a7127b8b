#include "ads/video_ads_initializer.h"

#include "platform/ads/deployment_settings.h"
#include "platform/ads/video_ad_service.h"

namespace kelm {

VideoAdsInitializer::VideoAdsInitializer()
    : androidGameId(DeploymentSettings::current().initializerGameId),
      testMode(DeploymentSettings::current().testMode) {}

void VideoAdsInitializer::start() {
    if (VideoAdService::isSupported() && !VideoAdService::isInitialized())
        VideoAdService::initialize(androidGameId, testMode);
}

}  // namespace kelm

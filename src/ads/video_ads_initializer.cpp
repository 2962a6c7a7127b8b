/*
 * Starts the video service with this component's own identifier and flag, which the constructor
 * fills from the deployment settings.
 */
#include "ads/video_ads_initializer.h"

#include "platform/ads/deployment_settings.h"
#include "platform/ads/video_ad_service.h"
#include "platform/core/type_registry.h"

namespace kelm {

VideoAdsInitializer::VideoAdsInitializer()
    : androidGameId(DeploymentSettings::current().initializerGameId),
      testMode(DeploymentSettings::current().testMode) {}

void VideoAdsInitializer::start() {
    // When the service is already initialized, the call is skipped and this component's identifier
    // and flag have no effect.
    if (VideoAdService::isSupported() && !VideoAdService::isInitialized())
        VideoAdService::initialize(androidGameId, testMode);
}

void VideoAdsInitializer::describe(TypeBuilder<VideoAdsInitializer>& t) {
    t.field("androidGameId", &VideoAdsInitializer::androidGameId)
        .field("testMode", &VideoAdsInitializer::testMode);
}

}  // namespace kelm

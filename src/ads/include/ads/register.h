// Registers the advert and outside-link behaviours for content: ReklamScript, VideoAdsInitializer.
#pragma once

namespace kelm {
void registerAdsGameTypes();
}

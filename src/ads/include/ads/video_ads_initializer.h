// Starts the video advert service on its own, with a game identifier of its own. Whichever of
// this and the advert owner runs first decides the identifier for the run.
#pragma once

#include <string>

#include "platform/core/component.h"

namespace kelm {

class VideoAdsInitializer : public Behaviour {
public:
    static void describe(TypeBuilder<VideoAdsInitializer>& t);  // its content fields and methods
    // Designer fields; the identifier and flag default to the deployment settings.
    std::string androidGameId;
    bool testMode = false;

    VideoAdsInitializer();
    void start() override;
};

}  // namespace kelm

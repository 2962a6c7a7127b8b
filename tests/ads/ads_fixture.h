// A world with the test advert providers installed, stepped at a fixed frame time.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "ads/reklam_script.h"
#include "platform/ads/ad_service.h"
#include "platform/ads/deployment_settings.h"
#include "platform/ads/test_ad_provider.h"
#include "platform/ads/video_ad_service.h"
#include "platform/app/log.h"
#include "platform/core/world.h"
#include "platform/prefs/prefs_store.h"

namespace kelm::test {

class AdsTest : public ::testing::Test {
protected:
    std::shared_ptr<TestAdProvider> ads = std::make_shared<TestAdProvider>();
    std::shared_ptr<TestVideoProvider> video = std::make_shared<TestVideoProvider>();
    log::Capture logs{false};
    World w;

    static constexpr float kDt = 0.05f;

    void SetUp() override {
        PrefsStore::setCurrent(PrefsStore::openInMemory());
        DeploymentSettings::reset();
        AdService::setProvider(ads);
        VideoAdService::setProvider(video);
        ReklamScript::instance.reset();
    }
    void TearDown() override {
        AdService::setProvider(nullptr);
        VideoAdService::setProvider(nullptr);
    }

    void frames(int n) {
        for (int i = 0; i < n; ++i) w.step(kDt);
    }
    // Steps until `seconds` of unscaled time have passed.
    void run(float seconds) { frames(static_cast<int>(seconds / kDt + 0.5f)); }

    // The advert owner on a root object, started.
    ReklamScript* owner(const std::string& name = "Adverts") {
        SceneObject* o = w.createObject(name);
        auto* r = o->addComponent<ReklamScript>();
        frames(1);
        return r;
    }
    int notReadyLines() const {
        int n = 0;
        for (auto& l : logs.lines()) n += l.text == "Ads not ready for default placement";
        return n;
    }
};

}  // namespace kelm::test

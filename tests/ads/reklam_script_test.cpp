#include "ads/video_ads_initializer.h"
#include "ads_fixture.h"
#include "platform/core/time.h"

namespace kelm::test {
namespace {

using ReklamTest = AdsTest;

TEST_F(ReklamTest, StartMakesTheBannerAndTheInterstitialAndStartsVideo) {
    ReklamScript* r = owner();
    ASSERT_EQ(ReklamScript::instance.get(), r);
    ASSERT_TRUE(r->bannerReklam);
    ASSERT_TRUE(r->interstitialReklam);
    EXPECT_EQ(r->bannerReklam->adUnitId(), DeploymentSettings::current().bannerId);
    EXPECT_EQ(r->bannerReklam->position(), AdPosition::Top);
    EXPECT_EQ(r->bannerReklam->size(), AdSize::banner());
    EXPECT_TRUE(r->bannerReklam->isShown());
    EXPECT_EQ(r->interstitialReklam->adUnitId(), DeploymentSettings::current().interstitialId);
    // Two requests go out at start, in a fixed order. The first carries the gender and the child
    // tag, while the second must equal a default AdRequest, so none of the first one's targeting
    // may leak into it.
    ASSERT_EQ(ads->requests().size(), 2u);
    EXPECT_EQ(ads->requests()[0].gender, AdGender::Male);
    // An optional holding false is not the same as an empty one: the tag has to be set explicitly,
    // not just left out.
    EXPECT_EQ(ads->requests()[0].tagForChildDirectedTreatment, std::optional<bool>(false));
    EXPECT_EQ(ads->requests()[1], AdRequest{});  // a plain request
    EXPECT_EQ(video->initializeCalls(), 1);
    EXPECT_EQ(VideoAdService::gameId(), DeploymentSettings::current().videoGameId);
    // On screen only once an advert arrived.
    EXPECT_FALSE(r->bannerReklam->isOnScreen());
    ads->completeBannerLoads();
    EXPECT_TRUE(r->bannerReklam->isOnScreen());
}

TEST_F(ReklamTest, AReadyVideoIsShownAndNoInterstitialSequenceStarts) {
    ReklamScript* r = owner();
    // The interstitial is loaded on purpose. Without it, a count of zero at the end could merely
    // mean that no advert had arrived.
    ads->completeInterstitialLoads();
    video->ready = true;
    ReklamScript::ShowVideoAd();
    EXPECT_EQ(video->shows(), 1);
    EXPECT_FALSE(r->sequencePending());
    // Two seconds is well past the half-second delay, so a sequence started by mistake would have
    // shown its advert by now.
    run(2);
    EXPECT_EQ(ads->interstitialsShown(), 0);
    EXPECT_EQ(notReadyLines(), 0);
}

TEST_F(ReklamTest, WithoutVideoTheLoadedInterstitialShowsHalfASecondLater) {
    ReklamScript* r = owner();
    ads->completeInterstitialLoads();
    ReklamScript::InsterstitialGoster();
    EXPECT_TRUE(r->sequencePending());
    EXPECT_EQ(notReadyLines(), 1);
    // 0.45 s stops just short of the delay, and the next 0.1 s takes the total to 0.55 s. Checking
    // either side avoids depending on the exact frame that crosses 0.5.
    run(0.45f);
    EXPECT_EQ(ads->interstitialsShown(), 0);
    run(0.1f);
    EXPECT_EQ(ads->interstitialsShown(), 1);
    EXPECT_FALSE(r->sequencePending());
}

TEST_F(ReklamTest, ASecondRequestReplacesThePendingOneSoOnlyOneShows) {
    owner();
    ReklamScript::ShowVideoAd();
    run(0.3f);
    ReklamScript::ShowVideoAd();
    EXPECT_EQ(notReadyLines(), 2);
    run(5);  // nothing loads: both wait without limit
    EXPECT_EQ(ads->interstitialsShown(), 0);
    // The load arrives long after the delay has passed. One show, not two, proves that the second
    // call replaced the first sequence.
    ads->completeInterstitialLoads();
    run(1);
    EXPECT_EQ(ads->interstitialsShown(), 1);
}

TEST_F(ReklamTest, ARequestWhileFrozenShowsOnlyAfterHalfASecondOfRunningTime) {
    owner();
    ads->completeInterstitialLoads();
    Time::setTimeScale(0);
    ReklamScript::InsterstitialGoster();
    // Three seconds of frames at time scale 0 count for nothing. After the thaw the wait still
    // takes its full half second: 0.45 s is too short, 0.55 s is enough.
    run(3);
    EXPECT_EQ(ads->interstitialsShown(), 0);
    Time::setTimeScale(1);
    run(0.45f);
    EXPECT_EQ(ads->interstitialsShown(), 0);
    run(0.1f);
    EXPECT_EQ(ads->interstitialsShown(), 1);
}

TEST_F(ReklamTest, AHiddenBannerShowsAgainWhenAFreshAdvertLoads) {
    ReklamScript* r = owner();
    ads->completeBannerLoads();
    ReklamScript::BannerGizle();
    EXPECT_FALSE(r->bannerReklam->isOnScreen());
    // A new advert arriving for the same banner undoes the hide, so BannerGizle does not last
    // beyond the next load.
    r->bannerReklam->deliverLoaded();
    EXPECT_TRUE(r->bannerReklam->isOnScreen());
    ReklamScript::BannerGizle();
    ReklamScript::BannerGoster();
    EXPECT_TRUE(r->bannerReklam->isOnScreen());
    EXPECT_EQ(ads->bannerLoadRequests(), 1);  // shown and hidden, never made again
}

TEST_F(ReklamTest, ALaterOwnerDestroysItsOwnObjectAndKeepsTheFirst) {
    ReklamScript* first = owner("Adverts");
    // Keeps the first banner's handle, so that the later comparison notices if the second
    // component replaced it.
    auto banner = first->bannerReklam;
    SceneObject* second = w.createObject("Adverts again");
    second->addComponent<ReklamScript>();
    frames(2);
    EXPECT_EQ(w.find("Adverts again"), nullptr);
    EXPECT_EQ(ReklamScript::instance.get(), first);
    EXPECT_EQ(first->bannerReklam, banner);
    // Both counts stay at one, so the duplicate must give up before it requests a banner or starts
    // the video service.
    EXPECT_EQ(ads->bannerLoadRequests(), 1);
    EXPECT_EQ(video->initializeCalls(), 1);
}

TEST_F(ReklamTest, TheOwnerSurvivesSceneLoads) {
    ReklamScript* r = owner();
    // The new scene's builder creates nothing, so an "Adverts" object found afterwards can only be
    // the one carried over.
    w.requestSceneChange("next", [](World&) {});
    frames(2);
    EXPECT_EQ(ReklamScript::instance.get(), r);
    EXPECT_NE(w.find("Adverts"), nullptr);
}

TEST_F(ReklamTest, ClosingAnInterstitialLoadsAFreshOneAtOnce) {
    ReklamScript* r = owner();
    ads->completeInterstitialLoads();
    ReklamScript::ShowVideoAd();
    run(0.6f);
    // Closing swaps the field for a new advert, so the old one needs its own handle to be checked
    // afterwards.
    auto shown = r->interstitialReklam;
    ASSERT_TRUE(shown->isShowing());
    ASSERT_TRUE(ads->closeInterstitial());
    // One request from the start plus one from the close. The replacement exists at once but stays
    // unloaded until its own load completes.
    EXPECT_EQ(ads->interstitialLoadRequests(), 2);
    EXPECT_NE(r->interstitialReklam, shown);
    EXPECT_TRUE(shown->isDestroyed());
    EXPECT_FALSE(r->interstitialReklam->isLoaded());
    ads->completeInterstitialLoads();
    EXPECT_TRUE(r->interstitialReklam->isLoaded());
}

TEST_F(ReklamTest, WithoutAnOwnerOnlyTheVideoBranchWorks) {
    ReklamScript::BannerGoster();
    ReklamScript::BannerGizle();
    ReklamScript::InsterstitialGoster();
    EXPECT_EQ(ads->bannerLoadRequests() + ads->interstitialLoadRequests(), 0);
    EXPECT_EQ(notReadyLines(), 0);
    // No owner exists to start the video service, so the test does it by hand. ShowVideoAd needs
    // no `instance` as long as a video is ready.
    VideoAdService::initialize("id", false);
    video->ready = true;
    ReklamScript::ShowVideoAd();
    EXPECT_EQ(video->shows(), 1);
}

TEST_F(ReklamTest, WhicheverInitialiserRunsFirstDecidesTheGameId) {
    SceneObject* o = w.createObject("Video");
    auto* init = o->addComponent<VideoAdsInitializer>();
    init->androidGameId = "boot-id";
    // Gives the initialiser a frame to start the service before the owner exists. The owner then
    // finds it running and leaves both the call count and the id alone.
    frames(1);
    owner();
    EXPECT_EQ(video->initializeCalls(), 1);
    EXPECT_EQ(VideoAdService::gameId(), "boot-id");
}

TEST_F(ReklamTest, AnUnsupportedVideoServiceIsNeverStarted) {
    video->supported = false;
    w.createObject("Video")->addComponent<VideoAdsInitializer>();
    // Both possible starters are now present, and neither may call initialize on an unsupported
    // service.
    owner();
    EXPECT_EQ(video->initializeCalls(), 0);
    EXPECT_FALSE(VideoAdService::isInitialized());
    ReklamScript::ShowVideoAd();  // falls back to the interstitial
    EXPECT_EQ(notReadyLines(), 1);
}

}  // namespace
}  // namespace kelm::test

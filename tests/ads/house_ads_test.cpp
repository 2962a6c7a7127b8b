/*
 * Runs the house banner, interstitial and video through a real world and UI, from loading to
 * closing. The fixture installs the providers in the static ad services, and each test then steps
 * time in fixed frames until a load or a video is due. Clicks are sent as input events at the
 * centre of a laid-out button. The tests look at the objects the providers build, so they depend
 * on object names and paths.
 */
#include "platform/ads/house_ads.h"

#include <gtest/gtest.h>

#include "platform/app/screen.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_system.h"

namespace kelm::test {
namespace {

class HouseAdsTest : public ::testing::Test {
protected:
    // The services get these same providers, and the tests keep them to reach the objects they
    // build.
    std::shared_ptr<HouseAdProvider> house = std::make_shared<HouseAdProvider>();
    std::shared_ptr<HouseVideoProvider> houseVideo = std::make_shared<HouseVideoProvider>();
    World w;
    static constexpr float kDt = 0.05f;

    void SetUp() override {
        Input::reset();
        Screen::reset();
        installUiSystems(w);
        AdService::setProvider(house);
        VideoAdService::setProvider(houseVideo);
    }
    void TearDown() override {
        // A promo source can capture a test's local variables by reference, so it must not outlive
        // the test.
        setHousePromoSource(nullptr);
        AdService::setProvider(nullptr);
        VideoAdService::setProvider(nullptr);
        Input::reset();
    }
    // The events go in after beginFrame and before the step, so the UI sees them in this frame.
    void frame(std::vector<InputEvent> events = {}) {
        Input::beginFrame();
        for (auto& e : events) Input::pushEvent(e);
        w.step(kDt);
    }
    void run(float s) {
        // Adding 0.5 rounds to the nearest frame: 1.1 seconds is 22 frames even if the division
        // gives slightly less than 22.
        for (int i = 0; i < static_cast<int>(s / kDt + 0.5f); ++i) frame();
    }
    static std::string textOf(SceneObject* root, const char* path) {
        SceneObject* o = root ? root->findChild(path) : nullptr;
        Text* t = o ? o->getComponent<Text>() : nullptr;
        return t ? t->text : std::string("<none>");
    }
};

TEST_F(HouseAdsTest, TheBannerAppearsAtTheTopOnceLoadedAndGoesWhenHidden) {
    auto banner = BannerView::create("kelm-banner-top", AdSize::banner(), AdPosition::Top);
    int loaded = 0;
    banner->onAdLoaded += [&](void* sender, const AdEventArgs&) {
        EXPECT_EQ(sender, banner.get());
        ++loaded;
    };
    banner->loadAd(AdRequest{});
    // loadAd only starts the load; the banner is not built until the time has passed.
    EXPECT_EQ(house->bannerObject(), nullptr);
    run(HouseAdProvider::kBannerLoadSeconds + 0.1f);
    EXPECT_EQ(loaded, 1);
    SceneObject* b = house->bannerObject();
    ASSERT_NE(b, nullptr);
    EXPECT_TRUE(b->activeInHierarchy());
    SceneObject* strip = b->findChild("Banner");
    ASSERT_NE(strip, nullptr);
    Rect r = strip->getComponent<RectTransform>()->rect();
    EXPECT_NEAR(r.yMax(), Screen::height() - 8, 1.0f);  // at the top, a small margin
    EXPECT_EQ(textOf(b, "Banner/Ad tag"), "Ad");
    EXPECT_FALSE(textOf(b, "Banner/Line").empty());
    // Hiding only switches the object off, so b stays valid and show can switch it on again.
    banner->hide();
    EXPECT_FALSE(b->activeSelf());
    banner->show();
    EXPECT_TRUE(b->activeSelf());
}

TEST_F(HouseAdsTest, TheInterstitialLoadsShowsAndClosesWithAClickOnClose) {
    auto ad = InterstitialAd::create("kelm-interstitial");
    int closed = 0;
    ad->onAdClosed += [&](void*, const AdEventArgs&) { ++closed; };
    ad->loadAd(AdRequest{});
    // Stops 0.2 seconds short of the load time; the next run of 0.3 ends 0.1 seconds past it.
    run(HouseAdProvider::kInterstitialLoadSeconds - 0.2f);
    EXPECT_FALSE(ad->isLoaded());
    run(0.3f);
    ASSERT_TRUE(ad->isLoaded());
    ad->show();
    SceneObject* shown = house->interstitialObject();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(textOf(shown, "Backdrop/Card/Ad tag"), "Advert");
    SceneObject* close = shown->findChild("Backdrop/Card/Close advert");
    ASSERT_NE(close, nullptr);
    // The button's rect is read only after a frame, since the click point comes from the layout.
    frame();  // laid out
    Rect r = close->getComponent<RectTransform>()->rect();
    Vec2 at{r.x + r.width / 2, r.y + r.height / 2};
    // Press and release go in separate frames, with the pointer moved onto the button first.
    frame({InputEvent::mouseMove(at), InputEvent::mouseDown(0, at)});
    frame({InputEvent::mouseUp(0, at)});
    EXPECT_EQ(closed, 1);
    EXPECT_FALSE(ad->isShowing());
    // The advert counts as closed at once, but its object is gone only after another frame.
    frame();
    EXPECT_EQ(house->interstitialObject(), nullptr);
    EXPECT_EQ(w.find("House interstitial"), nullptr);
}

// A promotion's action button says what it does and does it once the advert has closed; a
// promotion without one gets only "Close".
TEST_F(HouseAdsTest, TheInterstitialCarriesThePromotionsOwnActionButton) {
    int played = 0, closed = 0;
    bool closedFirst = false;
    setHousePromoSource([&] {
        return std::vector<HousePromo>{
            {"Level 4", "Kill 20 enemies.", "Play level 4", [&] {
                 ++played;
                 // True only if onAdClosed has already run when the action is called, which proves
                 // the order.
                 closedFirst = closed == 1;
             }},
            {"KELM", "A line.", "", {}}};
    });
    // Each advert adds to the same closed counter, so it reads 1 after the first and 2 after the
    // second. Returning ad keeps it alive while the test clicks.
    auto show = [&] {
        auto ad = InterstitialAd::create("kelm-interstitial");
        ad->onAdClosed += [&](void*, const AdEventArgs&) { ++closed; };
        ad->loadAd(AdRequest{});
        run(HouseAdProvider::kInterstitialLoadSeconds + 0.1f);
        ad->show();
        frame();  // laid out
        return ad;
    };
    auto click = [&](SceneObject* o) {
        Rect r = o->getComponent<RectTransform>()->rect();
        Vec2 at{r.x + r.width / 2, r.y + r.height / 2};
        frame({InputEvent::mouseMove(at), InputEvent::mouseDown(0, at)});
        frame({InputEvent::mouseUp(0, at)});
    };
    auto first = show();
    SceneObject* card = house->interstitialObject()->findChild("Backdrop/Card");
    EXPECT_EQ(card->getComponent<Image>()->color.a, 1);  // nothing shows through the text
    EXPECT_EQ(textOf(card, "Title"), "Level 4");
    EXPECT_EQ(textOf(card, "Line"), "Kill 20 enemies.");
    SceneObject* action = card->findChild("Advert action");
    ASSERT_NE(action, nullptr);
    EXPECT_EQ(textOf(action, "Text"), "Play level 4");
    click(action);
    EXPECT_EQ(played, 1);
    EXPECT_TRUE(closedFirst);
    EXPECT_FALSE(first->isShowing());

    auto second = show();
    // The second advert takes the next promotion and builds a new card, so the pointer to the
    // first card must be replaced.
    card = house->interstitialObject()->findChild("Backdrop/Card");
    EXPECT_EQ(textOf(card, "Title"), "KELM");
    EXPECT_EQ(card->findChild("Advert action"), nullptr);
    SceneObject* close = card->findChild("Close advert");
    ASSERT_NE(close, nullptr);
    EXPECT_EQ(close->getComponent<RectTransform>()->anchoredPosition.x, 0);  // alone, centred
    click(close);
    EXPECT_EQ(closed, 2);
    EXPECT_EQ(played, 1);
}

TEST_F(HouseAdsTest, TheInterstitialOverlaySurvivesASceneLoad) {
    auto ad = InterstitialAd::create("kelm-interstitial");
    ad->loadAd(AdRequest{});
    run(1.1f);
    ad->show();
    // The new scene builds nothing, so an overlay found afterwards was carried over from the old
    // one. Two frames are stepped to let the requested change happen.
    w.requestSceneChange("next", [](World&) {});
    frame();
    frame();
    EXPECT_NE(house->interstitialObject(), nullptr);
    EXPECT_TRUE(ad->isShowing());
}

TEST_F(HouseAdsTest, TheVideoCountsDownClosesItselfAndIsReadyAgainLater) {
    EXPECT_FALSE(VideoAdService::isReady());
    VideoAdService::initialize("kelm-video-main", true);
    EXPECT_FALSE(VideoAdService::isReady());
    run(HouseVideoProvider::kReadySeconds + 0.1f);
    ASSERT_TRUE(VideoAdService::isReady());
    VideoAdService::show();
    EXPECT_FALSE(VideoAdService::isReady());
    SceneObject* v = houseVideo->videoObject();
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(textOf(v, "Backdrop/Ad tag"), "Video advert (test)");
    // 41 frames end just past the two second mark, so the countdown is not read on the edge
    // between two numbers.
    run(2.05f);
    EXPECT_EQ(textOf(v, "Backdrop/Countdown"), "Your game continues in 3");
    // Together with the 2.05 seconds above this ends 0.05 seconds after the video does. No click
    // is sent, so it must close by itself.
    run(HouseVideoProvider::kVideoSeconds - 2.0f);
    EXPECT_FALSE(houseVideo->isPlaying());
    frame();
    EXPECT_EQ(w.find("House video"), nullptr);
    // The wait for the next video starts over after a showing, so a full kReadySeconds has to pass
    // again.
    EXPECT_FALSE(VideoAdService::isReady());
    run(HouseVideoProvider::kReadySeconds + 0.1f);
    EXPECT_TRUE(VideoAdService::isReady());
    EXPECT_EQ(VideoAdService::showCount(), 1);
}

}  // namespace
}  // namespace kelm::test

// House adverts: the desktop providers of the advert services. They promote Kelm itself and
// its levels, drawn with the widget module on canvases above the game (sort order kSortOrder):
//
//   banner        a strip at the top: castle picture, one line of promotion, an "Ad" tag
//   interstitial  a full-screen card with a title, a promotion, the promotion's own action
//                 button when it has one (captioned for what it does, e.g. "Play level 4") and
//                 a "Close" button; the closed event follows either click
//   video         a full-screen card with a progress bar and a countdown of kVideoSeconds; it
//                 closes by itself (there is nothing to skip to)
//
// Loads finish after a short real-time delay (kBannerLoadSeconds, kInterstitialLoadSeconds), as
// a network service's would, so the game's waiting code runs for real. The overlay objects
// survive scene loads; when the world they were made in goes away they are made again on the
// next need. They use real (unscaled) time, so they work while the game is paused.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ads/ad_service.h"
#include "platform/ads/video_ad_service.h"
#include "platform/core/object.h"

namespace kelm {

class SceneObject;

class HouseAdProvider : public AdProvider {
public:
    static constexpr int kSortOrder = 5000;
    static constexpr float kBannerLoadSeconds = 0.2f;
    static constexpr float kInterstitialLoadSeconds = 1.0f;

    void loadBanner(const std::shared_ptr<BannerView>& banner, const AdRequest& r) override;
    void bannerChanged(const std::shared_ptr<BannerView>& banner) override;
    void loadInterstitial(const std::shared_ptr<InterstitialAd>& ad, const AdRequest& r) override;
    void showInterstitial(const std::shared_ptr<InterstitialAd>& ad) override;
    void update(World& w, float unscaledDt) override;

    // The overlay objects of the current world (tests, screenshots); null when not shown.
    SceneObject* bannerObject() const { return banner_.get(); }
    SceneObject* interstitialObject() const { return interstitial_.get(); }
    // Closes the interstitial on screen as the player's click would.
    void closeInterstitial();

private:
    struct Pending {
        std::weak_ptr<BannerView> banner;
        std::weak_ptr<InterstitialAd> interstitial;
        float remaining = 0;
    };
    void syncBanner();
    std::vector<Pending> pending_;
    std::weak_ptr<BannerView> shownBanner_;
    std::weak_ptr<InterstitialAd> showing_;
    Ref<SceneObject> banner_;
    Ref<SceneObject> interstitial_;
    int promo_ = 0;      // the banner's next promotion
    int cardPromo_ = 0;  // the interstitial's: its first is the game's first (a level to play)
};

class HouseVideoProvider : public VideoAdProvider {
public:
    static constexpr float kReadySeconds = 1.0f;
    static constexpr float kVideoSeconds = 5.0f;

    // Unless the deployment settings turn video adverts off.
    bool isSupported() const override;
    void initialize(const std::string& gameId, bool testMode) override;
    bool isReady(std::string_view placement) const override;
    void show(std::string_view placement) override;
    void update(World& w, float unscaledDt) override;

    SceneObject* videoObject() const { return video_.get(); }
    bool isPlaying() const { return playing_; }
    bool isShowing() const override { return playing_; }

private:
    bool started_ = false;
    bool testMode_ = false;
    bool playing_ = false;
    float untilReady_ = 0;
    float remaining_ = 0;
    int promo_ = 0;
    Ref<SceneObject> video_;
};

// One promotion of the house adverts: a title, a line, and optionally an action the
// interstitial's button carries out after the advert closes, named by its caption.
struct HousePromo {
    std::string title;
    std::string line;
    std::string action;  // empty: the card only closes
    std::function<void()> onAction;
};
// The promotions the adverts rotate through: those of the installed source, asked each time an
// advert is made so they follow the game's state (the game promotes its own levels from its
// level data), else a few about the game as a whole. Never empty.
std::vector<HousePromo> housePromos();
void setHousePromoSource(std::function<std::vector<HousePromo>()> source);

}  // namespace kelm

// Advert providers whose answers the caller controls: for tests and for scripted runs that must
// not depend on when a house advert happens to load.
//
// TestAdProvider answers nothing by itself (unless autoLoad is set): the test finishes loads
// with completeBannerLoads / completeInterstitialLoads, fails them, and closes an interstitial
// that is showing as the player would. TestVideoProvider is ready exactly when the test says.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ads/ad_service.h"
#include "platform/ads/video_ad_service.h"

namespace kelm {

class TestAdProvider : public AdProvider {
public:
    // Answer every load at once with "loaded".
    bool autoLoad = false;

    void loadBanner(const std::shared_ptr<BannerView>& banner, const AdRequest& r) override;
    void bannerChanged(const std::shared_ptr<BannerView>& banner) override;
    void loadInterstitial(const std::shared_ptr<InterstitialAd>& ad, const AdRequest& r) override;
    void showInterstitial(const std::shared_ptr<InterstitialAd>& ad) override;

    // Finishes every pending load (of that kind) as loaded; returns how many.
    int completeBannerLoads();
    int completeInterstitialLoads();
    int failInterstitialLoads(const std::string& why = "no fill");
    // The player closes the interstitial on screen; false when none is showing.
    bool closeInterstitial();

    int bannerLoadRequests() const { return bannerLoads_; }
    int interstitialLoadRequests() const { return interstitialLoads_; }
    int interstitialsShown() const { return interstitialShows_; }
    const std::vector<AdRequest>& requests() const { return requests_; }
    std::shared_ptr<InterstitialAd> showing() const { return showing_.lock(); }

private:
    std::vector<std::weak_ptr<BannerView>> pendingBanners_;
    std::vector<std::weak_ptr<InterstitialAd>> pendingInterstitials_;
    std::weak_ptr<InterstitialAd> showing_;
    std::vector<AdRequest> requests_;
    int bannerLoads_ = 0, interstitialLoads_ = 0, interstitialShows_ = 0;
};

class TestVideoProvider : public VideoAdProvider {
public:
    bool supported = true;
    bool ready = false;
    // After a show the advert is no longer ready until the test sets `ready` again.
    bool consumeOnShow = true;
    // A show covers the screen until the test sets this back to false (the video ends).
    bool playing = false;

    bool isSupported() const override { return supported; }
    void initialize(const std::string& gameId, bool testMode) override;
    bool isReady(std::string_view) const override { return ready; }
    void show(std::string_view placement) override;
    bool isShowing() const override { return playing; }

    int initializeCalls() const { return inits_; }
    int shows() const { return shows_; }

private:
    int inits_ = 0, shows_ = 0;
};

}  // namespace kelm

/*
 * Stands in for an ad network by counting calls and recording requests. With autoLoad set, a load
 * is delivered inside the load call itself; otherwise the ad waits in a pending list until a
 * complete or fail call reports its outcome. A shown interstitial is remembered until
 * closeInterstitial() reports it closed.
 */
#include "platform/ads/test_ad_provider.h"

namespace kelm {

void TestAdProvider::loadBanner(const std::shared_ptr<BannerView>& banner, const AdRequest& r) {
    ++bannerLoads_;
    requests_.push_back(r);
    if (autoLoad)
        banner->deliverLoaded();
    else
        pendingBanners_.push_back(banner);
}

void TestAdProvider::bannerChanged(const std::shared_ptr<BannerView>&) {}

void TestAdProvider::loadInterstitial(const std::shared_ptr<InterstitialAd>& ad,
                                      const AdRequest& r) {
    ++interstitialLoads_;
    requests_.push_back(r);
    if (autoLoad)
        ad->deliverLoaded();
    else
        pendingInterstitials_.push_back(ad);
}

void TestAdProvider::showInterstitial(const std::shared_ptr<InterstitialAd>& ad) {
    ++interstitialShows_;
    showing_ = ad;
}

int TestAdProvider::completeBannerLoads() {
    // The list is moved out before delivery, so a load requested from inside a callback lands in
    // the emptied member and waits for the next call. Ads are held weakly: one whose owner has let
    // go is skipped and not counted.
    auto pending = std::move(pendingBanners_);
    pendingBanners_.clear();
    int n = 0;
    for (auto& w : pending)
        if (auto b = w.lock()) {
            b->deliverLoaded();
            ++n;
        }
    return n;
}

int TestAdProvider::completeInterstitialLoads() {
    auto pending = std::move(pendingInterstitials_);
    pendingInterstitials_.clear();
    int n = 0;
    for (auto& w : pending)
        if (auto a = w.lock(); a && !a->isDestroyed()) {
            a->deliverLoaded();
            ++n;
        }
    return n;
}

int TestAdProvider::failInterstitialLoads(const std::string& why) {
    auto pending = std::move(pendingInterstitials_);
    pendingInterstitials_.clear();
    int n = 0;
    for (auto& w : pending)
        if (auto a = w.lock(); a && !a->isDestroyed()) {
            a->deliverFailed(why);
            ++n;
        }
    return n;
}

bool TestAdProvider::closeInterstitial() {
    auto ad = showing_.lock();
    // Cleared before delivery, so an interstitial shown from within the close callback stays
    // remembered.
    showing_.reset();
    if (!ad || !ad->isShowing()) return false;
    ad->deliverClosed();
    return true;
}

void TestVideoProvider::initialize(const std::string&, bool) {
    ++inits_;
}

void TestVideoProvider::show(std::string_view) {
    ++shows_;
    playing = true;
    if (consumeOnShow) ready = false;
}

}  // namespace kelm

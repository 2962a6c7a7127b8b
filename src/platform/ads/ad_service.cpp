/*
 * Holds the game's advert handles and passes their calls to the provider that was installed when
 * each was created. A load goes from handle to provider, and the answer returns through
 * deliverLoaded or deliverFailed, which raise the matching event. AdSystem, added to the current
 * world on demand, gives the installed provider and the video provider their frame update, which
 * timed answers depend on.
 */
#include "platform/ads/ad_service.h"

#include "platform/ads/house_ads.h"
#include "platform/app/log.h"

namespace kelm {

namespace {
std::shared_ptr<AdProvider>& installed() {
    static std::shared_ptr<AdProvider> p;
    return p;
}
}  // namespace

// Runs the handlers in the order they were added; one that throws a std::exception is logged and
// the rest still run. A handler that calls clear() affects later events only, since the loop walks
// a copy.
void AdEvent::invoke(void* sender, const AdEventArgs& args) const {
    auto hs = handlers_;  // a handler may add handlers
    for (auto& h : hs) {
        try {
            h(sender, args);
        } catch (const std::exception& e) {
            log::error(std::string("advert event handler failed: ") + e.what());
        }
    }
}

std::shared_ptr<AdProvider> AdService::setProvider(std::shared_ptr<AdProvider> p) {
    auto old = installed();
    installed() = std::move(p);
    return old;
}

std::shared_ptr<AdProvider> AdService::provider() {
    // After setProvider(nullptr) the slot is empty, and the default is built here at the next
    // request.
    if (!installed()) installed() = std::make_shared<HouseAdProvider>();
    return installed();
}

void AdService::attachToWorld() {
    if (World* w = World::currentOrNull()) w->system<AdSystem>();
}

void updateVideoProvider(World& w, float unscaledDt);  // video_ad_service.cpp

void AdSystem::onAdvance(World& w, float) {
    // Reads the slot directly, so a frame by itself does not create the default provider.
    if (auto& p = installed()) p->update(w, w.time().unscaledDeltaTime);
    updateVideoProvider(w, w.time().unscaledDeltaTime);
}

// ---- BannerView ----

std::shared_ptr<BannerView> BannerView::create(std::string adUnitId, AdSize size,
                                               AdPosition position) {
    std::shared_ptr<BannerView> b(new BannerView());
    b->adUnitId_ = std::move(adUnitId);
    b->size_ = size;
    b->position_ = position;
    // Weak, so the handle does not keep itself alive yet can pass the provider a shared pointer.
    b->self_ = b;
    b->provider_ = AdService::provider();
    AdService::attachToWorld();
    return b;
}

BannerView::~BannerView() = default;

void BannerView::loadAd(const AdRequest& request) {
    if (destroyed_) return;
    ++loads_;
    lastRequest_ = request;
    // The current world may have changed since create(), and a new one may have no AdSystem yet.
    AdService::attachToWorld();
    if (auto self = self_.lock()) provider_->loadBanner(self, request);
}

void BannerView::show() {
    if (destroyed_ || shown_) return;
    shown_ = true;
    if (auto self = self_.lock()) provider_->bannerChanged(self);
}

void BannerView::hide() {
    if (destroyed_ || !shown_) return;
    shown_ = false;
    if (auto self = self_.lock()) provider_->bannerChanged(self);
}

void BannerView::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    onAdLoaded.clear();
    onAdFailedToLoad.clear();
    if (auto self = self_.lock()) provider_->bannerChanged(self);
}

void BannerView::deliverLoaded() {
    if (destroyed_) return;
    // Set before the provider is told, because isOnScreen() must already be true when it decides
    // what to draw.
    loaded_ = true;
    if (auto self = self_.lock()) provider_->bannerChanged(self);
    onAdLoaded.invoke(this, {});
}

void BannerView::deliverFailed(const std::string& why) {
    if (destroyed_) return;
    onAdFailedToLoad.invoke(this, {why});
}

// ---- InterstitialAd ----

std::shared_ptr<InterstitialAd> InterstitialAd::create(std::string adUnitId) {
    std::shared_ptr<InterstitialAd> a(new InterstitialAd());
    a->adUnitId_ = std::move(adUnitId);
    a->self_ = a;
    a->provider_ = AdService::provider();
    AdService::attachToWorld();
    return a;
}

InterstitialAd::~InterstitialAd() = default;

void InterstitialAd::loadAd(const AdRequest& request) {
    if (destroyed_) return;
    lastRequest_ = request;
    AdService::attachToWorld();
    if (auto self = self_.lock()) provider_->loadInterstitial(self, request);
}

void InterstitialAd::show() {
    if (destroyed_ || !loaded_ || showing_) return;
    loaded_ = false;  // shown once
    showing_ = true;
    ++shown_;
    onAdOpening.invoke(this, {});
    if (auto self = self_.lock()) provider_->showInterstitial(self);
}

void InterstitialAd::destroy() {
    if (destroyed_) return;
    destroyed_ = true;
    loaded_ = false;
    onAdLoaded.clear();
    onAdFailedToLoad.clear();
    onAdOpening.clear();
    onAdClosed.clear();
    provider_->interstitialDestroyed(*this);
}

void InterstitialAd::deliverLoaded() {
    // An answer arriving while the advert is up is dropped, so loaded_ and showing_ are never both
    // true.
    if (destroyed_ || showing_) return;
    loaded_ = true;
    onAdLoaded.invoke(this, {});
}

void InterstitialAd::deliverFailed(const std::string& why) {
    if (destroyed_) return;
    onAdFailedToLoad.invoke(this, {why});
}

void InterstitialAd::deliverClosed() {
    if (destroyed_ || !showing_) return;
    // Cleared before the event, so a handler can load the next advert and have even an immediate
    // answer accepted.
    showing_ = false;
    onAdClosed.invoke(this, {});
}

}  // namespace kelm

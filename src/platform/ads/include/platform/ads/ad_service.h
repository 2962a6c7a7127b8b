// The banner and interstitial advertising service.
//
// The game holds handles: a BannerView (a strip at the top or bottom of the screen) and an
// InterstitialAd (a full-screen advert the player closes). It loads them with an AdRequest,
// shows and hides them, and learns about them through events: loaded, failed to load and (for
// interstitials) closed. Where the adverts come from is the installed AdProvider's business:
//
//   HouseAdProvider (house_ads.h)  the default: our own adverts for Kelm and its levels, drawn
//                                  with the widget module on top of every canvas
//   TestAdProvider (test_ad_provider.h)  tests decide when loads finish and when the player
//                                  closes an interstitial
//
// Events are delivered on the main thread, from inside the provider's calls or from its frame
// update (AdSystem, below); handlers may call back into the service. A destroyed handle gets no
// more events and ignores every call.
//
// What the service cannot do: no targeting beyond the two request attributes, no rewarded
// adverts, no revenue reporting, and a handle belongs to the provider that was installed when it
// was created (switching providers orphans older handles: they stay unloaded).
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/world.h"

namespace kelm {

enum class AdGender { Unknown, Male, Female };

// What the game tells the service about the audience of one load.
struct AdRequest {
    AdGender gender = AdGender::Unknown;
    // Unset: not stated. true/false: the request is (not) for child-directed treatment.
    std::optional<bool> tagForChildDirectedTreatment;

    class Builder;
    bool operator==(const AdRequest&) const = default;
};

class AdRequest::Builder {
public:
    Builder& setGender(AdGender g) {
        r_.gender = g;
        return *this;
    }
    Builder& tagForChildDirectedTreatment(bool on) {
        r_.tagForChildDirectedTreatment = on;
        return *this;
    }
    AdRequest build() const { return r_; }

private:
    AdRequest r_;
};

enum class AdPosition { Top, Bottom };

// Size in screen pixels at the 1280 x 720 reference.
struct AdSize {
    int width = 320, height = 50;
    static constexpr AdSize banner() { return {320, 50}; }
    static constexpr AdSize smartBanner() { return {0, 56}; }  // the full screen width
    bool operator==(const AdSize&) const = default;
};

struct AdEventArgs {
    std::string message;  // why a load failed; empty otherwise
};

// Handlers get the handle that raised the event as `sender`.
class AdEvent {
public:
    using Handler = std::function<void(void* sender, const AdEventArgs& args)>;
    void add(Handler h) { handlers_.push_back(std::move(h)); }
    AdEvent& operator+=(Handler h) {
        add(std::move(h));
        return *this;
    }
    void clear() { handlers_.clear(); }
    size_t size() const { return handlers_.size(); }
    void invoke(void* sender, const AdEventArgs& args) const;

private:
    std::vector<Handler> handlers_;
};

class AdProvider;

class BannerView {
public:
    // A banner for `adUnitId`; nothing is fetched until loadAd.
    static std::shared_ptr<BannerView> create(std::string adUnitId, AdSize size,
                                              AdPosition position);
    ~BannerView();

    const std::string& adUnitId() const { return adUnitId_; }
    AdSize size() const { return size_; }
    AdPosition position() const { return position_; }

    // Fetches an advert; onAdLoaded or onAdFailedToLoad follows. A banner is shown from its
    // creation (as mobile services do) until hide(); it is on screen only while it holds an
    // advert.
    void loadAd(const AdRequest& request);
    void show();
    void hide();
    void destroy();

    bool isLoaded() const { return loaded_; }
    bool isShown() const { return shown_ && !destroyed_; }
    bool isOnScreen() const { return isShown() && loaded_; }
    bool isDestroyed() const { return destroyed_; }
    int loadRequests() const { return loads_; }
    const std::optional<AdRequest>& lastRequest() const { return lastRequest_; }

    AdEvent onAdLoaded;
    AdEvent onAdFailedToLoad;

    // ---- provider side ----
    void deliverLoaded();
    void deliverFailed(const std::string& why);

private:
    BannerView() = default;
    std::string adUnitId_;
    AdSize size_;
    AdPosition position_ = AdPosition::Top;
    std::weak_ptr<BannerView> self_;
    std::shared_ptr<AdProvider> provider_;
    std::optional<AdRequest> lastRequest_;
    bool loaded_ = false;
    bool shown_ = true;
    bool destroyed_ = false;
    int loads_ = 0;
};

class InterstitialAd {
public:
    static std::shared_ptr<InterstitialAd> create(std::string adUnitId);
    ~InterstitialAd();

    const std::string& adUnitId() const { return adUnitId_; }

    void loadAd(const AdRequest& request);
    // Loaded and not yet shown. An interstitial is shown once; load a fresh one afterwards.
    bool isLoaded() const { return loaded_ && !destroyed_; }
    // Shows it full screen if loaded (otherwise nothing happens); onAdClosed follows when the
    // player closes it.
    void show();
    void destroy();

    bool isShowing() const { return showing_; }
    bool isDestroyed() const { return destroyed_; }
    int timesShown() const { return shown_; }
    const std::optional<AdRequest>& lastRequest() const { return lastRequest_; }

    AdEvent onAdLoaded;
    AdEvent onAdFailedToLoad;
    AdEvent onAdOpening;
    AdEvent onAdClosed;

    // ---- provider side ----
    void deliverLoaded();
    void deliverFailed(const std::string& why);
    void deliverClosed();

private:
    InterstitialAd() = default;
    std::string adUnitId_;
    std::weak_ptr<InterstitialAd> self_;
    std::shared_ptr<AdProvider> provider_;
    std::optional<AdRequest> lastRequest_;
    bool loaded_ = false;
    bool showing_ = false;
    bool destroyed_ = false;
    int shown_ = 0;
};

// Where adverts come from. Calls arrive on the main thread; answers (deliver*) may come at once
// or in a later frame through update().
class AdProvider {
public:
    virtual ~AdProvider() = default;
    virtual void loadBanner(const std::shared_ptr<BannerView>& banner, const AdRequest& r) = 0;
    // The banner's on-screen state changed (shown/hidden, loaded, destroyed).
    virtual void bannerChanged(const std::shared_ptr<BannerView>& banner) = 0;
    virtual void loadInterstitial(const std::shared_ptr<InterstitialAd>& ad,
                                  const AdRequest& r) = 0;
    virtual void showInterstitial(const std::shared_ptr<InterstitialAd>& ad) = 0;
    virtual void interstitialDestroyed(InterstitialAd&) {}
    // Once per frame in the current world (engine-advance phase), with unscaled seconds.
    virtual void update(World&, float) {}
};

class AdService {
public:
    // Installs the provider for handles created from now on; nullptr restores the default
    // (a HouseAdProvider). Returns the old one.
    static std::shared_ptr<AdProvider> setProvider(std::shared_ptr<AdProvider> p);
    static std::shared_ptr<AdProvider> provider();
    // Makes sure the current world drives the provider's update every frame.
    static void attachToWorld();
};

// Drives the advert providers once per frame. Created on demand by the services.
class AdSystem : public WorldSystem {
public:
    void onAdvance(World& w, float dt) override;
};

}  // namespace kelm

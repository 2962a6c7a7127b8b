/*
 * Keeps one process-wide video ad state and forwards calls to the current provider, creating a
 * house provider when none is set. initialize() has to take effect before isReady() can be true,
 * and show() does nothing unless isReady() holds.
 */
#include "platform/ads/video_ad_service.h"

#include "platform/ads/ad_service.h"
#include "platform/ads/house_ads.h"

namespace kelm {

namespace {
struct State {
    std::shared_ptr<VideoAdProvider> provider;
    bool initialized = false;
    std::string gameId;
    bool testMode = false;
    int shows = 0;
};
State& state() {
    static State s;
    return s;
}
}  // namespace

std::shared_ptr<VideoAdProvider> VideoAdService::provider() {
    State& s = state();
    if (!s.provider) s.provider = std::make_shared<HouseVideoProvider>();
    return s.provider;
}

std::shared_ptr<VideoAdProvider> VideoAdService::setProvider(std::shared_ptr<VideoAdProvider> p) {
    State& s = state();
    auto old = s.provider;
    // Resets everything, not just the provider: the new one starts uninitialized with a show count
    // of 0, so initialize() must be called again before show() has any effect.
    s = State{};
    s.provider = std::move(p);
    return old;
}

bool VideoAdService::isSupported() {
    return provider()->isSupported();
}

bool VideoAdService::isInitialized() {
    return state().initialized;
}

void VideoAdService::initialize(const std::string& gameId, bool testMode) {
    State& s = state();
    if (s.initialized || !isSupported()) return;
    // Set before the provider is called, so a nested or repeated initialize() returns at once and
    // the first game id and test mode stay.
    s.initialized = true;
    s.gameId = gameId;
    s.testMode = testMode;
    AdService::attachToWorld();
    provider()->initialize(gameId, testMode);
}

bool VideoAdService::isReady(std::string_view placement) {
    return state().initialized && provider()->isReady(placement);
}

void VideoAdService::show(std::string_view placement) {
    if (!isReady(placement)) return;
    ++state().shows;
    AdService::attachToWorld();
    provider()->show(placement);
}

const std::string& VideoAdService::gameId() {
    return state().gameId;
}
bool VideoAdService::testMode() {
    return state().testMode;
}
bool VideoAdService::isShowing() {
    return provider()->isShowing();
}

int VideoAdService::showCount() {
    return state().shows;
}

// The video provider's update rides on the advert system's frame hook.
void updateVideoProvider(World& w, float unscaledDt) {
    // Reads the stored pointer instead of calling provider(), so a frame update alone does not
    // create the house provider.
    if (auto& p = state().provider) p->update(w, unscaledDt);
}

}  // namespace kelm

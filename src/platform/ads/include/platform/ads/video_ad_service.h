// The video advertising service: short full-screen videos, one per show, from placements.
//
// The service is started once per run with a game identifier and a test-mode flag
// (initialize); the first call wins, later ones are ignored. Whether an advert is ready depends
// on the provider:
//
//   HouseVideoProvider (house_ads.h)  the default: a short video of our own (a full-screen card
//                                     with a countdown), ready about a second after start and
//                                     again after each show
//   TestVideoProvider (test_ad_provider.h)  tests set readiness and count shows
//
// A placement is a name; the empty name is the default placement. Main thread only.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace kelm {

class World;

class VideoAdProvider {
public:
    virtual ~VideoAdProvider() = default;
    virtual bool isSupported() const = 0;
    virtual void initialize(const std::string& gameId, bool testMode) = 0;
    virtual bool isReady(std::string_view placement) const = 0;
    virtual void show(std::string_view placement) = 0;
    // Whether a video covers the screen now.
    virtual bool isShowing() const { return false; }
    // Once per frame in the current world (engine-advance phase), with unscaled seconds.
    virtual void update(World&, float) {}
};

class VideoAdService {
public:
    static constexpr std::string_view kDefaultPlacement = "";

    static bool isSupported();
    static bool isInitialized();
    // Starts the service (if supported and not yet started).
    static void initialize(const std::string& gameId, bool testMode);
    static bool isReady(std::string_view placement = kDefaultPlacement);
    // Shows an advert if one is ready (otherwise nothing happens).
    static void show(std::string_view placement = kDefaultPlacement);
    // A video covers the screen (shown and not yet over).
    static bool isShowing();

    // What initialize was given (empty before).
    static const std::string& gameId();
    static bool testMode();
    static int showCount();

    // Installs a provider and forgets the initialisation (tests, start-up); nullptr restores
    // the default HouseVideoProvider.
    static std::shared_ptr<VideoAdProvider> setProvider(std::shared_ptr<VideoAdProvider> p);
    static std::shared_ptr<VideoAdProvider> provider();
};

}  // namespace kelm

// The advert owner: one instance for the whole run holds the banner and the interstitial, and
// the static operations that every screen calls at fixed points of the game's flow.
//
// ShowVideoAd and InsterstitialGoster do the same thing: a ready video advert is shown at once;
// otherwise the owner makes sure an interstitial exists and (re)starts its one interstitial
// sequence, which waits for the interstitial to load, then 0.5 s of scaled game time, then
// shows it. A request made while the game is frozen (time scale 0) therefore shows only after
// the game runs again, typically shortly after the next scene has started.
//
// The instance's scene object survives scene loads; a later scene's copy destroys its own
// object. Identifiers and the test-mode flag default to the deployment settings
// (settings.json); the content may override them.
#pragma once

#include <memory>
#include <string>

#include "platform/ads/ad_service.h"
#include "platform/core/component.h"
#include "platform/core/object.h"

namespace kelm {

class ReklamScript : public Behaviour {
public:
    static void describe(TypeBuilder<ReklamScript>& t);  // its content fields and methods
    // Designer fields.
    std::string androidGameId;
    bool testModeVideoAds = false;
    static inline Ref<ReklamScript> instance;
    std::string bannerID;
    std::string interstitialID;
    // Set by code.
    std::shared_ptr<BannerView> bannerReklam;
    std::shared_ptr<InterstitialAd> interstitialReklam;

    ReklamScript();
    // A copy (a template instance) takes the designer fields, not the advert handles.
    ReklamScript(const ReklamScript& o);

    void awake() override;
    void start() override;
    void onDestroy() override;

    static void BannerGoster();
    static void BannerGizle();
    static void ShowVideoAd();
    static void InsterstitialGoster();

    void BannerReklamAl();
    void InterstitialReklamAl();
    void BannerReklam_AdLoaded(void* sender, const AdEventArgs& args);
    void InterstitialDelegate(void* sender, const AdEventArgs& args);
    Routine InsterstitialSequence();

    // Whether an interstitial or a video advert covers the screen now.
    static bool advertCovering();

    // Whether an interstitial sequence is waiting (tests, summary).
    bool sequencePending() const { return static_cast<bool>(sequence_); }

private:
    RoutineHandle sequence_;
};

}  // namespace kelm

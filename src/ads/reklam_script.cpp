/*
 * Keeps one advert owner alive across scenes and routes the static show and hide calls to it. The
 * first instance to wake claims the shared reference, and its start brings up the video service,
 * the banner and the interstitial. Advert events come back through callbacks that hold a checked
 * reference to the owner. A closed interstitial is replaced by a freshly loading one, so the
 * sequence always works on whatever the member holds at that moment.
 */
#include "ads/reklam_script.h"

#include "platform/ads/deployment_settings.h"
#include "platform/ads/video_ad_service.h"
#include "platform/app/log.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {

ReklamScript::ReklamScript()
    : androidGameId(DeploymentSettings::current().videoGameId),
      testModeVideoAds(DeploymentSettings::current().testModeVideoAds),
      bannerID(DeploymentSettings::current().bannerId),
      interstitialID(DeploymentSettings::current().interstitialId) {}

ReklamScript::ReklamScript(const ReklamScript& o)
    : Behaviour(o),
      androidGameId(o.androidGameId),
      testModeVideoAds(o.testModeVideoAds),
      bannerID(o.bannerID),
      interstitialID(o.interstitialID) {}

void ReklamScript::awake() {
    if (!instance) {
        instance = this;
        world().dontDestroyOnLoad(&gameObject());
    } else if (instance.get() != this) {
        world().destroy(&gameObject());
    }
}

void ReklamScript::start() {
    // A duplicate marked for destruction in awake must not create adverts of its own if its start
    // still runs.
    if (instance.get() != this) return;
    if (VideoAdService::isSupported() && !VideoAdService::isInitialized())
        VideoAdService::initialize(androidGameId, testModeVideoAds);
    BannerReklamAl();
    BannerGoster();
    InterstitialReklamAl();
}

void ReklamScript::onDestroy() {
    // The handles go with their owner; a pending sequence ends with the object anyway.
    if (bannerReklam) bannerReklam->destroy();
    if (interstitialReklam) interstitialReklam->destroy();
    bannerReklam.reset();
    interstitialReklam.reset();
    // Only the registered owner clears the reference; a duplicate being destroyed leaves the
    // surviving owner in place.
    if (instance.get() == this) instance.reset();
}

void ReklamScript::BannerGoster() {
    ReklamScript* i = instance.get();
    if (!i) return;
    if (!i->bannerReklam) i->BannerReklamAl();
    i->bannerReklam->show();
}

void ReklamScript::BannerGizle() {
    ReklamScript* i = instance.get();
    if (i && i->bannerReklam) i->bannerReklam->hide();
}

void ReklamScript::ShowVideoAd() {
    // A ready video is shown before the owner is looked up, so this path works even without an
    // instance.
    if (VideoAdService::isReady(VideoAdService::kDefaultPlacement)) {
        VideoAdService::show(VideoAdService::kDefaultPlacement);
        return;
    }
    ReklamScript* i = instance.get();
    if (!i) return;
    if (!i->interstitialReklam) i->InterstitialReklamAl();
    // Stopping the earlier sequence keeps at most one waiting. A second request 0.3 s into the 0.5
    // s wait starts that wait over, and one advert shows instead of two.
    if (i->sequence_) i->stopRoutine(i->sequence_);
    i->sequence_ = i->startRoutine("InsterstitialSequence", i->InsterstitialSequence());
    log::info("Ads not ready for default placement");
}

bool ReklamScript::advertCovering() {
    if (VideoAdService::isShowing()) return true;
    ReklamScript* i = instance.get();
    return i && i->interstitialReklam && i->interstitialReklam->isShowing();
}

void ReklamScript::InsterstitialGoster() {
    ShowVideoAd();
}

void ReklamScript::BannerReklamAl() {
    bannerReklam = BannerView::create(bannerID, AdSize::banner(), AdPosition::Top);
    // The callback captures a reference that is checked on use, not a bare pointer, so an event
    // arriving after the owner is destroyed does nothing.
    Ref<ReklamScript> self = this;
    bannerReklam->onAdLoaded += [self](void* sender, const AdEventArgs& args) {
        if (ReklamScript* s = self.get()) s->BannerReklam_AdLoaded(sender, args);
    };
    AdRequest request =
        AdRequest::Builder().setGender(AdGender::Male).tagForChildDirectedTreatment(false).build();
    bannerReklam->loadAd(request);
}

void ReklamScript::InterstitialReklamAl() {
    // The old advert is released before its handle is overwritten.
    if (interstitialReklam) interstitialReklam->destroy();
    interstitialReklam = InterstitialAd::create(interstitialID);
    Ref<ReklamScript> self = this;
    interstitialReklam->onAdClosed += [self](void* sender, const AdEventArgs& args) {
        if (ReklamScript* s = self.get()) s->InterstitialDelegate(sender, args);
    };
    interstitialReklam->loadAd(AdRequest::Builder().build());
}

void ReklamScript::BannerReklam_AdLoaded(void*, const AdEventArgs&) {
    BannerGoster();
}

void ReklamScript::InterstitialDelegate(void*, const AdEventArgs&) {
    // Closing one interstitial at once starts loading the next, so a later request may find it
    // already loaded.
    InterstitialReklamAl();
}

// The loop reads the member again each frame, so it tolerates a missing advert and follows a
// replacement made while it waits.
Routine ReklamScript::InsterstitialSequence() {
    while (!interstitialReklam || !interstitialReklam->isLoaded()) co_await NextFrame{};
    co_await Wait(0.5);
    // Cleared before showing, so sequencePending turns false and a later request does not try to
    // stop a sequence that has done its waiting.
    sequence_ = {};
    if (interstitialReklam) interstitialReklam->show();
}

void ReklamScript::describe(TypeBuilder<ReklamScript>& t) {
    t.field("androidGameId", &ReklamScript::androidGameId)
        .field("testModeVideoAds", &ReklamScript::testModeVideoAds)
        .field("bannerID", &ReklamScript::bannerID)
        .field("interstitialID", &ReklamScript::interstitialID)
        .staticField("instance", &ReklamScript::instance)
        .method("BannerReklamAl", &ReklamScript::BannerReklamAl)
        .method("InterstitialReklamAl", &ReklamScript::InterstitialReklamAl);
}

}  // namespace kelm

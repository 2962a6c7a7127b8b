/*
 * Plays the part of an advert network by drawing short promos over the game. Banner and
 * interstitial loads wait in a timed queue; update() delivers those that come due, and the handles
 * then call back to have the strip or the card drawn. The video provider runs on two countdowns
 * instead, one until a video is ready and one while it plays. What is drawn belongs to the current
 * world and can vanish with it, so both update methods check each frame whether their objects
 * still exist.
 */
#include "platform/ads/house_ads.h"

#include <cmath>

#include "platform/ads/deployment_settings.h"
#include "platform/ads/overlay_widgets.h"
#include "platform/core/world.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"
#include "platform/ui/ui_style.h"

namespace kelm {

using overlay::Place;

namespace {

// A castle of our own: grey walls, towers with blue roofs and a red flag, on a 64 x 48 box.
const char* kCastleSprite = R"({
  "box": [64, 48],
  "shapes": [
    {"rect": [8, 4, 48, 22], "fill": "#8a8f98", "stroke": "#4a4e55", "width": 1.5},
    {"rect": [4, 4, 12, 30], "fill": "#9aa0aa", "stroke": "#4a4e55", "width": 1.5},
    {"rect": [48, 4, 12, 30], "fill": "#9aa0aa", "stroke": "#4a4e55", "width": 1.5},
    {"polygon": [[2, 34], [10, 46], [18, 34]], "fill": "#3466d8"},
    {"polygon": [[46, 34], [54, 46], [62, 34]], "fill": "#3466d8"},
    {"rect": [26, 4, 12, 14], "radius": 5, "fill": "#6b4a2a"},
    {"polyline": [[32, 26], [32, 40]], "stroke": "#4a4e55", "width": 1.5},
    {"polygon": [[32, 40], [42, 37], [32, 34]], "fill": "#d23a3a"}
  ]
})";

// Alpha 0.82 leaves the game faintly visible around the interstitial's card.
const Color kBackdrop{0.02f, 0.03f, 0.05f, 0.82f};
const Color kTagColor{0.83f, 0.69f, 0.22f, 1};
// Opaque: the screen behind must not show through the text.
const Color kCard{0.07f, 0.08f, 0.11f, 1};

World* currentWorld() {
    return World::currentOrNull();
}

}  // namespace

namespace {
// A function-local static is built on first use, so a source can be set even during static
// initialisation.
std::function<std::vector<HousePromo>()>& promoSource() {
    static std::function<std::vector<HousePromo>()> s;
    return s;
}
}  // namespace

void setHousePromoSource(std::function<std::vector<HousePromo>()> source) {
    promoSource() = std::move(source);
}

// Never returns an empty list: an unset source, or one that yields nothing, falls back to the
// built-in promos. The callers rely on this, as they take a remainder by the list's size.
std::vector<HousePromo> housePromos() {
    if (promoSource()) {
        std::vector<HousePromo> p = promoSource()();
        if (!p.empty()) return p;
    }
    return {
        {"KELM", "Seventeen castles stand between you and the crown. Take them all.", "", {}},
        {"Unit shop", "Earn gems in battle and unlock wizards who raise skeletons.", "", {}},
        {"Play online", "One against one, castle against castle. Find a rival now.", "", {}},
    };
}

// ---- banner and interstitial ----

void HouseAdProvider::loadBanner(const std::shared_ptr<BannerView>& banner, const AdRequest&) {
    // The entry does not own the handle. If the game drops the handle before the time is up, the
    // load ends without an event.
    pending_.push_back({banner, {}, kBannerLoadSeconds});
}

void HouseAdProvider::bannerChanged(const std::shared_ptr<BannerView>& banner) {
    // There is a single strip, and the banner that reported last decides whether it shows. Hidden
    // and destroyed banners report too, which is how the strip gets taken down.
    shownBanner_ = banner;
    syncBanner();
}

void HouseAdProvider::loadInterstitial(const std::shared_ptr<InterstitialAd>& ad,
                                       const AdRequest&) {
    pending_.push_back({{}, ad, kInterstitialLoadSeconds});
}

void HouseAdProvider::syncBanner() {
    auto b = shownBanner_.lock();
    bool want = b && b->isOnScreen();
    World* w = currentWorld();
    if (!want || !w) {
        // The strip is only deactivated, so showing the banner again reuses it with the same
        // promo.
        if (SceneObject* o = banner_.get()) o->setActive(false);
        return;
    }
    if (!banner_) {
        const std::vector<HousePromo> promos = housePromos();
        // The counter moves on with each strip built and wraps round: at 4 with three promos it
        // picks index 1. The reference points into promos, which must outlive it.
        const HousePromo& p = promos[static_cast<size_t>(promo_++) % promos.size()];
        SceneObject* root = overlay::canvas(*w, "House banner", kSortOrder);
        // The strip sits 8 units inside the top edge; a Bottom banner gets the same numbers
        // mirrored, 1 to 0 and -8 to 8.
        Place strip{{0.5f, 1}, {0.5f, 1}, {0, -8}, {760, 64}, {0.5f, 1}};
        if (b->position() == AdPosition::Bottom)
            strip = {{0.5f, 0}, {0.5f, 0}, {0, 8}, {760, 64}, {0.5f, 0}};
        Image* bg = overlay::panel(root, "Banner", strip, uistyle::kPanel, 10, true);
        SceneObject* s = &bg->gameObject();
        overlay::picture(s, "Castle", {{0, 0.5f}, {0, 0.5f}, {44, 0}, {60, 46}}, "house_ad_castle",
                         kCastleSprite);
        overlay::label(s, "Title", {{0, 0}, {0, 1}, {150, 0}, {150, 0}}, p.title, 24, true,
                       TextAnchor::MiddleLeft, uistyle::kGold);
        overlay::label(s, "Line", {{0, 0}, {1, 1}, {90, 0}, {-260, 0}}, p.line, 18, false,
                       TextAnchor::MiddleLeft);
        // Shown as an advert, always: the player must be able to tell it from the game.
        overlay::label(s, "Ad tag", {{1, 1}, {1, 1}, {-8, -6}, {40, 18}, {1, 1}}, "Ad", 14, true,
                       TextAnchor::UpperRight, kTagColor);
        banner_ = root;
    }
    banner_->setActive(true);
}

void HouseAdProvider::showInterstitial(const std::shared_ptr<InterstitialAd>& ad) {
    // Recorded before the world check: with no world no card is built, and the next update() then
    // reports the advert closed instead of leaving it showing for good.
    showing_ = ad;
    World* w = currentWorld();
    if (!w) return;
    if (SceneObject* old = interstitial_.get()) w->destroyImmediate(old);
    const std::vector<HousePromo> promos = housePromos();
    const HousePromo& p = promos[static_cast<size_t>(cardPromo_++) % promos.size()];
    // The banner uses kSortOrder, this card 10 more and the video 20 more, so they stack in that
    // order.
    SceneObject* root = overlay::canvas(*w, "House interstitial", kSortOrder + 10);
    // The backdrop takes every click, so nothing behind the advert reacts to one.
    Image* dim = overlay::panel(root, "Backdrop", Place::fill(), kBackdrop, 0, false);
    Image* card =
        overlay::panel(&dim->gameObject(), "Card", Place::centre({820, 480}), kCard, 18, true);
    SceneObject* c = &card->gameObject();
    overlay::label(c, "Ad tag", {{0, 1}, {0, 1}, {18, -14}, {200, 22}, {0, 1}}, "Advert", 16, true,
                   TextAnchor::UpperLeft, kTagColor);
    overlay::picture(c, "Castle", {{0.5f, 1}, {0.5f, 1}, {0, -40}, {200, 150}, {0.5f, 1}},
                     "house_ad_castle", kCastleSprite);
    overlay::label(c, "Title", {{0, 1}, {1, 1}, {0, -230}, {-60, 60}}, p.title, 46, true,
                   TextAnchor::MiddleCenter, uistyle::kGold);
    overlay::label(c, "Line", {{0, 1}, {1, 1}, {0, -300}, {-100, 70}}, p.line, 24);
    // The action button needs both a caption and a handler; the built-in promos have neither and
    // get only Close.
    const bool act = !p.action.empty() && p.onAction;
    if (act) {
        // The action runs once the advert is closed: it may change the scene.
        overlay::button(
            c, "Advert action", {{0.5f, 0}, {0.5f, 0}, {-120, 36}, {220, 56}, {0.5f, 0}}, p.action,
            [this, run = p.onAction] {
                // Handlers of onAdClosed run inside this call, before the action. The action is
                // held as a copy because the promo list is gone by the time of the click.
                closeInterstitial();
                run();
            },
            24);
    }
    // With two buttons the centres lie at -120 and 120; at 220 wide they leave a gap of 20. Alone,
    // Close is centred.
    overlay::button(
        c, "Close advert", {{0.5f, 0}, {0.5f, 0}, {act ? 120.0f : 0.0f, 36}, {220, 56}, {0.5f, 0}},
        "Close", [this] { closeInterstitial(); }, 24);
    interstitial_ = root;
}

void HouseAdProvider::closeInterstitial() {
    if (SceneObject* o = interstitial_.get()) o->world().destroy(o);
    // Both references are cleared before deliverClosed(), because a handler may show another
    // interstitial at once and clearing them later would lose it.
    interstitial_.reset();
    if (auto ad = showing_.lock()) {
        showing_.reset();
        ad->deliverClosed();
    }
}

void HouseAdProvider::update(World&, float unscaledDt) {
    // Loads that come due are delivered after the list is updated: a handler may start another.
    std::vector<Pending> due;
    // Time is unscaled, so slowing or pausing the game does not delay a load. With 0.02 s left and
    // frames of 0.016 s, an entry falls to 0.004 and comes due on the next frame.
    for (auto it = pending_.begin(); it != pending_.end();) {
        it->remaining -= unscaledDt;
        if (it->remaining <= 0) {
            due.push_back(*it);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto& d : due) {
        // Each entry carries one kind of handle; the other is empty and locks to null.
        if (auto b = d.banner.lock()) b->deliverLoaded();
        if (auto a = d.interstitial.lock()) a->deliverLoaded();
    }
    // A banner that should be on screen in a world that has none yet (a new world).
    if (auto b = shownBanner_.lock(); b && b->isOnScreen() && !banner_) syncBanner();
    // The interstitial's world went away while it showed: the player can no longer close it.
    if (auto ad = showing_.lock(); ad && !interstitial_) {
        // Cleared first for the same reason as in closeInterstitial().
        showing_.reset();
        ad->deliverClosed();
    }
}

// ---- video ----

bool HouseVideoProvider::isSupported() const {
    // Asked afresh on each call, so a change through setCurrent() takes effect at once.
    return DeploymentSettings::current().videoAds;
}

// Starts the wait for the first video; calling it again starts that wait over. The id is not used.
void HouseVideoProvider::initialize(const std::string&, bool testMode) {
    started_ = true;
    testMode_ = testMode;
    untilReady_ = kReadySeconds;
}

// The placement name is ignored: all placements share one video and one countdown.
bool HouseVideoProvider::isReady(std::string_view) const {
    return started_ && !playing_ && untilReady_ <= 0;
}

void HouseVideoProvider::show(std::string_view) {
    World* w = currentWorld();
    // Without a world, or before a video is ready, the request is dropped and not kept for later.
    if (!w || !isReady({})) return;
    playing_ = true;
    remaining_ = kVideoSeconds;
    const std::vector<HousePromo> promos = housePromos();
    const HousePromo& p = promos[static_cast<size_t>(promo_++) % promos.size()];
    SceneObject* root = overlay::canvas(*w, "House video", HouseAdProvider::kSortOrder + 20);
    Image* dim =
        overlay::panel(root, "Backdrop", Place::fill(), {0.01f, 0.01f, 0.02f, 1}, 0, false);
    SceneObject* d = &dim->gameObject();
    overlay::label(d, "Ad tag", {{0, 1}, {0, 1}, {24, -18}, {400, 24}, {0, 1}},
                   testMode_ ? "Video advert (test)" : "Video advert", 18, true,
                   TextAnchor::UpperLeft, kTagColor);
    overlay::picture(d, "Castle", Place::centre({360, 270}, {0, 90}), "house_ad_castle",
                     kCastleSprite);
    overlay::label(d, "Title", Place::centre({1000, 70}, {0, -90}), p.title, 56, true,
                   TextAnchor::MiddleCenter, uistyle::kGold);
    overlay::label(d, "Line", Place::centre({1000, 50}, {0, -150}), p.line, 26);
    // update() finds the bar and the countdown by the names given here, so renaming one of these
    // objects would silently stop it from moving.
    Image* track = overlay::panel(d, "Progress", {{0.5f, 0}, {0.5f, 0}, {0, 90}, {700, 14}},
                                  uistyle::kPanelLight, 7, false);
    Image* fill =
        overlay::panel(&track->gameObject(), "Fill", Place::fill(), uistyle::kGold, 7, false);
    fill->type = ImageType::Filled;
    fill->fillMethod = FillMethod::Horizontal;
    fill->fillAmount = 0;
    overlay::label(d, "Countdown", {{0.5f, 0}, {0.5f, 0}, {0, 50}, {700, 30}},
                   "Your game continues in 5", 22, false, TextAnchor::MiddleCenter);
    video_ = root;
}

// Only one countdown runs at a time: the wait for the next video, or the video itself.
void HouseVideoProvider::update(World&, float unscaledDt) {
    if (!playing_) {
        if (started_ && untilReady_ > 0) untilReady_ -= unscaledDt;
        return;
    }
    remaining_ -= unscaledDt;
    SceneObject* root = video_.get();
    // Also ends the video when its world went away, as there is nothing left to draw on. Either
    // way a new wait begins before isReady() is true again.
    if (remaining_ <= 0 || !root) {
        if (root) root->world().destroy(root);
        video_.reset();
        playing_ = false;
        untilReady_ = kReadySeconds;
        return;
    }
    // The bar fills as time runs out: with a quarter of the video left it stands at 0.75.
    if (SceneObject* f = root->findChild("Backdrop/Progress/Fill"))
        if (auto* img = f->getComponent<Image>()) img->fillAmount = 1 - remaining_ / kVideoSeconds;
    // Rounding up shows 5 for 4.2 seconds left and keeps the text from reaching 0 while the video
    // is still up.
    if (SceneObject* t = root->findChild("Backdrop/Countdown"))
        if (auto* txt = t->getComponent<Text>())
            txt->text =
                "Your game continues in " + std::to_string(static_cast<int>(std::ceil(remaining_)));
}

}  // namespace kelm

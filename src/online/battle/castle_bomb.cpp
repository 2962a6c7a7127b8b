// The bomb: the charge and its bar, aiming, and the master's check of the client's bombs.
//
// The client drops its bomb by "BombRPC"; the master cannot see the client's charge, so it keeps
// a shadow of it on its copy of the client's castle: charging from that castle's Initialize on
// the master (before the client's own start) at bombLoadingSpeed, restarted at each accepted
// bomb. The call arrives a latency after the client's own restart, and that latency varies (a
// lost packet is resent a round trip or more later): restarting at the arrival would refuse an
// honest client whose previous bomb came late and whose next one comes on time. So the restart
// is the earlier of the arrival and one full charge after the previous restart — the client
// cannot have restarted before that — but no earlier than `bombLatenessAllowance` (at most four
// fifths of a charge less the slack) before the arrival, so a client that waited cannot bank
// charges. Through a lossy link a call resent three times comes seconds late, and a tighter
// allowance refused honest clients there. A bomb may still
// come up to `bombChargeSlack` seconds of charge early (frame-rate differences) and pass.
#include <algorithm>
#include <cmath>

#include "castle_internal.h"
#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "platform/core/scene_object.h"
#include "platform/physics/physics.h"
#include "platform/ui/image.h"

namespace kelm {

using castle_detail::realSeconds;
using castle_detail::refuse;

void CastleMultiplayer::PlaceBomb() {
    if (bombProgress < 1) return;
    if (GameUI* ui = gameUI.get())
        if (SceneObject* marker = ui->bombRange.get()) marker->setActive(true);
}

void CastleMultiplayer::UpdateBombRange() {
    GameUI* ui = gameUI.get();
    SceneObject* marker = ui ? ui->bombRange.get() : nullptr;
    if (!marker) return;
    const Vec3 p = MousePositionInWorld(false);
    if (p == Vec3::zero()) return;
    marker->setPosition({p.x, 75, p.z});
}

void CastleMultiplayer::ChargeBomb(float dt) {
    GameUI* ui = gameUI.get();
    Image* bar = ui ? ui->bombLoadingBar.get() : nullptr;
    const Color red{1, 0, 0, 1}, cyan{0, 1, 1, 1};
    // 1.
    if (bombProgress < 1) {
        bombProgress += dt * bombLoadingSpeed;
        if (bar && !(bar->color == red)) bar->color = red;
    } else if (!bar || !(bar->color == cyan)) {
        // 2. Full: exactly 1 from here on (also without a bar to show it).
        bombProgress = 1;
        if (bar) bar->color = cyan;
    }
    // 3.
    if (bar) bar->fillAmount = std::min(bombProgress, 1.0f);
}

// ------------------------------------------------------------------ the master's check

float CastleMultiplayer::shadowBombProgress() const {
    if (!shadowBombStarted_) return 0;
    const double elapsed = std::max(world().time().time - shadowBombStartGame_, realSeconds() - shadowBombStartReal_);
    return static_cast<float>(std::max(0.0, elapsed)) * bombLoadingSpeed;
}

std::string CastleMultiplayer::checkClientBomb(Vec3 position) {
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
        return "not a position";
    if (!shadowBombStarted_) return "battle not running";
    if (bombLoadingSpeed <= 0 || shadowBombProgress() + bombChargeSlack * bombLoadingSpeed < 1)
        return "not charged";
    // On the field: the battle ground lies under the point (a press on a unit lands a little
    // above the ground).
    static thread_local std::vector<RaycastHit> hits;
    Physics::raycastAll(Ray{position + Vec3::up() * 1.0f, Vec3{0, -1, 0}}, hits, 50.0f);
    bool ground = false;
    for (const RaycastHit& h : hits)
        if (h.tag() == "Battle ground") ground = true;
    if (!ground) return "outside the field";
    return {};
}

void CastleMultiplayer::BombRPC(Vec3 position, const NetMessageInfo&) {
    if (!master) return;
    // Sent before the result reached the client: late, not forged.
    if (battleEnded) {
        if (CastleMultiplayer* own = local()) ++own->lateClientRequests;
        return;
    }
    const std::string why = checkClientBomb(position);
    if (!why.empty()) {
        refuse(world(), "BombRPC", why);
        return;
    }
    // The next bomb needs a full charge again.
    const double period = 1.0 / bombLoadingSpeed;  // > 0: checkClientBomb refused a zero speed
    // Two bombs in a row stay at least a fifth of a charge (less the slack) apart.
    const double allowance = std::clamp(0.8 * (period - bombChargeSlack), 0.0, double(bombLatenessAllowance));
    auto restart = [&](double& start, double now) {
        start = std::clamp(start + period, now - allowance, now);
    };
    restart(shadowBombStartGame_, world().time().time);
    restart(shadowBombStartReal_, realSeconds());
    ++bombsDropped;
    SpawnBomb(position, masterClientUnit);
}

}  // namespace kelm

// Castle parts: damage and breaking, the strength tally, the castle stream and the client's
// smoothed display.
#include <cmath>
#include <optional>

#include "castle_internal.h"
#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "platform/core/scene_object.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"

namespace kelm {

using castle_detail::viewOf;

void CastleMultiplayer::AttackCastle(SceneObject* part, float damage) {
    if (!part) return;
    const float dt = world().time().deltaTime;
    for (size_t i = 0; i < castleParts.size(); ++i) {
        CastlePart& p = castleParts[i];
        if (p.castlePart.get() != part) continue;
        p.strength -= dt * damage;
        if (p.strength < 0) p.strength = 0;
        CheckCastle(static_cast<int>(i));
    }
}

void CastleMultiplayer::CheckCastle(int castlePartIndex) {
    if (castlePartIndex < 0 || castlePartIndex >= static_cast<int>(castleParts.size())) return;
    const size_t i = static_cast<size_t>(castlePartIndex);
    if (castleParts[i].strength > 0) return;
    // Once per part: every attacker of a broken part would otherwise send it every frame.
    if (partBreakSent_.size() < castleParts.size()) partBreakSent_.resize(castleParts.size(), 0);
    if (partBreakSent_[i]) return;
    partBreakSent_[i] = 1;
    if (NetViewComponent* v = viewOf(*this)) {
        if (!v->rpc("DestroyCastlePart", net::RpcTarget::All, castlePartIndex)) DestroyCastlePart(castlePartIndex);
    } else {
        DestroyCastlePart(castlePartIndex);
    }
}

void CastleMultiplayer::DestroyCastlePart(int castlePartIndex) {
    if (castlePartIndex < 0 || castlePartIndex >= static_cast<int>(castleParts.size())) return;
    CastlePart& p = castleParts[static_cast<size_t>(castlePartIndex)];
    // 1.
    if (p.destroyed) return;
    // 2.
    SceneObject* intact = p.castlePart.get();
    if (intact && p.fractured) world().instantiate(p.fractured, intact->position(), intact->rotation());
    // 3.
    p.destroyed = true;
    if (intact) world().destroy(intact);
}

float CastleMultiplayer::TotalStrength() const {
    float s = 0;
    for (auto& p : castleParts) s += p.strength;
    return s;
}

void CastleMultiplayer::CollectCastleStrengths(bool initialization) {
    // Both castles at 0 in one tally: the result is the one of the later castle in the tally,
    // decided here and ended once, so the client is sent exactly what the master shows.
    std::optional<bool> outcome;
    for (CastleMultiplayer* c : all(world())) {
        const float s = c->TotalStrength();
        if (c == this) {
            masterCastleStrength = s;
            if (initialization) masterCastleStrengthStart = s;
        } else {
            clientCastleStrength = s;
            if (initialization) clientCastleStrengthStart = s;
        }
        if (s <= 0) outcome = c != this;
    }
    if (outcome) EndBattle(*outcome);
}

void CastleMultiplayer::SerializeState(net::StateStream& s, const NetMessageInfo&) {
    const bool mine = ownedLocally();
    if (s.isWriting()) {
        if (!(mine && master)) return;
        s.sendNext(masterCastleStrength);
        s.sendNext(clientCastleStrength);
        return;
    }
    // The client's copy of the master's castle alone reads; the client's own castle stream is
    // ignored on the master.
    if (mine || master) return;
    float m = 0, c = 0;
    if (!s.receiveNext(m) || !s.receiveNext(c)) return;
    if (!std::isfinite(m) || !std::isfinite(c)) return;
    // After the end the panel shows the final values; late updates change nothing.
    if (battleEnded) return;
    if (masterCastleStrengthStart == 0) {
        masterCastleStrengthStart = masterCastleStrength = m;
        clientCastleStrengthStart = clientCastleStrength = c;
    } else {
        EstimateCastleStrength(m, c);
    }
    lastSerializeTime = static_cast<float>(world().time().time);
    lastMasterCastleStrength = m;
    lastClientCastleStrength = c;
}

void CastleMultiplayer::EstimateCastleStrength(float strengthMasterCastle, float strengthClientCastle) {
    const float now = static_cast<float>(world().time().time);
    if (lastSerializeTime == 0 || now <= lastSerializeTime) return;
    const float dt = now - lastSerializeTime;
    strengthbarSpeedMaster = (lastMasterCastleStrength - strengthMasterCastle) / dt;
    strengthbarSpeedClient = (lastClientCastleStrength - strengthClientCastle) / dt;
}

void CastleMultiplayer::UIUpdate() {
    // 1.
    if (master) {
        // May end the battle; the texts below still show the final tally.
        CollectCastleStrengths(false);
    } else {
        const float dt = world().time().deltaTime;
        masterCastleStrength -= dt * strengthbarSpeedMaster;
        clientCastleStrength -= dt * strengthbarSpeedClient;
        // The estimate runs on after updates stop; a castle never shows below 0.
        if (masterCastleStrength < 0) masterCastleStrength = 0;
        if (clientCastleStrength < 0) clientCastleStrength = 0;
    }
    GameUI* ui = gameUI.get();
    if (!ui) return;
    const float own = master ? masterCastleStrength : clientCastleStrength;
    const float other = master ? clientCastleStrength : masterCastleStrength;
    const float ownStart = master ? masterCastleStrengthStart : clientCastleStrengthStart;
    const float otherStart = master ? clientCastleStrengthStart : masterCastleStrengthStart;
    // 2.
    if (Text* t = ui->leftCastleStrengthText.get()) t->text = std::to_string(static_cast<int>(own));
    if (Text* t = ui->rightCastleStrengthText.get()) t->text = std::to_string(static_cast<int>(other));
    // 3.
    if (Image* b = ui->leftCastleStrengthBar.get()) b->fillAmount = ownStart > 0 ? own / ownStart : 0;
    if (Image* b = ui->rightCastleStrengthBar.get()) b->fillAmount = otherStart > 0 ? other / otherStart : 0;
}

}  // namespace kelm

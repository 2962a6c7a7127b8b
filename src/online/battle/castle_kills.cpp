// Unit death, kill counts, the kill feed and the bomb.
#include <algorithm>
#include <cctype>

#include "battle/target_index.h"
#include "castle_internal.h"
#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "online/battle/unit.h"
#include "platform/core/scene_object.h"
#include "platform/ui/text.h"

namespace kelm {

using castle_detail::viewOf;

namespace {
// The controller whose bomb is going off, and the tag it targets: every death during the blast
// is counted against it, so the summary shows whether a blast ever took a unit of the wrong side.
CastleMultiplayer* blastOf = nullptr;
const std::string* blastTarget = nullptr;
}  // namespace

void CastleMultiplayer::DestroyUnit(SceneObject* unit, const std::string& type, const Template& dieEffect) {
    // 1. Only the owner of the unit (the master) removes it.
    if (!unit || unit->isDestroyed()) return;
    auto* view = unit->getComponent<NetViewComponent>();
    if (!view || !view->isMine()) return;
    NetworkSystem* ns = NetworkSystem::find(world());
    if (!ns) return;
    // A unit dies once: a bomb and its own decision step in one frame make one death.
    Unit* u = unit->getComponent<Unit>();
    if (u) {
        if (u->dead()) return;
        u->markDead();
    }
    const std::string tag = unit->tag();
    if (CastleMultiplayer* own = local()) {
        own->goneUnitIds_.insert(view->id());
        if (own->battleEnded) ++(tag == clientUnit ? own->clientUnitDeathsAfterResult : own->masterUnitDeathsAfterResult);
    }
    // Not a target any more for the rest of this frame (the index must see the tag change too,
    // or it would answer differently from a scan of the tagged objects).
    unit->setTag("Untagged");
    if (auto* idx = world().findSystem<TargetIndex>()) idx->invalidate();
    // 2.
    if (dieEffect) ns->instantiate(dieEffect.name, unit->position() + Vec3::up() * 2.0f, unit->rotation());
    if (blastOf) {
        if (tag == *blastTarget) ++blastOf->bombKills;
        else ++blastOf->bombWrongSideKills;
    }
    // 3.
    UnitKilled(tag, type);
    // 4.
    ns->destroy(unit);
}

void CastleMultiplayer::UnitKilled(const std::string& tag, const std::string& type) {
    CastleMultiplayer* own = local();
    if (!own) return;
    // Once the result is decided the panels show the counts sent with it.
    if (own->battleEnded) return;
    if (tag == clientUnit) {
        own->masterKills += 1;
        own->KillNotification(type);
    } else {
        own->clientKills += 1;
        if (NetViewComponent* v = viewOf(*own)) v->rpc("ClientKillNotification", net::RpcTarget::Others, type);
    }
}

void CastleMultiplayer::KillNotification(const std::string& unitType) {
    // The feed belongs to this peer's own controller, whichever copy the line came through.
    CastleMultiplayer* own = local();
    if (own && own != this) {
        own->KillNotification(unitType);
        return;
    }
    ++killFeedShown;
    GameUI* ui = gameUI.get();
    if (!ui || !ui->killLabel) return;
    SceneObject* line = world().instantiate(ui->killLabel.get(), ui->killList.get(), false);
    if (!line) return;
    line->setActive(true);
    std::string upper = unitType;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
    if (auto* t = line->getComponentInChildren<Text>(true)) t->text = "ENEMY " + upper + " KILLED";
    // A long battle must not grow the feed without end: lines go after their lifetime, and
    // the oldest goes first when the list is full.
    if (killLineLifetime > 0) world().destroy(line, killLineLifetime);
    killLines_.emplace_back(line);
    while (!killLines_.empty() && (!killLines_.front() || killLines_.front()->isDestroyed())) killLines_.pop_front();
    while (maxKillLines >= 0 && static_cast<int>(killLines_.size()) > maxKillLines) {
        if (SceneObject* old = killLines_.front().get()) world().destroy(old);
        killLines_.pop_front();
    }
}

void CastleMultiplayer::ClientKillNotification(std::string type) { KillNotification(type); }

void CastleMultiplayer::SpawnBomb(Vec3 position, std::string targetTag) {
    NetworkSystem* ns = NetworkSystem::find(world());
    if (!ns || !master || targetTag.empty()) return;
    // 1.
    if (bombExplosion) ns->instantiate(bombExplosion.name, position, Quat::identity());
    // 2. Every unit of the tag in reach dies at once, through its own death.
    const float reach = bombRange * 0.5f;
    std::vector<SceneObject*> hit;
    for (SceneObject* o : world().findWithTag(targetTag))
        if (distance(o->position(), position) <= reach) hit.push_back(o);
    const std::string& spared = targetTag == clientUnit ? masterClientUnit : clientUnit;
    for (SceneObject* o : world().findWithTag(spared))
        if (distance(o->position(), position) <= reach) ++bombOwnInBlast;
    blastOf = this;
    blastTarget = &targetTag;
    for (SceneObject* o : hit)
        if (Unit* u = o->getComponent<Unit>(); u && !u->dead()) u->Die();
    blastOf = nullptr;
    blastTarget = nullptr;
}

void CastleMultiplayer::SpawnBombMaster(Vec3 position) {
    bombProgress = 0;
    if (GameUI* ui = gameUI.get())
        if (SceneObject* marker = ui->bombRange.get()) marker->setActive(false);
    ++bombsDropped;
    if (master) SpawnBomb(position, clientUnit);
    else if (NetViewComponent* v = viewOf(*this)) v->rpc("BombRPC", net::RpcTarget::MasterClient, position);
}

}  // namespace kelm

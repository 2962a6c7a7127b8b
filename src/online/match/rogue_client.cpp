/*
 * Plays a fixed script of forged requests against the master, driven by a clock that the caller
 * passes in every frame. Each phase returns early or sets its own latch, so the script moves
 * forward over many frames and sends each part once. Nearly everything goes out through the view
 * of the peer's own castle, which is why destroying that castle comes last. Each send is tallied
 * into the match report, to be compared with what the master refused.
 */
#include "rogue_client.h"

#include <algorithm>
#include <climits>
#include <vector>

#include "online/battle/castle_multiplayer.h"
#include "online/match/online_report.h"
#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/netbind/network_system.h"

namespace kelm {

namespace {
// Seconds on the clock t, except kFloodRate, which is requests per second.
constexpr double kStart = 2, kFloodFrom = 3, kFloodTo = 7, kFloodRate = 50, kForgeAt = 8;

NetViewComponent* viewOf(SceneObject* o) { return o ? o->getComponent<NetViewComponent>() : nullptr; }
}  // namespace

// Rearms every latch and empties the tally, so the script can run again from its first step; the
// report keeps its entry until the next note().
void RogueClient::reset() {
    step_ = 0;
    floodSent_ = 0;
    castleGone_ = false;
    earlyBomb_ = bombs_ = false;
    sent_.clear();
}

// Rewrites the whole entry from the running totals, so castleGone_ must be set before the call
// that should report it.
void RogueClient::note(const std::string& what) {
    ++sent_[what];
    OnlineReport::current()["rogue"] = {{"sent", sent_}, {"castleDestroyed", castleGone_}};
}

void RogueClient::frame(World& w, CastleMultiplayer& own, double t) {
    NetViewComponent* mine = viewOf(&own.gameObject());
    if (!mine || t < kStart) return;
    // The half is read from the castle's position: a castle at x -30 gives side -1, so ownPoint is
    // at x -15 and the wrong-half point at x 15.
    const float side = own.gameObject().position().x < 0 ? -1.f : 1.f;
    const Vec3 ownPoint{side * 15, 0.25f, 0};
    auto spawn = [&](Vec3 p, int selected, const char* what) {
        mine->rpc("ClientSpawn", net::RpcTarget::MasterClient, p, selected);
        note(what);
    };
    auto bomb = [&](Vec3 p, const char* what) {
        mine->rpc("BombRPC", net::RpcTarget::MasterClient, p);
        note(what);
    };
    // Goes out in the same frame as the first malformed deployment, since nothing returns in
    // between.
    if (!earlyBomb_) {
        earlyBomb_ = true;
        bomb(ownPoint, "BombRPC before the charge");
    }
    // Malformed deployments, one per frame.
    switch (step_) {
        case 0: spawn(ownPoint, -1, "ClientSpawn selected -1"); break;
        case 1: spawn(ownPoint, 99, "ClientSpawn selected 99"); break;
        case 2: spawn(ownPoint, INT_MIN, "ClientSpawn selected -2^31"); break;
        case 3: spawn({-side * 15, 0.25f, 0}, 0, "ClientSpawn wrong half"); break;
        case 4: spawn({side * 400, 0.25f, 0}, 0, "ClientSpawn outside the field"); break;
        case 5: spawn({side * 15, 1000, 0}, 0, "ClientSpawn at y 1000"); break;
        default: break;
    }
    // Holds back all later phases until the six cases are sent; step_ then rests at 6, which the
    // forging phase waits for.
    if (step_ < 6) {
        ++step_;
        return;
    }
    // A flood no gold pays for.
    if (t >= kFloodFrom && t < kFloodTo) {
        // The total owed by now, not a per-frame amount, so the rate doesn't depend on the frame
        // rate: at t 3.1 five are due, and a late frame sends its backlog at once.
        const double due = (t - kFloodFrom) * kFloodRate;
        while (floodSent_ < due) {
            floodSent_ += 1;
            spawn(ownPoint, 0, "ClientSpawn flood");
        }
        return;
    }
    // Moving step_ from 6 to 7 makes this block run once.
    if (t >= kForgeAt && step_ == 6) {
        ++step_;
        mine->rpc("DestroyCastlePart", net::RpcTarget::All, 0);
        note("DestroyCastlePart own castle");
        int n = 0;
        for (SceneObject* u : w.findWithTag(own.masterClientUnit)) {
            // Only units that have a view count towards the three; the first of them also gets the
            // spawner call.
            if (n >= 3) break;
            if (NetViewComponent* v = viewOf(u)) {
                v->rpc("SetLocalState", net::RpcTarget::Others, true);
                note("SetLocalState");
                if (n == 0) {
                    v->rpc("StartSkeletonSpawner", net::RpcTarget::All);
                    note("StartSkeletonSpawner");
                }
                ++n;
            }
        }
        if (CastleMultiplayer* m = CastleMultiplayer::ofSide(w, true))
            if (NetViewComponent* v = viewOf(&m->gameObject())) {
                v->rpc("ClientKillNotification", net::RpcTarget::Others, std::string("Knight"));
                note("ClientKillNotification");
            }
        // Move orders for what the client does not command.
        auto order = [&](std::vector<int> ids, const std::string& what, int count) {
            mine->rpc("MoveSelectedRPC", net::RpcTarget::MasterClient, ownPoint, ids);
            sent_["MoveSelectedRPC " + what + " ids"] += count;
            note("MoveSelectedRPC " + what);
        };
        std::vector<int> masters;
        for (SceneObject* u : w.findWithTag(own.masterClientUnit))
            if (NetViewComponent* v = viewOf(u)) masters.push_back(v->id());
        // The repeated-id order reads masters[0], so both orders need at least one master unit
        // with a view.
        if (!masters.empty()) {
            order(masters, "master units", static_cast<int>(masters.size()));
            // The second of a repeated id is refused as a repeat (the first as a master unit).
            order({masters[0], masters[0]}, "duplicate", 1);
        }
        std::vector<int> castles;
        for (bool mastersSide : {true, false})
            if (CastleMultiplayer* c = CastleMultiplayer::ofSide(w, mastersSide))
                if (NetViewComponent* v = viewOf(&c->gameObject())) castles.push_back(v->id());
        order(castles, "castles", static_cast<int>(castles.size()));
        order({987654}, "unknown", 1);
        std::vector<int> many;
        for (int i = 0; i < 256; ++i) many.push_back(900000 + i);
        order(many, "256 unknown", 256);
        return;
    }
    // The master's shadow charge starts a little before this peer's start: one and a half
    // seconds past a full charge it is surely full there.
    const double bombsAt = std::max(kForgeAt + 1, own.bombLoadingSpeed > 0 ? 1.0 / own.bombLoadingSpeed + 1.5 : 0.0);
    if (t >= bombsAt && !bombs_) {
        bombs_ = true;
        // The first may pass: on the own half, clear of every master unit, so it kills nothing.
        const float reach = own.bombRange * 0.5f + 6;
        Vec3 open = ownPoint;
        for (float z : {0.f, 12.f, -12.f, 20.f, -20.f}) {
            open = {side * 22, 0.25f, z};
            bool clear = true;
            for (SceneObject* u : w.findWithTag(own.masterClientUnit)) clear = clear && distance(u->position(), open) > reach;
            if (clear) break;
        }
        // Off the field first: refused for the point, not for a charge already spent.
        bomb({side * 400, 0.25f, 0}, "BombRPC outside the field");
        bomb(open, "BombRPC charged");
        bomb(open, "BombRPC twice in a row");
        return;
    }
    // The pause after the bombs lets them go out while the castle still exists.
    if (t >= bombsAt + 1.5 && !castleGone_) {
        castleGone_ = true;
        log::info("online: rogue destroys its own castle");
        NetworkSystem::of(w).destroy(&own.gameObject());
        note("destroy own castle");
    }
}

}  // namespace kelm

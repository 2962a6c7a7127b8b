#include "rogue_client.h"

#include <climits>

#include "online/battle/castle_multiplayer.h"
#include "online/match/online_report.h"
#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/netbind/network_system.h"

namespace kelm {

namespace {
constexpr double kStart = 2, kFloodFrom = 3, kFloodTo = 7, kFloodRate = 50, kForgeAt = 8, kCastleAt = 10;

NetViewComponent* viewOf(SceneObject* o) { return o ? o->getComponent<NetViewComponent>() : nullptr; }
}  // namespace

void RogueClient::reset() {
    step_ = 0;
    floodSent_ = 0;
    castleGone_ = false;
    sent_.clear();
}

void RogueClient::note(const std::string& what) {
    ++sent_[what];
    OnlineReport::current()["rogue"] = {{"sent", sent_}, {"castleDestroyed", castleGone_}};
}

void RogueClient::frame(World& w, CastleMultiplayer& own, double t) {
    NetViewComponent* mine = viewOf(&own.gameObject());
    if (!mine || t < kStart) return;
    const float side = own.gameObject().position().x < 0 ? -1.f : 1.f;
    const Vec3 ownPoint{side * 15, 0.25f, 0};
    auto spawn = [&](Vec3 p, int selected, const char* what) {
        mine->rpc("ClientSpawn", net::RpcTarget::MasterClient, p, selected);
        note(what);
    };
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
    if (step_ < 6) {
        ++step_;
        return;
    }
    // A flood no gold pays for.
    if (t >= kFloodFrom && t < kFloodTo) {
        const double due = (t - kFloodFrom) * kFloodRate;
        while (floodSent_ < due) {
            floodSent_ += 1;
            spawn(ownPoint, 0, "ClientSpawn flood");
        }
        return;
    }
    if (t >= kForgeAt && step_ == 6) {
        ++step_;
        mine->rpc("DestroyCastlePart", net::RpcTarget::All, 0);
        note("DestroyCastlePart own castle");
        int n = 0;
        for (SceneObject* u : w.findWithTag(own.masterClientUnit)) {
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
        return;
    }
    if (t >= kCastleAt && !castleGone_) {
        castleGone_ = true;
        log::info("online: rogue destroys its own castle");
        NetworkSystem::of(w).destroy(&own.gameObject());
        note("destroy own castle");
    }
}

}  // namespace kelm

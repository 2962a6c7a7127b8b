#include "online/battle/register.h"

#include "online/battle/box_select_units.h"
#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "online/battle/mobile_multiplayer.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"
#include "online/battle/online_archer.h"
#include "online/battle/unit.h"
#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/core/once.h"
#include "platform/core/type_registry.h"
#include "platform/netbind/net_rpc.h"
#include "platform/netbind/network_system.h"
#include "platform/scene/content_library.h"
#include "platform/scene/loader.h"

namespace kelm {

namespace {

// Networked creations another peer makes. The master alone creates during a match; the only
// thing a client may create is its own castle, once, and the master stands it where the lobby
// puts the second player's castle (the template's x mirrored, unturned) whatever it was sent.
std::string creationRule(World& w, net::SpawnInfo& info) {
    net::NetSession& s = NetworkSystem::of(w).session();
    if (info.owner == s.localActor()) return {};
    const bool fromMaster = info.owner == s.masterActor();
    SceneObject* proto = nullptr;
    try {
        proto = w.system<TemplateCache>().get(info.templateName, ContentLibrary::current());
    } catch (const ContentError&) {
        return {};  // the binding refuses unknown templates itself
    }
    auto* castle = proto->getComponent<CastleMultiplayer>();
    if (!castle) return fromMaster ? std::string() : "creation by a non-master";
    // Both peers must play with the same troops, prices and unit values: a castle made with
    // other content ends the match on this peer (and the other peer finds the same of ours).
    const std::string ours = castle->contentDigest();
    std::string theirs;
    if (info.data.empty() || !fromWire(info.data[0], theirs) || theirs != ours) {
        log::warn("online: the other player's content differs (digest " + (theirs.empty() ? "missing" : theirs) +
                  ", ours " + ours + "); leaving the match");
        CastleMultiplayer::contentMismatch = true;
        s.leaveRoom(false);
        return "content differs";
    }
    for (CastleMultiplayer* c : w.findObjectsOfType<CastleMultiplayer>(true))
        if (c->ownerActor() == info.owner && !c->gameObject().isDestroyed()) return "second castle";
    if (!fromMaster && s.isMasterClient()) {
        Vec3 p = proto->localPosition();
        info.position = {-p.x, p.y, p.z};
        info.rotation = {0, 0, 0, 1};
    }
    return {};
}

}  // namespace

void registerOnlineBattleTypes() {
    if (!runOnce("online battle types")) return;
    registerRecord<CastlePart>("CastlePart");
    using C = CastleMultiplayer;
    registerComponent<C>("CastleMultiplayer");
    registerNetBehaviour<C>()
        .rpc("ClientSpawn", &C::ClientSpawn)
        .rpc("MoveSelectedRPC", &C::MoveSelectedRPC)
        .rpc("BombRPC", &C::BombRPC)
        .rpc("DestroyCastlePart", &C::DestroyCastlePart)
        .rpc("ClientKillNotification", &C::ClientKillNotification)
        .rpc("EndBattleClient", &C::EndBattleClient)
        .rpc("Disconnect", &C::Disconnect)
        .stream(&C::SerializeState)
        .gate(&C::AcceptRpc);

    registerComponent<Unit>("Unit");
    registerNetBehaviour<Unit>()
        .rpc("SetLocalState", &Unit::SetLocalState)
        .rpc("StartSkeletonSpawner", &Unit::StartSkeletonSpawner)
        .stream(&Unit::SerializeState)
        .gate(&Unit::AcceptRpc);

    registerComponent<GameUI>("GameUI");
    registerComponent<BoxSelectUnits>("BoxSelectUnits");

    registerComponent<MobileMultiplayer>("MobileMultiplayer");

    registerComponent<Archer>("Archer");

    NetworkSystem::creationGate() = creationRule;
    NetworkSystem::creationData() = [](World& w, std::string_view templateName) {
        std::vector<net::Value> data;
        try {
            SceneObject* proto = w.system<TemplateCache>().get(std::string(templateName), ContentLibrary::current());
            if (auto* c = proto->getComponent<CastleMultiplayer>()) data.push_back(toWire(c->contentDigest()));
        } catch (const ContentError&) {
        }
        return data;
    };
}

}  // namespace kelm

#include "online/battle/register.h"

#include "online/battle/castle_multiplayer.h"
#include "platform/core/scene_object.h"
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
    if (!proto->getComponent<CastleMultiplayer>()) return fromMaster ? std::string() : "creation by a non-master";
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
    registerRecord<CastlePart>("CastlePart")
        .field("castlePart", &CastlePart::castlePart)
        .field("fractured", &CastlePart::fractured)
        .field("strength", &CastlePart::strength)
        .field("destroyed", &CastlePart::destroyed);
    registerComponent<CastleMultiplayer>("CastleMultiplayer")
        .field("castleParts", &CastleMultiplayer::castleParts)
        .field("clientCastle", &CastleMultiplayer::clientCastle)
        .field("masterClientCastle", &CastleMultiplayer::masterClientCastle)
        .field("clientUnit", &CastleMultiplayer::clientUnit)
        .field("masterClientUnit", &CastleMultiplayer::masterClientUnit)
        .field("clientColor", &CastleMultiplayer::clientColor)
        .field("masterClientColor", &CastleMultiplayer::masterClientColor)
        .field("loseColor", &CastleMultiplayer::loseColor)
        .field("victoryColor", &CastleMultiplayer::victoryColor)
        .field("master", &CastleMultiplayer::master)
        .field("masterCastleStrengthStart", &CastleMultiplayer::masterCastleStrengthStart)
        .field("clientCastleStrengthStart", &CastleMultiplayer::clientCastleStrengthStart)
        .field("masterCastleStrength", &CastleMultiplayer::masterCastleStrength)
        .field("clientCastleStrength", &CastleMultiplayer::clientCastleStrength)
        .field("battleDuration", &CastleMultiplayer::battleDuration)
        .field("masterKills", &CastleMultiplayer::masterKills)
        .field("clientKills", &CastleMultiplayer::clientKills)
        .field("battleEnded", &CastleMultiplayer::battleEnded)
        .staticField("LocalCastle", &CastleMultiplayer::LocalCastle)
        .method("Initialize", &CastleMultiplayer::Initialize)
        .method("SetFlagColors", &CastleMultiplayer::SetFlagColors);
    registerNetBehaviour<CastleMultiplayer>()
        .rpc("EndBattleClient", &CastleMultiplayer::EndBattleClient)
        .rpc("Disconnect", &CastleMultiplayer::Disconnect)
        .gate(&CastleMultiplayer::AcceptRpc);
    NetworkSystem::creationGate() = creationRule;
}

}  // namespace kelm

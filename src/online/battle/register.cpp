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
    registerRecord<CastlePart>("CastlePart")
        .field("castlePart", &CastlePart::castlePart)
        .field("fractured", &CastlePart::fractured)
        .field("strength", &CastlePart::strength, limits::kNonNegative)
        .field("destroyed", &CastlePart::destroyed);
    using C = CastleMultiplayer;
    registerComponent<C>("CastleMultiplayer")
        .field("troops", &C::troops)
        .field("castleParts", &C::castleParts)
        .field("skeleton", &C::skeleton)
        .field("maxGold", &C::maxGold, limits::kNonNegative)
        .field("goldDelay", &C::goldDelay, limits::kNonNegative)
        .field("goldAmount", &C::goldAmount, limits::kNonNegative)
        .field("spawnEffect", &C::spawnEffect)
        .field("ownHalfOnly", &C::ownHalfOnly)
        .field("highlightSelectedButton", &C::highlightSelectedButton)
        .field("buttonHighlight", &C::buttonHighlight)
        .field("bombLoadingSpeed", &C::bombLoadingSpeed, limits::kNonNegative)
        .field("bombRange", &C::bombRange, limits::kNonNegative)
        .field("bombExplosion", &C::bombExplosion)
        .field("clientCastle", &C::clientCastle)
        .field("masterClientCastle", &C::masterClientCastle)
        .field("clientUnit", &C::clientUnit)
        .field("masterClientUnit", &C::masterClientUnit)
        .field("clientColor", &C::clientColor)
        .field("masterClientColor", &C::masterClientColor)
        .field("loseColor", &C::loseColor)
        .field("victoryColor", &C::victoryColor)
        .field("toggleSelectionMode", &C::toggleSelectionMode)
        .field("clearSelection", &C::clearSelection)
        .field("spawnCircle", &C::spawnCircle)
        .field("maxUnitsPerSide", &C::maxUnitsPerSide, limits::kNonNegative)
        .field("maxClientRequestsPerSecond", &C::maxClientRequestsPerSecond, limits::kNonNegative)
        .field("killLineLifetime", &C::killLineLifetime, limits::kNonNegative)
        .field("maxKillLines", &C::maxKillLines, limits::kNonNegative)
        .field("bombChargeSlack", &C::bombChargeSlack, limits::kNonNegative)
        .staticField("LocalCastle", &C::LocalCastle)
        .field("master", &C::master)
        .field("gameUI", &C::gameUI)
        .field("boxSelection", &C::boxSelection)
        .field("masterCastleStrengthStart", &C::masterCastleStrengthStart)
        .field("clientCastleStrengthStart", &C::clientCastleStrengthStart)
        .field("masterCastleStrength", &C::masterCastleStrength)
        .field("clientCastleStrength", &C::clientCastleStrength)
        .field("lastMasterCastleStrength", &C::lastMasterCastleStrength)
        .field("lastClientCastleStrength", &C::lastClientCastleStrength)
        .field("strengthbarSpeedMaster", &C::strengthbarSpeedMaster)
        .field("strengthbarSpeedClient", &C::strengthbarSpeedClient)
        .field("lastSerializeTime", &C::lastSerializeTime)
        .field("selectedUnit", &C::selectedUnit)
        .field("gold", &C::gold)
        .field("battleDuration", &C::battleDuration)
        .field("masterKills", &C::masterKills)
        .field("clientKills", &C::clientKills)
        .field("clickTime", &C::clickTime)
        .field("bombProgress", &C::bombProgress)
        .field("battleEnded", &C::battleEnded)
        .field("selectionMode", &C::selectionMode)
        .method("Initialize", &C::Initialize)
        .method("SetFlagColors", &C::SetFlagColors)
        .method("AddGold", &C::AddGold)
        .method("UpdateUnitButtons", &C::UpdateUnitButtons)
        .method("AddCharacterButtons", &C::AddCharacterButtons)
        .method("SelectUnit", &C::SelectUnit)
        .method("TrySpawn", &C::TrySpawn)
        .method("ChangeSelectionMode", &C::ChangeSelectionMode)
        .method("ClearSelection", &C::ClearSelection)
        .method("SpawnBombMaster", &C::SpawnBombMaster)
        .method("SpawnBomb", &C::SpawnBomb)
        .method("PlaceBomb", &C::PlaceBomb)
        .method("UpdateBombRange", &C::UpdateBombRange)
        .method("CheckSelectionModeLabel", &C::CheckSelectionModeLabel);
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

    registerComponent<Unit>("Unit")
        .field("health", &Unit::health)
        .field("damage", &Unit::damage, limits::kNonNegative)
        .field("minAttackDistance", &Unit::minAttackDistance, limits::kNonNegative)
        .field("castleStoppingDistance", &Unit::castleStoppingDistance, limits::kNonNegative)
        .field("dieEffect", &Unit::dieEffect)
        .field("healthBar", &Unit::healthBar)
        .field("masterClientColor", &Unit::masterClientColor)
        .field("clientColor", &Unit::clientColor)
        .field("clientCastle", &Unit::clientCastle)
        .field("masterClientCastle", &Unit::masterClientCastle)
        .field("clientUnit", &Unit::clientUnit)
        .field("masterClientUnit", &Unit::masterClientUnit)
        .field("unitType", &Unit::unitType)
        .field("selectedObject", &Unit::selectedObject)
        .field("wizard", &Unit::wizard)
        .field("spawnEffect", &Unit::spawnEffect)
        .field("skeletonCount", &Unit::skeletonCount, limits::kNonNegative)
        .field("skeletonDelay", &Unit::skeletonDelay, limits::kNonNegative)
        .field("attackTag", &Unit::attackTag)
        .field("castleAttackTag", &Unit::castleAttackTag)
        .field("startHealth", &Unit::startHealth)
        .field("defaultStoppingDistance", &Unit::defaultStoppingDistance)
        .field("lastSerializeTime", &Unit::lastSerializeTime)
        .field("lastPosition", &Unit::lastPosition)
        .field("clientSpeed", &Unit::clientSpeed)
        .field("enemyCastle", &Unit::enemyCastle)
        .field("agent", &Unit::agent)
        .field("anims", &Unit::anims)
        .field("selected", &Unit::selected)
        .field("local", &Unit::local)
        .field("arrowForce", &Unit::arrowForce)
        .field("master", &Unit::master)
        .field("archer", &Unit::archer)
        .field("clientStarted", &Unit::clientStarted)
        .field("position", &Unit::position)
        .field("rotation", &Unit::rotation)
        .field("clickedPosition", &Unit::clickedPosition)
        .method("Die", &Unit::Die)
        .method("SetUnitColor", &Unit::SetUnitColor)
        .method("SetTags", &Unit::SetTags);
    registerNetBehaviour<Unit>()
        .rpc("SetLocalState", &Unit::SetLocalState)
        .rpc("StartSkeletonSpawner", &Unit::StartSkeletonSpawner)
        .stream(&Unit::SerializeState)
        .gate(&Unit::AcceptRpc);

    registerComponent<BoxSelectUnits>("BoxSelectUnits")
        .field("box", &BoxSelectUnits::box)
        .field("canvas", &BoxSelectUnits::canvas)
        .field("startPos", &BoxSelectUnits::startPos)
        .field("boxTransform", &BoxSelectUnits::boxTransform)
        .field("isSelecting", &BoxSelectUnits::isSelecting)
        .field("targetTag", &BoxSelectUnits::targetTag);

    using M = MobileMultiplayer;
    registerComponent<M>("MobileMultiplayer")
        .field("moveRight", &M::moveRight)
        .field("moveLeft", &M::moveLeft)
        .field("moveUp", &M::moveUp)
        .field("moveDown", &M::moveDown)
        .field("buttons", &M::buttons)
        .field("switchSelectionModeButton", &M::switchSelectionModeButton)
        .staticField("camEnabled", &M::camEnabled)
        .staticField("deployMode", &M::deployMode)
        .staticField("selectionModeMove", &M::selectionModeMove)
        .field("moveUnits", &M::moveUnits)
        .field("selectUnits", &M::selectUnits)
        .field("localCastle", &M::localCastle)
        .field("startUI", &M::startUI)
        .field("gameUI", &M::gameUI)
        .method("MoveCameraButtonDown", &M::MoveCameraButtonDown)
        .method("MoveCameraButtonUp", &M::MoveCameraButtonUp)
        .method("ToggleDeployMode", &M::ToggleDeployMode)
        .method("SwitchSelectionMode", &M::SwitchSelectionMode);

    registerComponent<Archer>("Archer")
        .field("arrow", &Archer::arrow)
        .field("arrowSpawner", &Archer::arrowSpawner)
        .field("animationArrow", &Archer::animationArrow)
        .field("shooting", &Archer::shooting)
        .field("addArrowForce", &Archer::addArrowForce)
        .field("newArrow", &Archer::newArrow)
        .field("animator", &Archer::animator);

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

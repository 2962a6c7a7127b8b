/*
 * Decides whether a peer accepts a remote call of the match. The table ties each method name to a
 * rule, and checkRemoteCall() applies it to the sender and the peer's role, returning an empty
 * string to accept or the reason for a refusal.
 */
#include "online/battle/remote_calls.h"

namespace kelm::online {

const std::array<RemoteCallRule, 10>& remoteCallTable() {
    static const std::array<RemoteCallRule, 10> t{{
        {"StartGame", CallRule::FromMaster},
        {"ClientSpawn", CallRule::ClientRequest},
        {"MoveSelectedRPC", CallRule::ClientRequest},
        {"BombRPC", CallRule::ClientRequest},
        {"DestroyCastlePart", CallRule::FromMaster},
        {"ClientKillNotification", CallRule::MasterToClient},
        {"EndBattleClient", CallRule::MasterToClient},
        {"Disconnect", CallRule::FromMaster},
        {"SetLocalState", CallRule::MasterToClient},
        {"StartSkeletonSpawner", CallRule::FromMaster},
    }};
    return t;
}

std::string checkRemoteCall(std::string_view method, const NetMessageInfo& mi, const CallContext& ctx) {
    const RemoteCallRule* rule = nullptr;
    for (auto& r : remoteCallTable())
        if (r.name == method) rule = &r;
    if (!rule) return "not a remote call of the match";
    // A local call comes from this peer itself, so its own role decides.
    const bool fromMaster = mi.local ? ctx.thisPeerIsMaster : mi.fromMaster;
    switch (rule->rule) {
        case CallRule::FromMaster:
            return fromMaster ? std::string() : "not from the master";
        case CallRule::MasterToClient:
            if (!fromMaster) return "not from the master";
            if (ctx.thisPeerIsMaster) return "meant for the client";
            return {};
        case CallRule::ClientRequest:
            if (!ctx.thisPeerIsMaster) return "client request on a client";
            if (mi.local || mi.senderActor == ctx.localActor) return "client request from the master";
            // On master 1 with a castle owned by actor 2, a request from 2 passes and one from 3
            // stops here.
            if (mi.senderActor != ctx.objectOwner) return "not the owner of the castle";
            if (!ctx.battleRunning) return "battle not running";
            return {};
    }
    // Reached only by a rule value outside the cases above, which is refused.
    return "unknown rule";
}

}  // namespace kelm::online

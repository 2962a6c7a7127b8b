// Who may send each remote call of an online match, and where it may arrive.
//
//   call                    rule
//   StartGame               from the master (runs on every peer)
//   DestroyCastlePart       from the master
//   Disconnect              from the master
//   StartSkeletonSpawner    from the master
//   ClientKillNotification  from the master, to the client only
//   EndBattleClient         from the master, to the client only
//   SetLocalState           from the master, to the client only
//   ClientSpawn             client request: only on the master, only from the owner of the
//   MoveSelectedRPC           castle (or object) it arrives on, only while the battle runs
//   BombRPC
//
// "From the master" means the sender is the room's master client, or this peer's own call to all
// peers while it is the master. Anything else is refused with a short reason; the network
// system counts and logs the refusal and the method never runs.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/netbind/net_rpc.h"

namespace kelm::online {

enum class CallRule { FromMaster, MasterToClient, ClientRequest };

struct RemoteCallRule {
    std::string_view name;
    CallRule rule;
};

const std::array<RemoteCallRule, 10>& remoteCallTable();

// What the receiving side knows about the object the call arrived on.
struct CallContext {
    bool thisPeerIsMaster = false;
    int localActor = 0;
    int objectOwner = 0;         // actor that owns the object the call arrived on
    bool battleRunning = false;  // the match has started and not ended on this peer
};

// Empty when the call may run; otherwise the reason to refuse it.
std::string checkRemoteCall(std::string_view method, const NetMessageInfo& mi, const CallContext& ctx);

}  // namespace kelm::online

// JoinRetry: what the online menu and the lobby do with a room the server refuses while they look
// for one (the server's room limit, its cap on rooms made from this address within a minute, a
// room that closed on the way). The refusal is tried again `retries` times, `wait` seconds apart,
// each time with a random join: a room may have opened meanwhile, and a refused join never makes
// this peer create one. The last refusal gives the search up; the owner then decides where the
// player goes (the menu keeps its connection either way). Every refusal and the giving up are
// noted in the online report and the log.
//
// The retry runs as the owner's routine "retryJoin", so it ends with the owner; it joins only
// while `searching()` still holds and the session is connected and in no room.
#pragma once

#include <functional>

#include "platform/core/component.h"
#include "platform/netbind/network_system.h"

namespace kelm {

class JoinRetry {
public:
    // A refusal while searching. True: a retry is on its way; false: the search is given up.
    bool refused(Behaviour& owner, net::JoinError e, int retries, float wait,
                 std::function<bool()> searching);
    // A fresh search (or one that got its room) counts its refusals from zero.
    void reset() { refusals_ = 0; }
    // The search is over: a pending retry does not run.
    void cancel(Behaviour& owner);

private:
    int refusals_ = 0;
};

}  // namespace kelm

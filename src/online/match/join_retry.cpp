/*
 * Gives a refused room join a limited number of delayed further tries, run as a routine on the
 * owner, and tells the caller when to give up.
 */
#include "online/match/join_retry.h"

#include <string>

#include "online/match/online_report.h"

namespace kelm {

namespace {
constexpr const char* kRoutine = "retryJoin";

Routine retryJoin(World& w, float wait, std::function<bool()> searching) {
    co_await Wait(wait);
    net::NetSession& s = NetworkSystem::of(w).session();
    // Much can change during the wait: the search may be over, a room found or the connection
    // lost.
    if (!searching() || s.inRoom() || !s.isConnected()) co_return;
    s.joinRandomRoom();
}
}  // namespace

// True means another try is scheduled. With retries at 3, the first three refusals return true and
// the fourth false, until the count is cleared.
bool JoinRetry::refused(Behaviour& owner, net::JoinError e, int retries, float wait,
                        std::function<bool()> searching) {
    const std::string why = joinRefusalText(e);
    if (refusals_ < retries) {
        ++refusals_;
        OnlineReport::roomRefused(why, refusals_, retries);
        owner.startRoutine(kRoutine, retryJoin(owner.world(), wait, std::move(searching)));
        return true;
    }
    OnlineReport::searchFailed(why);
    return false;
}

void JoinRetry::cancel(Behaviour& owner) {
    refusals_ = 0;
    owner.stopRoutine(kRoutine);
}

}  // namespace kelm

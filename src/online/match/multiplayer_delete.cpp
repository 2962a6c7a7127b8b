/*
 * Removes its networked object once lifetime has passed.
 */
#include "online/match/multiplayer_delete.h"

#include "platform/core/scene_object.h"
#include "platform/netbind/network_system.h"

namespace kelm {

void MultiplayerDelete::start() { startRoutine("expire", expire()); }

Routine MultiplayerDelete::expire() {
    co_await Wait(lifetime);
    NetworkSystem& ns = NetworkSystem::of(world());
    // Each peer runs the wait, but only the master destroys. The role is read after the wait, so a
    // change of master meanwhile counts.
    if (ns.session().isMasterClient()) ns.destroy(&gameObject());
}

void MultiplayerDelete::describe(TypeBuilder<MultiplayerDelete>& t) {
    t.field("lifetime", &MultiplayerDelete::lifetime);
}

}  // namespace kelm

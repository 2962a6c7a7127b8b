// Lobby: the waiting room between the online menu and the battle. Each player's castle is made
// here as a networked object (the master's at the template's position turned 180 degrees, the
// other's at the mirrored x, unturned); when the second player enters, the master loads the
// battle scene for both.
//
// Two players who press the battle button at the same moment both find no open room and both
// create one. So a player alone in the lobby for a random wait (rejoinMinWait..rejoinMaxWait
// seconds, drawn from the machine's entropy, not the run's seed, so two peers started alike
// still differ) leaves that room for good and joins a random one, creating a room only when
// none is open. A room the server refuses on the way is looked for again a few times
// (joinRetries, joinRetryWait seconds apart), then the player is back in the menu.
//
// That leave can cross a newcomer's arrival. The leaver then starts no battle, and the newcomer,
// seeing its opponent leave for good (not as inactive, as the leave button and a lost connection
// do), looks for another room as well instead of going back to the menu. A server that keeps no
// inactive players (--player-ttl 0) reports every leave as for good: there a survivor in the
// lobby goes on looking too.
#pragma once

#include "platform/core/type_registry.h"

#include <string>

#include "online/match/join_retry.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/core/world.h"
#include "platform/netbind/network_system.h"

namespace kelm {

class Lobby : public Behaviour, public NetCallbacks {
public:
    static void describe(TypeBuilder<Lobby>& t);
    std::string menuScene;
    std::string gameScene;
    Template castleTemplate;
    bool master = false;
    // Content: the matchmaking race's random wait, in seconds.
    float rejoinMinWait = 4;
    float rejoinMaxWait = 8;
    // Content: seconds between the second player entering and the battle scene (tests hold
    // both peers in the lobby with it).
    float startDelay = 0;
    // Content: how a refused room is looked for again (see JoinRetry).
    int joinRetries = 3;
    float joinRetryWait = 1.5f;

    void start() override;
    void LeaveRoom();

    void onPlayerEnteredRoom(const net::Player& p) override;
    void onPlayerLeftRoom(const net::Player& p) override;
    void onLeftRoom() override;
    void onDisconnected(net::DisconnectReason) override;
    void onJoinRandomFailed() override;
    void onJoinedRoom() override;
    void onJoinFailed(net::JoinError e) override;

private:
    JoinRetry retry_;
    void createCastle();
    Routine aloneWait();
    Routine startBattle();
    bool rejoining_ = false;
};

}  // namespace kelm

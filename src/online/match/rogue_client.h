// A forging client, for the test of the master's checks (--bot rogue=1; never a player's mode).
//
// From two seconds after the start it sends, one per frame, "ClientSpawn" with the troop indices
// -1, 99 and -2^31, on the master's half, outside the field and 1000 units up; then for four
// seconds 50 "ClientSpawn" a second that its gold never pays; then "DestroyCastlePart" for its
// own castle, "SetLocalState" on master units, "StartSkeletonSpawner" and
// "ClientKillNotification"; "MoveSelectedRPC" naming master units, both castles, an unknown
// id, a repeated id and 256 unknown ids; "BombRPC" before the charge (at once), then once
// charged one outside the field and two in a row (the first on open ground, away from every
// master unit); and at the end it destroys its own castle. The summary's "rogue" entry says what
// was sent; the master's says what it refused.
#pragma once

#include <map>
#include <string>

namespace kelm {

class World;
class CastleMultiplayer;

class RogueClient {
public:
    void reset();
    // `t`: seconds since "StartGame" on this peer.
    void frame(World& w, CastleMultiplayer& own, double t);

private:
    void note(const std::string& what);
    int step_ = 0;
    double floodSent_ = 0;
    bool castleGone_ = false;
    bool earlyBomb_ = false, bombs_ = false;
    std::map<std::string, int> sent_;
};

}  // namespace kelm

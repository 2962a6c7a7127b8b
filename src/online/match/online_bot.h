// The headless online player (--autoplay in the online scenes).
//
// Menu and lobby: gives a name, presses the battle button, waits; later matches start when it
// is back in the online menu, up to `matches` of them. A search that found no room (the
// server refused every try) is pressed again a second later, or never with searches=N once N
// searches have failed.
//
// Battle: plays like a person with a mouse. When its gold covers the unit it means to deploy next
// (a random mix of the troop list), it clicks that unit's button and then a point of the battle
// ground on its own half, so the deployment goes through the castle's own TrySpawn like any
// click. When the bomb is charged it clicks the bomb button and then the enemy unit closest to
// its own castle. The mix and the points come from --seed, so a seed replays the same choices.
//
// --bot settings (KEY=VALUE) of the battle:
//   deploy=0            deploys nothing
//   deploy-every=S      at most one deployment click per S seconds (default 0.35)
//   max-deploys=N       stops deploying after N clicks that cost gold
//   types=0,2,4         troop indices it may choose (default: all)
//   bomb=0              never drops the bomb
//   mass-bomb-at=N      master only: once N units of each side are alive (or mass-bomb-after=S
//                       seconds after the start), one bomb against the master's own side at the
//                       middle of its units, through SpawnBomb (the test of a mass death)
//   rogue=1             client only, a test of the master's checks: sends forged requests
//                       (see rogue_client.h); never used by a player
#pragma once

#include <deque>
#include <random>
#include <string>
#include <vector>

#include "platform/core/math.h"
#include "platform/input/input.h"

namespace kelm {

class World;
class MainMenu;
class CastleMultiplayer;
class InitializeGame;

std::string botOption(const std::string& key, const std::string& fallback = {});
double botNumber(const std::string& key, double fallback);

class OnlineBot {
public:
    void frame(World& w, double runTime);

private:
    void menu(MainMenu& mm, double runTime);
    void battle(World& w, InitializeGame& ig, double runTime);
    void deploy(World& w, CastleMultiplayer& c, double runTime);
    void bomb(World& w, CastleMultiplayer& c, double runTime);
    void massBomb(World& w, CastleMultiplayer& c, double runTime);
    bool groundPoint(World& w, CastleMultiplayer& c, Vec2& screen);
    void tapAt(Vec2 p);
    int pickType(CastleMultiplayer& c);

    std::string scene_;
    double sceneSince_ = 0, startedAt_ = -1, endedAt_ = -1, pairedSince_ = -1;
    bool leftLobby_ = false, leftMatch_ = false;
    double lastPress_ = -10;

    // Battle state, reset with each battle scene.
    std::deque<std::vector<InputEvent>> queue_;
    std::mt19937 rng_;
    bool seeded_ = false;
    int nextType_ = -1;
    double lastDeploy_ = -10;
    int deploys_ = 0, misses_ = 0, buttonClicks_ = 0;
    bool massBombDone_ = false;
    double bombHoldUntil_ = -1;
    std::vector<int> types_;
};

}  // namespace kelm

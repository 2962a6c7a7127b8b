// The single-player battle in headless runs: the summary lines it adds and the autoplay player.
//
// Summary (added when the scene has a Manager): level, victory, gameOver, battleTime,
// enemiesKilled, gold, playerCastleStart, playerCastle, enemyCastleStart, enemyCastle,
// unitsAlive {"Knight", "Enemy"}, unitsDeployed, enemiesSpawned, unlockedLevel.
//
// Autoplay plays through the same inputs a player uses: taps on the unit buttons and on the
// battlefield (screen points from Camera::main()), the space key and a mouse drag for the
// selection rectangle, a right click for move orders, and a tap on the bomb button followed by
// a tap where the enemies crowd. It never touches the battle's fields directly.
#pragma once

#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <random>
#include <vector>

#include "platform/core/math.h"
#include "platform/input/input.h"

namespace kelm {

class World;

// Reads the battle state of `w` into `out` (nothing when the scene has no Manager).
void addBattleSummary(World& w, nlohmann::json& out);

class BattleAutoplay {
public:
    // Pushes this frame's input. Called once per frame before the world steps.
    void frame(World& w, double runTime);
    void reset();

    // Seconds between two rounds of rallying the army forward.
    static constexpr double kRallyInterval = 30;
    // The army size at which a rally is worth it.
    static constexpr int kRallyArmy = 8;

private:
    using Frame = std::vector<InputEvent>;
    void plan(World& w, double runTime);
    void tapAt(Vec2 p);
    void queueWait(int frames);
    bool widgetCenter(World& w, const char* name, Vec2& out) const;

    std::deque<Frame> queue_;
    std::mt19937 rng_{12345};
    bool seeded_ = false;
    int nextType_ = 0;
    double lastRally_ = 0;
    double lastDeployTry_ = -1;
    std::string scene_;
};

// Installs addBattleSummary and a BattleAutoplay into RunHooks (once).
void installBattleRunHooks();

}  // namespace kelm

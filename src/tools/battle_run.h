// The single-player battle in headless runs: the summary lines it adds and the autoplay player.
//
// Summary (added when the scene has a Manager): level, victory, gameOver, battleTime,
// enemiesKilled, gold, playerCastleStart, playerCastle, enemyCastleStart, enemyCastle,
// unitsAlive {"Knight", "Enemy"}, unitsDeployed, enemiesSpawned, unlockedLevel.
//
// Autoplay plays like a decent player, through the same inputs a player uses: before the battle
// it buys the cheapest unit types its gems afford in the unit shop; in the battle it pans the
// camera to look where it acts (the arrow keys, or with the touch controls their on-screen
// arrows, held by one finger each), deploys every unlocked type in turn in front
// of its castle (taps on the unit buttons and the battlefield), rallies the army forward once it
// outnumbers the enemies on the field (space, a selection rectangle, a right click ahead of the
// army), and drops the bomb on the thickest crowd of enemies. It reads the battle to decide but
// never writes the battle's fields.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <nlohmann/json.hpp>
#include <random>
#include <unordered_set>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/core/scene_object.h"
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
    bool active() const { return active_; }
    // The player's deployed units that died in this battle (summoned skeletons not counted).
    int unitsLost() const { return unitsLost_; }

    // Seconds between two rounds of rallying the army forward.
    static constexpr double kRallyInterval = 12;
    // The army size at which a rally is worth it.
    static constexpr int kRallyArmy = 8;

private:
    using Frame = std::vector<InputEvent>;
    void plan(World& w, double runTime);
    void tapAt(Vec2 p);
    void queueWait(int frames);
    bool widgetCenter(World& w, const char* name, Vec2& out) const;
    // Holds the arrow keys (the touch arrows on a touch screen) to bring a world point well into view; false when it already is (or
    // the camera's border keeps it from getting closer).
    bool panTo(World& w, Vec3 p);
    // One step of spending the gems in the shop before the battle; false when done.
    bool shop(World& w);

    std::deque<Frame> queue_;
    std::mt19937 rng_{12345};
    bool seeded_ = false;
    int nextType_ = 0;
    double lastRally_ = 0;
    double lastDeployTry_ = -1;
    std::string scene_;
    bool shopDone_ = false;
    int pendingEntry_ = -1;
    std::vector<std::string> looked_;
    std::optional<Vec3> rallyGoal_;
    void countLosses(World& w);
    bool active_ = false;
    double lastRunTime_ = -1;
    float frameTime_ = 1.0f / 60;
    std::vector<Ref<SceneObject>> army_;
    std::unordered_set<uint64_t> seen_;
    int unitsLost_ = 0;
};

// Installs addBattleSummary and a BattleAutoplay into RunHooks (once).
void installBattleRunHooks();

}  // namespace kelm

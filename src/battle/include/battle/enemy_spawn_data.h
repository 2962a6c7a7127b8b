// The wave pace of every level: one row per level, compiled in so that one battle scene can
// play all of them. The row is picked by the level the level select stored.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

namespace kelm {

// One level's wave properties.
struct EnemySpawnProperties {
    int LevelNumber = 0;                // the row's 1-based position
    int StartEnemyCount = 0;            // spawn steps in the first wave
    float SpawnWait = 0;                // seconds between spawn steps
    int WaveWait = 0;                   // seconds between waves
    int StartWait = 0;                  // seconds before the first wave
    int ExtraEnemiesPerWave = 0;        // spawn steps added to every following wave
    bool RandomSpawnPositions = false;  // spawn point at random (true) or in turn (false)

    bool operator==(const EnemySpawnProperties&) const = default;
};

class EnemySpawnData {
public:
    static constexpr int kRowCount = 33;

    std::vector<EnemySpawnProperties> enemySpawnList;

    // Fills enemySpawnList with the 33 rows.
    EnemySpawnData();

    // The level under progress::kCurrentLevel; an empty or absent value reads as level 1. A value that
    // is not a decimal integer gives nullopt.
    std::optional<int> GetCurrentLevelFromPrefs() const;
    // The row at position (current level - 1); nullopt for a level outside 1..33 or a stored
    // value that is not a decimal integer.
    std::optional<EnemySpawnProperties> GetLevelProperties() const;
    std::optional<EnemySpawnProperties> propertiesForLevel(int level) const;
};

}  // namespace kelm

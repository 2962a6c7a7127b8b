/*
 * Turns the stored level number into that level's wave settings. The constructor builds the table;
 * a lookup parses the stored text, range-checks the number and uses it as an index. Unparsable
 * text and a level without a row both give nullopt, so a caller has one failure case to handle.
 */
#include "battle/enemy_spawn_data.h"

#include <string>

#include "battle/progress_keys.h"
#include "platform/core/decimal.h"
#include "platform/prefs/prefs_store.h"

namespace kelm {

// Row order is the lookup key, so inserting or removing a row shifts every later level. Row {13,
// 10, 6, 6, 2, 2, true} waits 2 seconds, then runs waves of 10, 12, 14 steps and so on.
EnemySpawnData::EnemySpawnData() {
    // LevelNumber, StartEnemyCount, SpawnWait, WaveWait, StartWait, ExtraEnemiesPerWave,
    // RandomSpawnPositions.
    enemySpawnList = {
        {1, 1, 10, 10, 5, 0, true},  {2, 2, 10, 10, 5, 0, true},  {3, 3, 9, 10, 2, 0, true},
        {4, 3, 9, 9, 2, 0, true},    {5, 5, 8, 9, 2, 0, true},    {6, 6, 8, 8, 2, 0, true},
        {7, 7, 7, 8, 2, 0, true},    {8, 8, 7, 7, 2, 0, true},    {9, 9, 6, 7, 2, 0, true},
        {10, 10, 6, 6, 2, 0, true},  {11, 10, 6, 6, 2, 1, true},  {12, 10, 6, 6, 2, 1, true},
        {13, 10, 6, 6, 2, 2, true},  {14, 10, 6, 6, 2, 3, true},  {15, 10, 6, 6, 2, 3, true},
        {16, 10, 6, 6, 2, 4, true},  {17, 10, 6, 6, 2, 5, true},  {18, 10, 5, 6, 2, 5, true},
        {19, 10, 5, 5, 2, 5, true},  {20, 10, 5, 5, 2, 6, true},  {21, 10, 5, 5, 2, 6, true},
        {22, 10, 4, 5, 2, 6, true},  {23, 10, 4, 5, 2, 7, true},  {24, 11, 4, 5, 2, 7, true},
        {25, 11, 4, 5, 2, 7, true},  {26, 11, 4, 4, 2, 7, true},  {27, 11, 4, 4, 2, 7, true},
        {28, 12, 4, 4, 2, 7, true},  {29, 12, 4, 4, 2, 8, true},  {30, 13, 3, 3, 2, 9, true},
        {31, 13, 3, 3, 2, 10, true}, {32, 13, 2, 3, 2, 10, true}, {33, 13, 2, 2, 2, 10, true},
    };
}

std::optional<int> EnemySpawnData::GetCurrentLevelFromPrefs() const {
    // Held in a local because the view made on the next line points into it.
    const std::string stored = PrefsStore::current().getString(progress::kCurrentLevel);
    return parseDecimal(stored.empty() ? std::string_view("1") : std::string_view(stored));
}

std::optional<EnemySpawnProperties> EnemySpawnData::propertiesForLevel(int level) const {
    // Rows are taken by position; LevelNumber is not consulted.
    if (level < 1 || level > static_cast<int>(enemySpawnList.size())) return std::nullopt;
    // Level 1 reads index 0 and level 33 index 32; an unchecked 0 would wrap to a huge index.
    return enemySpawnList[static_cast<size_t>(level - 1)];
}

std::optional<EnemySpawnProperties> EnemySpawnData::GetLevelProperties() const {
    auto level = GetCurrentLevelFromPrefs();
    if (!level) return std::nullopt;
    return propertiesForLevel(*level);
}

}  // namespace kelm

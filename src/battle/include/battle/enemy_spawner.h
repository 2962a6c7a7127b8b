// The enemy waves of a single-player battle: six enemies per spawn step from the scene's spawn
// points, at the pace of the current level's row of the wave table. The waves never end on
// their own; the mission goals end the battle and the time-scale freeze stops the waves.
#pragma once

#include <vector>

#include "battle/enemy_spawn_data.h"
#include "platform/core/component.h"
#include "platform/core/world.h"

namespace kelm {

class EnemySpawner : public Behaviour {
public:
    static void describe(TypeBuilder<EnemySpawner>& t);  // its content fields and methods
    Template enemy;
    Template enemy2;
    Template enemy3;
    // The six wave fields; their designer values are replaced from the level row at start-up.
    int startEnemyCount = 0;
    float spawnWait = 0;
    int waveWait = 0;
    int startWait = 0;
    int extraEnemiesPerWave = 0;
    bool randomSpawnPositions = false;

    Ref<SceneObject> enemyParent;                // "Enemies", made at set-up
    std::vector<Ref<SceneObject>> spawnObjects;  // objects tagged "Enemy spawn position"
    int currentSpawnPosition = 0;
    EnemySpawnData enemySpawnData;

    // Enemies this spawner has created in the process's current battle (for run reports).
    static inline int spawnedCount = 0;

    void awake() override;
    void start() override;

    // Copies the current level's row into the six wave fields. False (fields untouched) when
    // no row matches.
    bool SetEnemySpawnPropertiesForCurrentLevel();
    Routine SpawnWaves();
};

}  // namespace kelm

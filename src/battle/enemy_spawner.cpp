/*
 * Runs the battle's enemy waves as a coroutine. Set-up gathers the spawn points and the parent
 * object, start-up loads the level's row and launches the routine, and the routine then alternates
 * between spawning and waiting. The wave fields are live state: the routine reads them as it goes
 * and raises startEnemyCount after each wave, so reloading the row also undoes that growth.
 */
#include "battle/enemy_spawner.h"

#include "platform/core/random.h"
#include "platform/core/type_registry.h"

namespace kelm {

void EnemySpawner::awake() {
    enemyParent = world().createObject("Enemies");
    // Emptied first so that a repeated set-up would not list a point twice.
    spawnObjects.clear();
    for (SceneObject* o : world().findWithTag("Enemy spawn position")) spawnObjects.emplace_back(o);
    enemySpawnData = EnemySpawnData();
}

void EnemySpawner::start() {
    // Reset ahead of the level check, so a level without a row reports 0 and not an earlier
    // battle's count.
    spawnedCount = 0;
    // No row for the stored level: no wave ever runs.
    if (!SetEnemySpawnPropertiesForCurrentLevel()) return;
    currentSpawnPosition = 0;
    startRoutine("SpawnWaves", SpawnWaves());
}

bool EnemySpawner::SetEnemySpawnPropertiesForCurrentLevel() {
    auto row = enemySpawnData.GetLevelProperties();
    if (!row) return false;
    startEnemyCount = row->StartEnemyCount;
    spawnWait = row->SpawnWait;
    waveWait = row->WaveWait;
    startWait = row->StartWait;
    extraEnemiesPerWave = row->ExtraEnemiesPerWave;
    randomSpawnPositions = row->RandomSpawnPositions;
    return true;
}

Routine EnemySpawner::SpawnWaves() {
    co_await Wait(startWait);
    for (;;) {
        for (int step = 0; step < startEnemyCount; ++step) {
            if (currentSpawnPosition < 0 ||
                currentSpawnPosition >= static_cast<int>(spawnObjects.size()))
                co_return;  // no spawn point to take: the waves end here
            SceneObject* point = spawnObjects[static_cast<size_t>(currentSpawnPosition)].get();
            if (!point) co_return;
            // Each step makes two of each kind, all at the same point, so a 10-step wave creates
            // 60 enemies.
            const Template* order[6] = {&enemy, &enemy2, &enemy3, &enemy, &enemy2, &enemy3};
            SceneObject* made[6] = {};
            for (int i = 0; i < 6; ++i) {
                if (!*order[i]) co_return;  // an empty template ends the waves at this step
                made[i] = world().instantiate(*order[i], point->position(), point->rotation());
                ++spawnedCount;
            }
            for (SceneObject* e : made)
                if (e && enemyParent) e->setParent(enemyParent.get(), true);
            // Drawn after spawning, so it applies to the next step; the very first step uses point
            // 0 even in random mode.
            if (randomSpawnPositions)
                currentSpawnPosition = Random::rangeInt(0, static_cast<int>(spawnObjects.size()));
            // Also runs after a wave's last step, so the gap before the next wave is spawnWait
            // plus waveWait.
            co_await Wait(spawnWait);
        }
        // In turn mode a whole wave shares one point and the index moves between waves: with 3
        // points, 0, 1, 2, 0. A wave of zero steps gets here without the bounds check above, so
        // the empty test prevents a modulo by zero.
        if (!randomSpawnPositions && !spawnObjects.empty())
            currentSpawnPosition =
                (currentSpawnPosition + 1) % static_cast<int>(spawnObjects.size());
        startEnemyCount += extraEnemiesPerWave;
        co_await Wait(waveWait);
    }
}

void EnemySpawner::describe(TypeBuilder<EnemySpawner>& t) {
    t.field("enemy", &EnemySpawner::enemy)
        .field("enemy2", &EnemySpawner::enemy2)
        .field("enemy3", &EnemySpawner::enemy3)
        .field("startEnemyCount", &EnemySpawner::startEnemyCount, limits::kNonNegative)
        .field("spawnWait", &EnemySpawner::spawnWait, limits::kNonNegative)
        .field("waveWait", &EnemySpawner::waveWait, limits::kNonNegative)
        .field("startWait", &EnemySpawner::startWait, limits::kNonNegative)
        .field("extraEnemiesPerWave", &EnemySpawner::extraEnemiesPerWave, limits::kNonNegative)
        .field("randomSpawnPositions", &EnemySpawner::randomSpawnPositions)
        .field("enemyParent", &EnemySpawner::enemyParent)
        .field("spawnObjects", &EnemySpawner::spawnObjects)
        .field("currentSpawnPosition", &EnemySpawner::currentSpawnPosition)
        .staticField("spawnedCount", &EnemySpawner::spawnedCount)
        .method("SetEnemySpawnPropertiesForCurrentLevel",
                &EnemySpawner::SetEnemySpawnPropertiesForCurrentLevel);
}

}  // namespace kelm

#include "battle/register.h"

#include "battle/archer.h"
#include "battle/arrow.h"
#include "battle/castle.h"
#include "battle/character.h"
#include "battle/destroy_pages.h"
#include "battle/enemy_spawner.h"
#include "battle/level_mission.h"
#include "battle/manager.h"
#include "battle/simple_rotation.h"
#include "battle/timed_removal.h"
#include "battle/timestop.h"
#include "battle/walk_area.h"
#include "platform/core/type_registry.h"

namespace kelm {

void registerBattleTypes() {
    static bool done = false;
    if (done) return;
    done = true;

    registerComponent<Manager>("Manager")
        .field("destroyCastle", &Manager::destroyCastle)
        .field("killEnemies", &Manager::killEnemies, limits::kNonNegative)
        .field("timeSeconds", &Manager::timeSeconds, limits::kNonNegative)
        .field("Minimap", &Manager::Minimap)
        .field("minimapZoomSlider", &Manager::minimapZoomSlider)
        .field("GameOverMenu", &Manager::GameOverMenu)
        .field("VictoryMenu", &Manager::VictoryMenu)
        .field("GamePanel", &Manager::GamePanel)
        .field("characterButtons", &Manager::characterButtons)
        .field("showMinimap", &Manager::showMinimap)
        .field("showHideUnitsButton", &Manager::showHideUnitsButton)
        .field("showHideMinimapButton", &Manager::showHideMinimapButton)
        .field("playerCastleStrengthText", &Manager::playerCastleStrengthText)
        .field("enemyCastleStrengthText", &Manager::enemyCastleStrengthText)
        .field("playerCastleStrengthBar", &Manager::playerCastleStrengthBar)
        .field("enemyCastleStrengthBar", &Manager::enemyCastleStrengthBar)
        .field("miniMapCamera", &Manager::miniMapCamera)
        .field("missionPanel", &Manager::missionPanel)
        .field("playerCastleStrengthStart", &Manager::playerCastleStrengthStart, limits::kNonNegative)
        .field("enemyCastleStrengthStart", &Manager::enemyCastleStrengthStart, limits::kNonNegative)
        .field("playerCastleStrength", &Manager::playerCastleStrength, limits::kNonNegative)
        .field("enemyCastleStrength", &Manager::enemyCastleStrength, limits::kNonNegative)
        .field("time", &Manager::time, limits::kNonNegative)
        .field("startMenu", &Manager::startMenu)
        .field("missionSentence", &Manager::missionSentence)
        .staticField("enemiesKilled", &Manager::enemiesKilled)
        .staticField("gameOver", &Manager::gameOver)
        .staticField("victory", &Manager::victory)
        .staticField("StartMenu", &Manager::StartMenu)
        .method("openMissionPanel", &Manager::openMissionPanel)
        .method("endGame", &Manager::endGame)
        .method("surrender", &Manager::surrender)
        .method("showHideUnits", &Manager::showHideUnits)
        .method("showHideMinimap", &Manager::showHideMinimap)
        .method("setMinimapSize", &Manager::setMinimapSize)
        .method("playSfx", &Manager::playSfxNamed)
        .method("restart", &Manager::restart)
        .method("startGame", &Manager::startGame)
        .method("GetCastleStrength", &Manager::GetCastleStrength);

    registerComponent<LevelMission>("LevelMission")
        .field("table", &LevelMission::table)
        .field("appliedLevel", &LevelMission::appliedLevel);

    registerComponent<Castle>("Castle")
        .field("lives", &Castle::lives, limits::kNonNegative)
        .field("size", &Castle::size, limits::kNonNegative)
        .field("fracture", &Castle::fracture);

    registerComponent<WalkArea>("WalkArea")
        .field("center", &WalkArea::center)
        .field("area", &WalkArea::area);

    registerComponent<Character>("Character")
        .field("lives", &Character::lives, limits::kNonNegative)
        .field("damage", &Character::damage, limits::kNonNegative)
        .field("minAttackDistance", &Character::minAttackDistance, limits::kNonNegative)
        .field("castleStoppingDistance", &Character::castleStoppingDistance, limits::kNonNegative)
        .field("addGold", &Character::addGold, limits::kNonNegative)
        .field("attackTag", &Character::attackTag)
        .field("attackCastleTag", &Character::attackCastleTag)
        .field("dieParticles", &Character::dieParticles)
        .field("ragdoll", &Character::ragdoll)
        .field("attackAudio", &Character::attackAudio)
        .field("runAudio", &Character::runAudio)
        .field("selected", &Character::selected)
        .field("currentTarget", &Character::currentTarget)
        .field("castleAttackPosition", &Character::castleAttackPosition)
        .field("wizard", &Character::wizard)
        .field("spawnEffect", &Character::spawnEffect)
        .field("skeleton", &Character::skeleton)
        .field("skeletonAmount", &Character::skeletonAmount, limits::kNonNegative)
        .field("newSkeletonsWaitTime", &Character::newSkeletonsWaitTime, limits::kNonNegative)
        .field("agent", &Character::agent)
        .field("health", &Character::health)
        .field("healthbar", &Character::healthbar)
        .field("selectedObject", &Character::selectedObject)
        .field("goingToClickedPos", &Character::goingToClickedPos)
        .field("startLives", &Character::startLives, limits::kNonNegative)
        .field("defaultStoppingDistance", &Character::defaultStoppingDistance, limits::kNonNegative)
        .field("castle", &Character::castle)
        .field("wizardSpawns", &Character::wizardSpawns)
        .field("targetPosition", &Character::targetPosition)
        .field("source", &Character::source)
        .field("randomTarget", &Character::randomTarget)
        .field("area", &Character::area)
        .field("dustEffect", &Character::dustEffect)
        .method("findCurrentTarget", &Character::findCurrentTarget)
        .method("findClosestCastle", &Character::findClosestCastle)
        .method("checkForClickedPosition", &Character::checkForClickedPosition);

    registerComponent<EnemySpawner>("EnemySpawner")
        .field("enemy", &EnemySpawner::enemy)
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

    registerComponent<archer>("archer")
        .field("arrow", &archer::arrow)
        .field("arrowSpawner", &archer::arrowSpawner)
        .field("animationArrow", &archer::animationArrow)
        .field("shooting", &archer::shooting)
        .field("addArrowForce", &archer::addArrowForce)
        .field("newArrow", &archer::newArrow)
        .field("shootingForce", &archer::shootingForce, limits::kNonNegative)
        .field("animator", &archer::animator);

    registerComponent<Arrow>("Arrow")
        .field("arrowOwner", &Arrow::arrowOwner)
        .field("archerTag", &Arrow::archerTag)
        .field("rb", &Arrow::rb);

    registerComponent<DeleteParticles>("DeleteParticles")
        .field("lifetime", &DeleteParticles::lifetime, limits::kNonNegative);
    registerComponent<stone>("stone");
    registerComponent<SimpleRotation>("SimpleRotation").field("speed", &SimpleRotation::speed);
    registerComponent<Timestop>("Timestop");
    registerComponent<DESTROY>("DESTROY")
        .field("image", &DESTROY::image)
        .field("image2", &DESTROY::image2)
        .field("image3", &DESTROY::image3)
        .field("image4", &DESTROY::image4)
        .field("image5", &DESTROY::image5)
        .field("image6", &DESTROY::image6)
        .method("DestroyObject", &DESTROY::DestroyObject)
        .method("DestroyObject2", &DESTROY::DestroyObject2)
        .method("DestroyObject3", &DESTROY::DestroyObject3)
        .method("DestroyObject4", &DESTROY::DestroyObject4)
        .method("DestroyObject5", &DESTROY::DestroyObject5)
        .method("DestroyObject6", &DESTROY::DestroyObject6);
}

}  // namespace kelm

/*
 * Makes the battle's component types known to the type registry under the names given here.
 */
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
    // Lets the list run once per process; later calls return at once, so several callers may ask
    // for it.
    if (!runOnce("battle types")) return;
    // Content refers to components by these strings, so they must keep their exact spelling and
    // case, as in "stone" and "DESTROY".
    registerComponent<Manager>("Manager");
    registerComponent<LevelMission>("LevelMission");
    registerComponent<Castle>("Castle");
    registerComponent<WalkArea>("WalkArea");
    registerComponent<Character>("Character");
    registerComponent<EnemySpawner>("EnemySpawner");
    registerComponent<archer>("archer");
    registerComponent<Arrow>("Arrow");
    registerComponent<DeleteParticles>("DeleteParticles");
    registerComponent<stone>("stone");
    registerComponent<SimpleRotation>("SimpleRotation");
    registerComponent<Timestop>("Timestop");
    registerComponent<DESTROY>("DESTROY");
}

}  // namespace kelm

// One deployable unit type: the unit template, its price, its button picture, and the button
// built for it when the battle starts.
#pragma once

#include "platform/core/object.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/ui/sprite.h"

namespace kelm {

struct Troop {
    static void describe(TypeBuilder<Troop>& t);  // its content fields and methods
    Template deployableTroops;  // root carries a Character
    int troopCosts = 0;         // gold
    Asset<Sprite> buttonImage;
    Ref<SceneObject> button;  // set by CharacterManager::addCharacterButtons
};

}  // namespace kelm

KELM_RECORD(kelm::Troop);

/*
 * Puts the battle UI into its starting state and ties its references to names. On awake it
 * switches off the elements that are shown only on demand, and the type description pairs each
 * listed reference with a string through which it can be addressed.
 */
#include "online/battle/game_ui.h"

#include "platform/core/scene_object.h"

namespace kelm {

void GameUI::awake() {
    // Iterates over addresses, so the references are not copied, and skips unset ones. The
    // selection label has to start inactive, because CheckSelectionModeLabel starts its routine
    // only while the label is off.
    for (auto* r : {&goldWarning, &battleResultPanel, &selectionModeLabel, &bombRange})
        if (SceneObject* o = r->get()) o->setActive(false);
    for (auto& w : wrongSideWarnings)
        if (SceneObject* o = w.get()) o->setActive(false);
}

void GameUI::describe(TypeBuilder<GameUI>& t) {
    // The compiler checks the member pointer but not the string, so renaming a member does not
    // change the name it is registered under.
    t.field("leftCastleStrengthText", &GameUI::leftCastleStrengthText)
        .field("rightCastleStrengthText", &GameUI::rightCastleStrengthText)
        .field("leftCastleStrengthBar", &GameUI::leftCastleStrengthBar)
        .field("rightCastleStrengthBar", &GameUI::rightCastleStrengthBar)
        .field("battleResultPanel", &GameUI::battleResultPanel)
        .field("battleResultTitle", &GameUI::battleResultTitle)
        .field("battleResultDuration", &GameUI::battleResultDuration)
        .field("battleResultKilledEnemies", &GameUI::battleResultKilledEnemies)
        .field("battleResultKilledAllies", &GameUI::battleResultKilledAllies)
        .field("gamePanel", &GameUI::gamePanel)
        .field("selectionModeLabel", &GameUI::selectionModeLabel)
        .field("goldWarning", &GameUI::goldWarning)
        .field("wrongSideWarnings", &GameUI::wrongSideWarnings)
        .field("characterList", &GameUI::characterList)
        .field("killList", &GameUI::killList)
        .field("killLabel", &GameUI::killLabel)
        .field("button", &GameUI::button)
        .field("goldBar", &GameUI::goldBar)
        .field("goldText", &GameUI::goldText)
        .field("selectionBox", &GameUI::selectionBox)
        .field("selectionCanvas", &GameUI::selectionCanvas)
        .field("selectionButton", &GameUI::selectionButton)
        .field("boxSelectTarget", &GameUI::boxSelectTarget)
        .field("bombLoadingBar", &GameUI::bombLoadingBar)
        .field("bombButton", &GameUI::bombButton)
        .field("bombRange", &GameUI::bombRange);
}

}  // namespace kelm

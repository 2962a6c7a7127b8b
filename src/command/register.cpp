#include "command/register.h"

#include "command/button_stats.h"
#include "command/cam_controller.h"
#include "command/camera_border_restrict.h"
#include "command/camrotate.h"
#include "command/character_manager.h"
#include "command/drag_ui.h"
#include "command/fix_button_position.h"
#include "command/mobile.h"
#include "command/troop.h"
#include "platform/core/type_registry.h"
#include "press_release_events.h"

namespace kelm {

void registerCommandTypes() {
    static bool done = false;
    if (done) return;
    done = true;

    registerRecord<Troop>("Troop")
        .field("deployableTroops", &Troop::deployableTroops)
        .field("troopCosts", &Troop::troopCosts, limits::kNonNegative)
        .field("buttonImage", &Troop::buttonImage)
        .field("button", &Troop::button);

    registerComponent<CharacterManager>("CharacterManager")
        .staticField("startGold", &CharacterManager::startGold)
        .field("rectangleStyle", &CharacterManager::rectangleStyle)
        .field("newUnitEffect", &CharacterManager::newUnitEffect)
        .field("cursorTexture", &CharacterManager::cursorTexture)
        .field("cursorTexture1", &CharacterManager::cursorTexture1)
        .field("highlightSelectedButton", &CharacterManager::highlightSelectedButton)
        .field("buttonHighlight", &CharacterManager::buttonHighlight)
        .field("button", &CharacterManager::button)
        .field("bombLoadingSpeed", &CharacterManager::bombLoadingSpeed, limits::kNonNegative)
        .field("BombRange", &CharacterManager::BombRange, limits::kNonNegative)
        .field("bombExplosion", &CharacterManager::bombExplosion)
        .field("deselectKey", &CharacterManager::deselectKey)
        .field("troops", &CharacterManager::troops)
        .staticField("clickedPos", &CharacterManager::clickedPos)
        .staticField("gold", &CharacterManager::gold)
        .staticField("target", &CharacterManager::target)
        .field("mouseDownPos", &CharacterManager::mouseDownPos)
        .field("mouseLastPos", &CharacterManager::mouseLastPos)
        .field("visible", &CharacterManager::visible)
        .field("isDown", &CharacterManager::isDown)
        .field("knights", &CharacterManager::knights)
        .field("selectedUnit", &CharacterManager::selectedUnit)
        .field("goldText", &CharacterManager::goldText)
        .field("goldWarning", &CharacterManager::goldWarning)
        .field("addedGoldText", &CharacterManager::addedGoldText)
        .field("characterList", &CharacterManager::characterList)
        .field("characterParent", &CharacterManager::characterParent)
        .field("selectButton", &CharacterManager::selectButton)
        .field("bombLoadingBar", &CharacterManager::bombLoadingBar)
        .field("bombProgress", &CharacterManager::bombProgress)
        .field("isPlacingBomb", &CharacterManager::isPlacingBomb)
        .field("bombRange", &CharacterManager::bombRange, limits::kNonNegative)
        .staticField("selectionMode", &CharacterManager::selectionMode)
        .staticField("unitsDeployed", &CharacterManager::unitsDeployed)
        .method("addCharacterButtons", &CharacterManager::addCharacterButtons)
        .method("selectUnit", &CharacterManager::selectUnit)
        .method("AddGold", &CharacterManager::AddGold)
        .method("selectCharacters", &CharacterManager::selectCharacters)
        .method("placeBomb", &CharacterManager::placeBomb);

    registerComponent<buttonStats>("buttonStats")
        .field("selectUnitOnClick", &buttonStats::selectUnitOnClick)
        .field("stats", &buttonStats::stats)
        .field("manager", &buttonStats::manager)
        .method("press", &buttonStats::press);

    registerComponent<CamController>("CamController")
        .field("defaultMovespeed", &CamController::defaultMovespeed)
        .field("keyboardPan", &CamController::keyboardPan)
        .staticField("movespeed", &CamController::movespeed)
        .staticField("zoomSpeed", &CamController::zoomSpeed)
        .staticField("mouseSensitivity", &CamController::mouseSensitivity)
        .staticField("clampAngle", &CamController::clampAngle);

    registerComponent<Mobile>("Mobile")
        .field("moveRight", &Mobile::moveRight)
        .field("moveLeft", &Mobile::moveLeft)
        .field("moveUp", &Mobile::moveUp)
        .field("moveDown", &Mobile::moveDown)
        .field("buttons", &Mobile::buttons)
        .field("switchSelectionModeButton", &Mobile::switchSelectionModeButton)
        .staticField("deployMode", &Mobile::deployMode)
        .staticField("selectionModeMove", &Mobile::selectionModeMove)
        .field("moveUnits", &Mobile::moveUnits)
        .field("selectUnits", &Mobile::selectUnits)
        .field("alwaysActive", &Mobile::alwaysActive)
        .method("moveCameraButtonDown", &Mobile::moveCameraButtonDown)
        .method("moveCameraButtonUp", &Mobile::moveCameraButtonUp)
        .method("toggleDeployMode", &Mobile::toggleDeployMode)
        .method("switchSelectionMode", &Mobile::switchSelectionMode);

    registerComponent<CameraBorderRestrict>("CameraBorderRestrict")
        .field("X1", &CameraBorderRestrict::X1)
        .field("X2", &CameraBorderRestrict::X2)
        .field("Z1", &CameraBorderRestrict::Z1)
        .field("Z2", &CameraBorderRestrict::Z2);

    registerComponent<camrotate>("camrotate").method("camrotation", &camrotate::camrotation);

    registerComponent<dragUI>("dragUI")
        .field("dragObject", &dragUI::dragObject)
        .field("dragTransform", &dragUI::dragTransform);

    registerComponent<fixButtonPositionOnAllResolutions>("fixButtonPositionOnAllResolutions")
        .field("positionFix", &fixButtonPositionOnAllResolutions::positionFix)
        .field("initialPosition", &fixButtonPositionOnAllResolutions::initialPosition);

    registerComponent<PressReleaseEvents>("PressReleaseEvents")
        .field("onDown", &PressReleaseEvents::onDown)
        .field("onUp", &PressReleaseEvents::onUp);

}

}  // namespace kelm

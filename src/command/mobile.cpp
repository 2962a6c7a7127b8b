/*
 * Turns held arrow buttons into camera movement and switches the touch modes. Button-down and
 * button-up calls set and clear four flags, which update reads each frame to pan the rig through
 * CamController. The two mode switches are static state shared with other code, so the methods
 * here flip them and then bring the button pictures or colours into line.
 */
#include "command/mobile.h"

#include "battle/manager.h"
#include "command/cam_controller.h"
#include "command/character_manager.h"
#include "platform/core/scene_helpers.h"
#include "platform/core/time.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/ui/image.h"

namespace kelm {

void Mobile::awake() {
    if (!alwaysActive && !Input::touchSupported()) gameObject().setActive(false);
}

void Mobile::start() {
    switchSelectionModeButton = findByName(world(), "Switch selection mode button");
    buttons = findByName(world(), "Buttons");
}

// Returns null for an unknown direction, which makes both callers ignore it.
bool* Mobile::flag(const std::string& direction) {
    if (direction == "right") return &moveRight;
    if (direction == "left") return &moveLeft;
    if (direction == "up") return &moveUp;
    if (direction == "down") return &moveDown;
    return nullptr;
}

void Mobile::moveCameraButtonDown(std::string direction) {
    if (bool* f = flag(direction)) *f = true;
}

void Mobile::moveCameraButtonUp(std::string direction) {
    if (bool* f = flag(direction)) *f = false;
}

void Mobile::update() {
    // Scaling by frame time keeps the speed independent of frame rate: at 20 units per second, a
    // 0.05 s frame moves 1 unit.
    const float step = Time::deltaTime() * CamController::movespeed;
    float right = 0, up = 0;
    if (moveLeft) right -= step;
    if (moveRight) right += step;
    if (moveUp) up += step;
    if (moveDown) up -= step;
    // Opposite buttons held together cancel to 0, so no pan is made.
    if (right != 0 || up != 0) CamController::pan(right, up);
    if (buttons) buttons->setActive(!Manager::victory && !Manager::gameOver);
}

// The mode flips even when the button or its Image is missing; only the tint is skipped then.
void Mobile::toggleDeployMode() {
    deployMode = !deployMode;
    SceneObject* b = findByName(world(), "Deploy units button");
    Image* img = b ? b->getComponent<Image>() : nullptr;
    if (deployMode) {
        if (img) img->color = Color::red();
        // Turning deploy mode on during selection mode also calls the manager's selectCharacters;
        // turning it off makes no such call.
        if (CharacterManager::selectionMode)
            if (SceneObject* m = world().find("Manager"))
                if (auto* cm = m->getComponent<CharacterManager>()) cm->selectCharacters();
    } else if (img) {
        img->color = Color::white();
    }
}

void Mobile::switchSelectionMode() {
    selectionModeMove = !selectionModeMove;
    // Before start has found the button this reference is unset, so the mode changes without a new
    // picture.
    if (switchSelectionModeButton)
        if (auto* img = switchSelectionModeButton->getComponent<Image>())
            img->sprite = selectionModeMove ? moveUnits : selectUnits;
}

void Mobile::describe(TypeBuilder<Mobile>& t) {
    // selectionModeMove is a reference, so its address here is that of PlayerCommand's own flag,
    // not of a copy.
    t.field("moveRight", &Mobile::moveRight)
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
}

}  // namespace kelm

/*
 * Turns presses of on-screen buttons into camera panning, deploy mode and selection mode. The
 * press and release handlers only set direction flags; update() turns these into a pan step each
 * frame, then shows or hides the buttons from the state of the banner, the game panel and the
 * local castle. The camera, deploy and selection switches are static, so every instance shares
 * them. Deploy mode and panning exclude each other.
 */
#include "online/battle/mobile_multiplayer.h"

#include "command/cam_controller.h"
#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "platform/core/scene_helpers.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/ui/image.h"

namespace kelm {

void MobileMultiplayer::start() {
    switchSelectionModeButton = findByName(world(), "Switch selection mode button");
    buttons = findByName(world(), "Buttons");
    if (CastleMultiplayer* c = CastleMultiplayer::local()) localCastle = c;
    // Without a startBannerOf hook startUI keeps the value it had, and a null one counts in
    // update() as no banner showing.
    if (startBannerOf) startUI = startBannerOf(world());
    gameUI = world().findObjectOfType<GameUI>();
}

// Hands out the address of the flag, so press and release share one lookup. The match is exact
// ("Right" finds nothing), and an unknown direction gives null, which both callers ignore.
bool* MobileMultiplayer::flag(const std::string& direction) {
    if (direction == "right") return &moveRight;
    if (direction == "left") return &moveLeft;
    if (direction == "up") return &moveUp;
    if (direction == "down") return &moveDown;
    return nullptr;
}

void MobileMultiplayer::MoveCameraButtonDown(std::string direction) {
    if (bool* f = flag(direction)) *f = true;
}

void MobileMultiplayer::MoveCameraButtonUp(std::string direction) {
    if (bool* f = flag(direction)) *f = false;
}

// Opposite directions held together cancel out. With a speed of 10 and a 0.02 s frame the step is
// 0.2, so right and up give (0.2, 0.2).
Vec2 MobileMultiplayer::panStep(float dt) const {
    const float step = dt * CamController::movespeed;
    Vec2 p{0, 0};
    if (moveLeft) p.x -= step;
    if (moveRight) p.x += step;
    if (moveUp) p.y += step;
    if (moveDown) p.y -= step;
    return p;
}

void MobileMultiplayer::update() {
    // The castle may come after this object's start (the lobby makes it).
    if (!localCastle)
        if (CastleMultiplayer* c = CastleMultiplayer::local()) localCastle = c;
    if (!gameUI) gameUI = world().findObjectOfType<GameUI>();
    // 1.
    if (camEnabled) {
        const Vec2 p = panStep(world().time().deltaTime);
        if (p.x != 0 || p.y != 0) CamController::pan(p.x, p.y);
    }
    // 2. Only between the start banner and the result panel.
    if (SceneObject* b = buttons.get()) {
        // A missing banner does not hold the buttons back, but a missing GameUI or game panel
        // does: they stay hidden until both exist and the panel is active.
        const bool banner = startUI && startUI->activeSelf();
        GameUI* ui = gameUI.get();
        const bool game = ui && ui->gamePanel && ui->gamePanel->activeSelf();
        const bool on = !banner && game;
        if (b->activeSelf() != on) b->setActive(on);
    }
    // 3.
    if (CastleMultiplayer* c = localCastle.get())
        if (SceneObject* s = switchSelectionModeButton.get())
            if (s->activeSelf() != c->selectionMode) s->setActive(c->selectionMode);
}

void MobileMultiplayer::ToggleDeployMode() {
    // 1.
    deployMode = !deployMode;
    // 2.
    if (SceneObject* b = findByName(world(), "Deploy units button"))
        if (auto* img = b->getComponent<Image>()) img->color = deployMode ? Color{1, 0, 0, 1} : Color{1, 1, 1, 1};
    // 3.
    CastleMultiplayer* c = localCastle.get();
    // A tap may come before update() has found the castle, so look it up again for this call.
    if (!c) c = CastleMultiplayer::local();
    // Entering deploy mode ends a running castle selection; leaving deploy mode does not bring it
    // back.
    if (deployMode && c && c->selectionMode) c->ChangeSelectionMode();
    // 4.
    camEnabled = !deployMode;
}

// The mode flips even when the button or its image is missing; only the sprite depends on them.
void MobileMultiplayer::SwitchSelectionMode() {
    selectionModeMove = !selectionModeMove;
    if (SceneObject* s = switchSelectionModeButton.get())
        if (auto* img = s->getComponent<Image>()) img->sprite = selectionModeMove ? moveUnits : selectUnits;
}

void MobileMultiplayer::describe(TypeBuilder<MobileMultiplayer>& t) {
    t.field("moveRight", &MobileMultiplayer::moveRight)
        .field("moveLeft", &MobileMultiplayer::moveLeft)
        .field("moveUp", &MobileMultiplayer::moveUp)
        .field("moveDown", &MobileMultiplayer::moveDown)
        .field("buttons", &MobileMultiplayer::buttons)
        .field("switchSelectionModeButton", &MobileMultiplayer::switchSelectionModeButton)
        .staticField("camEnabled", &MobileMultiplayer::camEnabled)
        .staticField("deployMode", &MobileMultiplayer::deployMode)
        .staticField("selectionModeMove", &MobileMultiplayer::selectionModeMove)
        .field("moveUnits", &MobileMultiplayer::moveUnits)
        .field("selectUnits", &MobileMultiplayer::selectUnits)
        .field("localCastle", &MobileMultiplayer::localCastle)
        .field("startUI", &MobileMultiplayer::startUI)
        .field("gameUI", &MobileMultiplayer::gameUI)
        .method("MoveCameraButtonDown", &MobileMultiplayer::MoveCameraButtonDown)
        .method("MoveCameraButtonUp", &MobileMultiplayer::MoveCameraButtonUp)
        .method("ToggleDeployMode", &MobileMultiplayer::ToggleDeployMode)
        .method("SwitchSelectionMode", &MobileMultiplayer::SwitchSelectionMode);
}

}  // namespace kelm

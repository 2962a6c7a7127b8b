// The single-player touch controls, on the scene object "Mobile": four arrow buttons that pan
// the camera while held, a deploy-mode switch (taps deploy units) and a select/move switch (in
// selection mode, taps either draw the selection rectangle or give move orders).
//
// The object exists only on touch screens: on a device without one (Input::touchSupported()
// false, no --touch) it deactivates itself at set-up, so the battle plays with mouse buttons.
#pragma once

#include <string>

#include "battle/player_command.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/ui/sprite.h"

namespace kelm {

class Mobile : public Behaviour {
public:
    static void describe(TypeBuilder<Mobile>& t);  // its content fields and methods
    bool moveRight = false, moveLeft = false, moveUp = false, moveDown = false;
    Ref<SceneObject> buttons;                    // "Buttons"
    Ref<SceneObject> switchSelectionModeButton;  // "Switch selection mode button"
    static inline bool deployMode = true;
    static inline bool& selectionModeMove = PlayerCommand::selectionModeMove;  // stored by the battle
    Asset<Sprite> moveUnits;    // the switch's picture in move mode
    Asset<Sprite> selectUnits;  // the switch's picture in select mode

    // Content: keep the object on desktops too (tests, previews).
    bool alwaysActive = false;

    void awake() override;
    void start() override;
    void update() override;

    void moveCameraButtonDown(std::string direction);
    void moveCameraButtonUp(std::string direction);
    void toggleDeployMode();
    void switchSelectionMode();

private:
    bool* flag(const std::string& direction);
};

}  // namespace kelm

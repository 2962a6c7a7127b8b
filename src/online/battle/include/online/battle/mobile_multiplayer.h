// MobileMultiplayer: the touch controls of the online battle, on the scene object "Mobile
// multiplayer" (which keeps itself only on touch screens): four camera arrows that pan while
// held, a deploy-mode switch (taps deploy units) and a select/move switch (in selection mode a
// tap gives a move order instead of drawing a box).
//
// The three flags are process-wide and keep their values into later matches. Deploy mode and
// selection mode exclude each other; the arrows pan only while neither is on (camEnabled).
// Held arrows add up: two of them pan diagonally, left and right together cancel.
#pragma once

#include <functional>
#include <string>

#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/ui/sprite.h"

namespace kelm {

class CastleMultiplayer;
class GameUI;

class MobileMultiplayer : public Behaviour {
public:
    static void describe(TypeBuilder<MobileMultiplayer>& t);
    bool moveRight = false, moveLeft = false, moveUp = false, moveDown = false;
    Ref<SceneObject> buttons;                    // "Buttons"
    Ref<SceneObject> switchSelectionModeButton;  // "Switch selection mode button"
    static inline bool camEnabled = true;
    static inline bool deployMode = false;
    static inline bool selectionModeMove = false;
    Asset<Sprite> moveUnits;    // the switch's picture in move mode
    Asset<Sprite> selectUnits;  // the switch's picture in select mode
    Ref<CastleMultiplayer> localCastle;
    // The match's start banner (the match flow's InitializeGame.startUI, given through
    // startBannerOf: the battle does not know the match flow).
    Ref<SceneObject> startUI;
    Ref<GameUI> gameUI;
    static inline std::function<SceneObject*(World&)> startBannerOf;

    void start() override;
    void update() override;

    void MoveCameraButtonDown(std::string direction);
    void MoveCameraButtonUp(std::string direction);
    void ToggleDeployMode();
    void SwitchSelectionMode();

    // The pan of one frame from the held arrows: (right, up) in world units.
    Vec2 panStep(float dt) const;

private:
    bool* flag(const std::string& direction);
};

}  // namespace kelm

// The battle's start menu: it tells the battle where the start menu is (the shared
// Manager::StartMenu), writes the level and its mission into its texts, and closes when the
// player starts the battle. The shop's opening button sits on it; the content keeps the battle
// frozen while it is open.
#pragma once

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"

namespace kelm {

class Text;

class StartMenuPanel : public Behaviour {
public:
    Ref<Text> titleText;    // designer: gets "Level N"
    Ref<Text> missionText;  // designer: gets the mission of the level

    void awake() override;
    void update() override;
    // Bound to the start button.
    void startBattle();

private:
    bool filled_ = false;
};

// A label that stays over a 3D object: each frame it moves its widget to where the object (plus
// `offset`, world units) shows on the main camera's screen. Used to name the 3D menu buttons.
class MenuLabel : public Behaviour {
public:
    Ref<SceneObject> target;  // designer
    Vec3 offset{};            // designer

    void lateUpdate() override;
};

}  // namespace kelm

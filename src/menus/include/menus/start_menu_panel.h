// The battle's start menu: it tells the battle where the start menu is (the shared
// Manager::StartMenu), writes the level and its mission into its texts, opens the unit shop, and
// closes when the player starts the battle. The content keeps the battle frozen while it is open
// (a Timestop on the same object), so closing it sets the time scale back to 1.
#pragma once

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"

namespace kelm {

class Text;

class StartMenuPanel : public Behaviour {
public:
    static void describe(TypeBuilder<StartMenuPanel>& t);  // its content fields and methods
    Ref<Text> titleText;    // designer: gets "Level N"
    Ref<Text> missionText;  // designer: gets the mission of the level

    void awake() override;
    void update() override;
    // Bound to the start button: closes the menu and lets the battle run.
    void startBattle();
    // Bound to the shop button: opens the battle's unit shop.
    void openShop();

private:
    bool filled_ = false;
};

// A label that stays over a 3D object: each frame it moves its widget to where the object (plus
// `offset`, world units) shows on the main camera's screen. Used to name the 3D menu buttons.
class MenuLabel : public Behaviour {
public:
    static void describe(TypeBuilder<MenuLabel>& t);  // its content fields and methods
    Ref<SceneObject> target;  // designer
    Vec3 offset{};            // designer

    void lateUpdate() override;
};

}  // namespace kelm

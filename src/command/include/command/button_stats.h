// The behaviour on each unit button: shows the unit's statistics panel (child "Stats") while the
// pointer hovers the button, and chooses the button's unit type when pressed. The button's
// object name is the troop index.
#pragma once

#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/ui/event_system.h"

namespace kelm {

class CharacterManager;

class buttonStats : public Behaviour,
                    public PointerEnterHandler,
                    public PointerExitHandler,
                    public PointerDownHandler,
                    public PointerUpHandler {
public:
    static void describe(TypeBuilder<buttonStats>& t);  // its content fields and methods
    bool selectUnitOnClick = true;
    Ref<SceneObject> stats;         // child "Stats"
    Ref<CharacterManager> manager;  // found at start when selectUnitOnClick

    void start() override;
    void onPointerEnter(const PointerEvent& e) override;
    void onPointerExit(const PointerEvent& e) override;
    void onPointerDown(const PointerEvent& e) override;
    void onPointerUp(const PointerEvent& e) override;

    // What a press does, also for presses from code.
    void press();
};

}  // namespace kelm

// The mode select: "MenuButton_01" goes online (video advert, banner hidden, the online menu),
// "MenuButton_02" offline (the level select); the back key returns to the main menu.
#pragma once

#include <string>

#include "platform/audio/audio_clip.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/core/type_registry.h"
#include "platform/physics/physics.h"

namespace kelm {

class ONOFFSELECT : public Behaviour {
public:
    static void describe(TypeBuilder<ONOFFSELECT>& t);  // its content fields and methods
    Asset<AudioClip> menuTapSfx;  // designer
    Ref<SceneObject> objectTapped;
    RaycastHit hitInfo;
    Ray ray;

    static constexpr float kLoadWait = 2.5f;
    static constexpr float kQuitWait = 0.5f;

    void awake() override;
    void start() override;
    void update() override;

    void playSfx(const Asset<AudioClip>& _sfx);
    Routine loadLevel(std::string scene);
    Routine quitLevel(std::string scene);
};

}  // namespace kelm

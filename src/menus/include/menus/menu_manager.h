// The main menu: taps on the 3D menu buttons "MenuButton_01" .. "MenuButton_06", the bound
// buttons (levels, online menu, quit screen, share), and the back key (interstitial, then the
// quit screen).
#pragma once

#include <string>

#include "platform/audio/audio_clip.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/core/type_registry.h"
#include "platform/physics/physics.h"

namespace kelm {

class menuManager : public Behaviour {
public:
    static void describe(TypeBuilder<menuManager>& t);  // its content fields and methods
    Asset<AudioClip> menuTapSfx;  // designer
    Ref<SceneObject> objectTapped;
    // The share action's texts; from the deployment settings.
    std::string subject;
    std::string body;
    RaycastHit hitInfo;
    Ray ray;

    static constexpr float kLoadWait = 2.5f;
    static constexpr float kQuitWait = 0.5f;

    menuManager();

    void awake() override;
    void start() override;
    void update() override;

    void StartLevels();
    void StartMultiPlayerManu();
    void BackToQuit();
    void OnAndroidTextSharingClick();

    void playSfx(const Asset<AudioClip>& _sfx);
    Routine loadLevel(std::string scene);
    Routine quitLevel(std::string scene);
    Routine shareTextInAnroid();
};

}  // namespace kelm

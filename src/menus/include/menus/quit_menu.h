// The quit screen: Quit ends the application, NoButton returns to the main menu, RateUs and
// Ad1..Ad4 open the rate page and four cross-promotion pages; the back key ends the application.
#pragma once

#include <string>

#include "platform/audio/audio_clip.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/core/type_registry.h"

namespace kelm {

class quitmenu : public Behaviour {
public:
    static void describe(TypeBuilder<quitmenu>& t);  // its content fields and methods
    Asset<AudioClip> menuTapSfx;  // designer
    Ref<SceneObject> objectTapped;

    static constexpr float kLoadWait = 0.5f;

    void awake() override;
    void start() override;
    void update() override;

    void Quit();
    void NoButton();
    void RateUs();
    void Ad1();
    void Ad2();
    void Ad3();
    void Ad4();

    void playSfx(const Asset<AudioClip>& _sfx);
    Routine loadLevel(std::string scene);
};

}  // namespace kelm

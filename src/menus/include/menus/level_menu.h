// The battle's pause menu: the back key (only in the frame it goes down, and only while the
// battle runs) freezes the game, asks for an interstitial and shows the menu; its buttons
// continue, go home, replay or go to the next level.
//
// An advert (interstitial or video) that comes up over the running battle -- the interstitial
// asked for at the pause shows half a second after Continue -- pauses the battle while it
// covers the screen, and the battle resumes when it closes. One frame may pass before the pause
// takes hold. A battle frozen for another reason (pause menu, result panel, settings) is left
// frozen.
#pragma once

#include <string>

#include "platform/audio/audio_clip.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/core/type_registry.h"

namespace kelm {

class levelmenu : public Behaviour {
public:
    static void describe(TypeBuilder<levelmenu>& t);  // its content fields and methods
    Ref<SceneObject> pausemenu;  // designer

    void update() override;
    // This menu froze the battle for an advert, and restores `scaleBeforeAdvert` when it closes.
    bool pausedForAdvert = false;
    float scaleBeforeAdvert = 1;

    void home();
    void replay();
    void nextlevel();
    void gameContinue();
};

// A back-key handler any scene may carry: video advert, then back to the main menu.
class BACKTOMENU : public Behaviour {
public:
    static void describe(TypeBuilder<BACKTOMENU>& t);  // its content fields and methods
    Asset<AudioClip> menuTapSfx;  // designer

    static constexpr float kQuitWait = 0.5f;

    void update() override;
    void playSfx(const Asset<AudioClip>& _sfx);
    Routine quitLevel(std::string scene);
};

}  // namespace kelm

/*
 * Runs the pause side of a level and the ways out of it. Time scale 0 is the shared mark of a
 * stopped game: update sets it while an advert covers the game or when the back key opens the
 * pause menu, and gameContinue puts it back to 1. The scene buttons call ReklamScript and load
 * their scene at once, while BACKTOMENU answers the back key with a sound, a fade and a delayed
 * load.
 */
#include "menus/level_menu.h"

#include "ads/reklam_script.h"
#include "menu_common.h"
#include "menus/now_loading.h"
#include "platform/core/time.h"
#include "platform/core/type_registry.h"
#include "platform/input/input.h"
#include "platform/scene/scene_manager.h"

namespace kelm {

void levelmenu::update() {
    const bool covered = ReklamScript::advertCovering();
    // A scale of 0 is not recorded, so a game the pause menu has already stopped stays stopped
    // when the advert goes. A running game at scale 1 is saved as 1, stopped, and set back to 1.
    if (covered && !pausedForAdvert && Time::timeScale() > 0) {
        scaleBeforeAdvert = Time::timeScale();
        Time::setTimeScale(0);
        pausedForAdvert = true;
    } else if (!covered && pausedForAdvert) {
        pausedForAdvert = false;
        // Unless something else set the time scale meanwhile.
        if (Time::timeScale() == 0) Time::setTimeScale(scaleBeforeAdvert);
    }
    // Ignored while time stands still, so a second press on the pause menu does not request
    // another advert.
    if (Input::getKeyDown(Input::backKey()) && Time::timeScale() != 0) {
        Time::setTimeScale(0);
        ReklamScript::InsterstitialGoster();
        if (SceneObject* p = pausemenu.get()) p->setActive(true);
    }
}

void levelmenu::home() {
    ReklamScript::BannerGoster();
    SceneManager::loadScene("menu");
}

void levelmenu::replay() {
    ReklamScript::InsterstitialGoster();
    SceneManager::loadScene("GameScene");
}

void levelmenu::nextlevel() {
    ReklamScript::BannerGoster();
    SceneManager::loadScene("levels");
}

void levelmenu::gameContinue() {
    Time::setTimeScale(1);
    if (SceneObject* p = pausemenu.get()) p->setActive(false);
}

void BACKTOMENU::update() {
    if (menu::backKeyPressed()) {
        ReklamScript::ShowVideoAd();
        startRoutine("quitLevel", quitLevel("menu"));
    }
}

void BACKTOMENU::playSfx(const Asset<AudioClip>& _sfx) {
    menu::playSfx(*this, _sfx);
}

Routine BACKTOMENU::quitLevel(std::string scene) {
    playSfx(menuTapSfx);
    // Raised before the wait, which gives the overlay time to fade in before the scene changes.
    nowLoading::canFade = true;
    co_await Wait(kQuitWait);
    SceneManager::loadScene(scene);
}

void levelmenu::describe(TypeBuilder<levelmenu>& t) {
    t.field("pausemenu", &levelmenu::pausemenu)
        .method("home", &levelmenu::home)
        .method("replay", &levelmenu::replay)
        .method("nextlevel", &levelmenu::nextlevel)
        .method("gameContinue", &levelmenu::gameContinue);
}

void BACKTOMENU::describe(TypeBuilder<BACKTOMENU>& t) {
    t.field("menuTapSfx", &BACKTOMENU::menuTapSfx);
}

}  // namespace kelm

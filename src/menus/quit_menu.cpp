/*
 * Runs the quit screen, where the player confirms leaving, goes back to the menu or follows an
 * outside link. Quitting and links act at once; only the way back goes through a routine, which
 * plays the tap sound and waits before loading the scene.
 */
#include "menus/quit_menu.h"

#include "ads/outside_links.h"
#include "menu_common.h"
#include "platform/app/application.h"
#include "platform/core/type_registry.h"
#include "platform/scene/scene_manager.h"

namespace kelm {

void quitmenu::awake() {
    menu::screenAwake(objectTapped);
}

void quitmenu::start() {
    menu::screenStart();
}

void quitmenu::update() {
    // A second back press confirms: the main menu's back key leads to this scene, and here the key
    // ends the application just as Quit does.
    if (menu::backKeyPressed()) Application::quit();
}

void quitmenu::Quit() {
    Application::quit();
}
void quitmenu::NoButton() {
    startRoutine("loadLevel", loadLevel("menu"));
}
void quitmenu::RateUs() {
    OutsideLinks::open(OutsideLink::RateUs);
}
void quitmenu::Ad1() {
    OutsideLinks::open(OutsideLink::Cross1);
}
void quitmenu::Ad2() {
    OutsideLinks::open(OutsideLink::Cross2);
}
void quitmenu::Ad3() {
    OutsideLinks::open(OutsideLink::Cross3);
}
void quitmenu::Ad4() {
    OutsideLinks::open(OutsideLink::Cross4);
}

void quitmenu::playSfx(const Asset<AudioClip>& _sfx) {
    menu::playSfx(*this, _sfx);
}

// No fade here: the quit screen changes scene without the overlay.
Routine quitmenu::loadLevel(std::string scene) {
    // Started before the wait, so the sound has kLoadWait to be heard before the scene is
    // replaced.
    playSfx(menuTapSfx);
    co_await Wait(kLoadWait);
    SceneManager::loadScene(scene);
}

void quitmenu::describe(TypeBuilder<quitmenu>& t) {
    t.field("menuTapSfx", &quitmenu::menuTapSfx)
        .field("objectTapped", &quitmenu::objectTapped)
        .method("Quit", &quitmenu::Quit)
        .method("NoButton", &quitmenu::NoButton)
        .method("RateUs", &quitmenu::RateUs)
        .method("Ad1", &quitmenu::Ad1)
        .method("Ad2", &quitmenu::Ad2)
        .method("Ad3", &quitmenu::Ad3)
        .method("Ad4", &quitmenu::Ad4);
}

}  // namespace kelm

/*
 * Offers the choice between two ways to play, again as 3D objects told apart by name. One button
 * leads to "Start Menu", the other to "levelselect", and the back key returns to "menu". A tap is
 * stored in objectTapped before loadLevel runs, because the routine uses it to flatten the tapped
 * button.
 */
#include "menus/onoff_select.h"

#include "ads/reklam_script.h"
#include "menu_common.h"
#include "menus/now_loading.h"
#include "platform/core/type_registry.h"
#include "platform/scene/scene_manager.h"

namespace kelm {

void ONOFFSELECT::awake() {
    menu::screenAwake(objectTapped);
}

void ONOFFSELECT::start() {
    menu::screenStart();
}

void ONOFFSELECT::update() {
    if (SceneObject* tapped = menu::pickTap(ray, hitInfo)) {
        objectTapped = tapped;
        const std::string& n = tapped->name();
        if (n == "MenuButton_01") {
            // loadLevel asks for the same sound again; menu::playSfx does not restart a source
            // that is already playing.
            playSfx(menuTapSfx);
            ReklamScript::ShowVideoAd();
            ReklamScript::BannerGizle();
            startRoutine("loadLevel", loadLevel("Start Menu"));
        } else if (n == "MenuButton_02") {
            startRoutine("loadLevel", loadLevel("levelselect"));
        }
    }
    if (menu::backKeyPressed()) {
        ReklamScript::ShowVideoAd();
        startRoutine("quitLevel", quitLevel("menu"));
    }
}

void ONOFFSELECT::playSfx(const Asset<AudioClip>& _sfx) {
    menu::playSfx(*this, _sfx);
}

Routine ONOFFSELECT::loadLevel(std::string scene) {
    playSfx(menuTapSfx);
    // The reference may be empty, in which case the scene change goes on without the pressed look.
    if (SceneObject* o = objectTapped.get()) o->setLocalScale(menu::kPressedScale);
    nowLoading::canFade = true;
    co_await Wait(kLoadWait);
    SceneManager::loadScene(scene);
}

Routine ONOFFSELECT::quitLevel(std::string scene) {
    // Leaving by the back key involves no tapped button, so nothing is scaled here.
    playSfx(menuTapSfx);
    nowLoading::canFade = true;
    co_await Wait(kQuitWait);
    SceneManager::loadScene(scene);
}

void ONOFFSELECT::describe(TypeBuilder<ONOFFSELECT>& t) {
    t.field("menuTapSfx", &ONOFFSELECT::menuTapSfx)
        .field("objectTapped", &ONOFFSELECT::objectTapped);
}

}  // namespace kelm

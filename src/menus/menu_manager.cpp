/*
 * Drives the main menu, whose buttons are 3D objects told apart by name. Each frame update picks
 * the tapped object and either starts a delayed scene change, opens an outside link or shares a
 * text; the back key leads to the quit scene. The public methods without parameters reach the same
 * routines from outside update. Scene changes raise nowLoading::canFade and then wait, so the
 * overlay can cover the screen before the load.
 */
#include "menus/menu_manager.h"

#include "ads/outside_links.h"
#include "ads/reklam_script.h"
#include "ads/text_share.h"
#include "menu_common.h"
#include "menus/now_loading.h"
#include "platform/ads/deployment_settings.h"
#include "platform/core/type_registry.h"
#include "platform/scene/scene_manager.h"

namespace kelm {

// The share texts start from the deployment settings and are registered as fields in describe.
menuManager::menuManager()
    : subject(DeploymentSettings::current().shareSubject),
      body(DeploymentSettings::current().shareBody) {}

void menuManager::awake() {
    menu::screenAwake(objectTapped);
}

void menuManager::start() {
    menu::screenStart();
}

void menuManager::update() {
    if (SceneObject* tapped = menu::pickTap(ray, hitInfo)) {
        // Recorded for any object hit, even one whose name matches no branch below.
        objectTapped = tapped;
        const std::string& n = tapped->name();
        if (n == "MenuButton_01") {
            startRoutine("loadLevel", loadLevel("onoffselect"));
        } else if (n == "MenuButton_02") {
            playSfx(menuTapSfx);
            // Opening a link leaves the current scene in place, so this branch needs no fade or
            // wait.
            OutsideLinks::open(OutsideLink::StorePage);
        } else if (n == "MenuButton_03") {
            playSfx(menuTapSfx);
            OutsideLinks::open(OutsideLink::DeveloperListing);
        } else if (n == "MenuButton_05") {
            playSfx(menuTapSfx);
            OutsideLinks::open(OutsideLink::PrivacyPolicy);
        } else if (n == "MenuButton_06") {
            startRoutine("shareTextInAnroid", shareTextInAnroid());
        }
    }
    // Tested apart from the tap, so a back press in the same frame as a tap is handled too.
    if (menu::backKeyPressed()) {
        ReklamScript::InsterstitialGoster();
        startRoutine("quitLevel", quitLevel("quit"));
    }
}

void menuManager::StartLevels() {
    startRoutine("loadLevel", loadLevel("levels"));
}
void menuManager::StartMultiPlayerManu() {
    startRoutine("loadLevel", loadLevel("Start Menu"));
}
// Reaches the same scene as the back key, but through loadLevel: it waits kLoadWait instead of
// kQuitWait and makes no advert call.
void menuManager::BackToQuit() {
    startRoutine("loadLevel", loadLevel("quit"));
}
void menuManager::OnAndroidTextSharingClick() {
    startRoutine("shareTextInAnroid", shareTextInAnroid());
}

void menuManager::playSfx(const Asset<AudioClip>& _sfx) {
    menu::playSfx(*this, _sfx);
}

Routine menuManager::loadLevel(std::string scene) {
    // Must come before the wait: nowLoading::update looks at this flag each frame and starts its
    // fade when it is set.
    nowLoading::canFade = true;
    co_await Wait(kLoadWait);
    SceneManager::loadScene(scene);
}

Routine menuManager::quitLevel(std::string scene) {
    nowLoading::canFade = true;
    co_await Wait(kQuitWait);
    SceneManager::loadScene(scene);
}

Routine menuManager::shareTextInAnroid() {
    // Puts the share call off until the frame is finished, so the rest of this frame's work is
    // done first.
    co_await EndOfFrame{};
    TextShare::share(subject, body);
}

void menuManager::describe(TypeBuilder<menuManager>& t) {
    t.field("menuTapSfx", &menuManager::menuTapSfx)
        .field("objectTapped", &menuManager::objectTapped)
        .field("subject", &menuManager::subject)
        .field("body", &menuManager::body)
        .method("StartLevels", &menuManager::StartLevels)
        .method("StartMultiPlayerManu", &menuManager::StartMultiPlayerManu)
        .method("BackToQuit", &menuManager::BackToQuit)
        .method("OnAndroidTextSharingClick", &menuManager::OnAndroidTextSharingClick);
}

}  // namespace kelm

/*
 * Applies the stored volume, turns a spinner while a routine waits kSeconds, then loads the "menu"
 * scene.
 */
#include "menus/splash_screen.h"

#include "menus/settings.h"
#include "platform/audio/audio_listener.h"
#include "platform/core/scene_object.h"
#include "platform/core/type_registry.h"
#include "platform/scene/scene_manager.h"

namespace kelm {

void SplashScreen::start() {
    AudioListener::setVolume(Settings::storedVolume());
    startRoutine("loadMenu", loadMenu());
}

void SplashScreen::update() {
    // The step is fixed per update, so 60 updates add up to -180 about the spinner's own z axis.
    if (SceneObject* s = loadingspinner.get()) s->rotate({0, 0, -3}, Space::Self);
}

Routine SplashScreen::loadMenu() {
    co_await Wait(kSeconds);
    SceneManager::loadScene("menu");
}

void SplashScreen::describe(TypeBuilder<SplashScreen>& t) {
    t.field("loadingspinner", &SplashScreen::loadingspinner);
}

}  // namespace kelm

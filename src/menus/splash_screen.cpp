#include "menus/splash_screen.h"

#include "platform/core/scene_object.h"
#include "platform/scene/scene_manager.h"

namespace kelm {

void SplashScreen::start() {
    startRoutine("loadMenu", loadMenu());
}

void SplashScreen::update() {
    if (SceneObject* s = loadingspinner.get()) s->rotate({0, 0, -3}, Space::Self);
}

Routine SplashScreen::loadMenu() {
    co_await Wait(kSeconds);
    SceneManager::loadScene("menu");
}

}  // namespace kelm

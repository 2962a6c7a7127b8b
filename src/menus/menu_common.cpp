/*
 * Holds the helpers the menu screens call from their own awake, start and update, so that they all
 * start, pick taps and play sounds alike. The functions keep no state of their own: results go
 * back through the caller's references or into platform-wide settings.
 */
#include "menu_common.h"

#include <cstdio>

#include "menus/settings.h"
#include "platform/app/screen.h"
#include "platform/audio/audio_listener.h"
#include "platform/audio/audio_source.h"
#include "platform/core/component.h"
#include "platform/core/scene_object.h"
#include "platform/core/time.h"
#include "platform/input/input.h"
#include "platform/render/camera.h"

namespace kelm::menu {

void screenAwake(Ref<SceneObject>& objectTapped) {
    // The time scale outlives a scene, so a level left while paused would otherwise hand its 0 to
    // this screen.
    Time::setTimeScale(1);
    AudioListener::setVolume(Settings::storedVolume());
    objectTapped = nullptr;
}

void screenStart() {
    Screen::setSleepTimeout(Screen::kNeverSleep);
}

SceneObject* pickTap(Ray& ray, RaycastHit& hit) {
    Vec2 at;
    if (Input::touchCount() > 0 && Input::getTouch(0).phase == TouchPhase::Ended) {
        at = Input::getTouch(0).position;
    } else if (Input::getMouseButtonUp(0)) {
        at = Input::mousePosition2D();
    } else {
        return nullptr;
    }
    Camera* cam = Camera::main();
    if (!cam) return nullptr;
    // Written even when nothing is hit; the caller should rely on the return value, not on a
    // changed ray.
    ray = cam->screenPointToRay(at);
    if (!Physics::raycast(ray, hit)) return nullptr;
    return hit.object();
}

bool backKeyPressed() {
    return Input::getKeyDown(Input::backKey());
}

void playSfx(Behaviour& self, const Asset<AudioClip>& clip) {
    auto* src = self.getComponent<AudioSource>();
    if (!src) return;
    // The clip is replaced even while the source is playing, but play is then not called again.
    src->clip = clip;
    if (!src->isPlaying()) src->play();
}

std::string formatFloat(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
    return buf;
}

}  // namespace kelm::menu

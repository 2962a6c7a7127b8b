#include "menus/now_loading.h"

#include "platform/core/scene_object.h"
#include "platform/core/time.h"
#include "platform/render/mesh_renderer.h"

namespace kelm {

namespace {
void setAlpha(SceneObject& o, float a) {
    if (auto* r = o.getComponent<MeshRenderer>()) {
        Color c = r->materialColor();
        c.a = a;
        r->setMaterialColor(c);
    }
}
}  // namespace

void nowLoading::awake() {
    canFade = false;
    fadeFlag = false;
    gameObject().setPosition(kWaitingPosition);
    setAlpha(gameObject(), 0);
}

void nowLoading::update() {
    if (canFade && !fadeFlag) {
        fadeFlag = true;
        startRoutine("fade", fade());
    }
}

Routine nowLoading::fade() {
    gameObject().setPosition(kFadePosition);
    float t = 0;
    while (true) {
        t += 2 * Time::deltaTime();
        setAlpha(gameObject(), t);
        co_await NextFrame{};
        if (t >= 1) break;
    }
}

}  // namespace kelm

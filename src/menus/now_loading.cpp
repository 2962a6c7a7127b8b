/*
 * Covers the screen with a fade before a delayed scene change. The fade is shown twice, on the
 * primitive's own material and on a full-screen image built in awake, and setFade keeps both at
 * the same strength. Any screen raises the static canFade; update sees it and starts the fade
 * routine once for this overlay.
 */
#include "menus/now_loading.h"

#include "platform/core/scene_object.h"
#include "platform/core/time.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/render/mesh_renderer.h"
#include "platform/ui/canvas.h"
#include "platform/ui/image.h"
#include "platform/ui/rect_transform.h"

namespace kelm {

namespace {
// Reads the whole colour and writes it back with a new alpha, so the material keeps its tint.
void setAlpha(SceneObject& o, float a) {
    if (auto* r = o.getComponent<MeshRenderer>()) {
        Color c = r->materialColor();
        c.a = a;
        r->setMaterialColor(c);
    }
}
}  // namespace

void nowLoading::awake() {
    // The flag is static and still set from the change that led here; left alone, it would make
    // this new overlay fade in at once.
    canFade = false;
    fadeFlag = false;
    gameObject().setPosition(kWaitingPosition);
    // Its own root: a canvas under the moving primitive would not be a screen canvas.
    SceneObject* screen = world().createObject(gameObject().name() + " (screen)");
    auto* canvas = screen->addComponent<Canvas>();
    canvas->sortOrder = kScreenSortOrder;
    screen->addComponent<RectTransform>();
    SceneObject* fill = world().createObject("Fade", screen);
    auto* rt = fill->addComponent<RectTransform>();
    // Anchors at opposite corners with no extra size stretch the image over its whole parent.
    rt->anchorMin = {0, 0};
    rt->anchorMax = {1, 1};
    rt->sizeDelta = {0, 0};
    auto* img = fill->addComponent<Image>();
    if (auto* r = getComponent<MeshRenderer>()) img->color = r->materialColor();
    screenFade = fill;
    // Comes after screenFade is set, since setFade reaches the image through it; the copied
    // material colour may carry an alpha above 0.
    setFade(0);
}

void nowLoading::setFade(float alpha) {
    setAlpha(gameObject(), alpha);
    if (SceneObject* f = screenFade.get())
        if (auto* img = f->getComponent<Image>()) {
            img->color.a = clamp01(alpha);
            img->raycastTarget = alpha > 0;  // once fading, taps no longer reach the screen
        }
}

void nowLoading::update() {
    // canFade stays set until the next overlay's awake, so fadeFlag is what stops a new fade from
    // starting every frame.
    if (canFade && !fadeFlag) {
        fadeFlag = true;
        startRoutine("fade", fade());
    }
}

Routine nowLoading::fade() {
    gameObject().setPosition(kFadePosition);
    float t = 0;
    while (true) {
        // Strength grows by 2 per second. With frames of 0.125 s it goes 0.25, 0.5, 0.75, 1, so
        // four steps take half a second.
        t += 2 * Time::deltaTime();
        setFade(t);
        co_await NextFrame{};
        // Tested after the frame has passed, so the full strength is shown before the routine
        // ends.
        if (t >= 1) break;
    }
}

void nowLoading::describe(TypeBuilder<nowLoading>& t) {
    t.field("fadeFlag", &nowLoading::fadeFlag)
        .internal("screenFade", &nowLoading::screenFade)
        .staticField("canFade", &nowLoading::canFade);
}

}  // namespace kelm

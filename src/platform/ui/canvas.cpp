/*
 * Maps UI coordinates to the screen for one canvas, giving its scale, root rectangle and, in world
 * space, projection through the main camera. It registers with UiSystem when enabled and withdraws
 * on disable or destruction.
 */
#include "platform/ui/canvas.h"

#include <cmath>

#include "platform/app/screen.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/render/camera.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_codecs.h"
#include "platform/ui/ui_system.h"

namespace kelm {

float Canvas::scaleFactor() const {
    if (isWorldSpace()) return 1;
    if (scaleMode == ScaleMode::ConstantPixelSize)
        return scaleFactorValue > 0 ? scaleFactorValue : 1;
    float w = static_cast<float>(Screen::width()), h = static_cast<float>(Screen::height());
    // Also keeps the divisions below away from zero.
    if (referenceResolution.x <= 0 || referenceResolution.y <= 0) return 1;
    // Blending logarithms makes opposite ratios cancel: with match 0.5, twice the reference width
    // and half its height give log values 1 and -1, so the scale is 1.
    float lw = std::log2(w / referenceResolution.x), lh = std::log2(h / referenceResolution.y);
    return std::exp2(lerp(lw, lh, clamp01(matchWidthOrHeight)));
}

Rect Canvas::rootRect() const {
    if (!isWorldSpace())
        return {0, 0, static_cast<float>(Screen::width()), static_cast<float>(Screen::height())};
    const RectTransform* rt = owner() ? owner()->getComponent<RectTransform>() : nullptr;
    Vec2 size = rt ? rt->sizeDelta : Vec2{100, 100};
    Vec2 pivot = rt ? rt->pivot : Vec2{0.5f, 0.5f};
    // Puts the pivot at the local origin: the 100 by 100 fallback with a centred pivot gives {-50,
    // -50, 100, 100}.
    return {-pivot.x * size.x, -pivot.y * size.y, size.x, size.y};
}

bool Canvas::localToScreen(Vec2 local, Vec2& screen) const {
    Camera* cam = Camera::main();
    if (!cam || !owner()) return false;
    Vec3 world = owner()->transformPoint({local.x, local.y, 0});
    Vec3 sp = cam->worldToScreenPoint(world);
    // Rejects points at or behind the camera, and NaN too, leaving screen untouched.
    if (!(sp.z > 0)) return false;
    screen = {sp.x, sp.y};
    return true;
}

void Canvas::onEnable() {
    if (!owner()) return;
    installUiSystems(world());
    world().system<UiSystem>().addCanvas(this);
}

void Canvas::onDisable() {
    if (!owner()) return;
    if (auto* ui = world().findSystem<UiSystem>()) ui->removeCanvas(this);
}

void Canvas::onDestroy() {
    if (!owner()) return;
    if (auto* ui = world().findSystem<UiSystem>()) ui->removeCanvas(this);
}

void Canvas::describe(TypeBuilder<Canvas>& t) {
    t.field("renderMode", &Canvas::renderMode)
        .field("sortOrder", &Canvas::sortOrder)
        .field("scaleMode", &Canvas::scaleMode)
        .field("scaleFactor", &Canvas::scaleFactorValue)
        .field("referenceResolution", &Canvas::referenceResolution)
        .field("matchWidthOrHeight", &Canvas::matchWidthOrHeight)
        .field("interactive", &Canvas::interactive);
}

}  // namespace kelm

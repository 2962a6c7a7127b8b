/*
 * Pans the main camera over the field while direction keys are held. update turns the keys into a
 * step scaled by frame time, and pan applies it to the object that rig finds. The speed is static,
 * so one value serves all instances, and start replaces it only when it is not positive.
 */
#include "command/cam_controller.h"

#include "platform/core/time.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/render/camera.h"

namespace kelm {

// Picks the nearest object, from the camera upwards, that carries a CamController, or the camera's
// own object when there is none.
SceneObject* CamController::rig() {
    Camera* cam = Camera::main();
    if (!cam) return nullptr;
    for (SceneObject* o = &cam->gameObject(); o; o = o->parent())
        if (o->getComponent<CamController>()) return o;
    return &cam->gameObject();
}

void CamController::pan(float right, float up) {
    Camera* cam = Camera::main();
    SceneObject* r = rig();
    if (!cam || !r) return;
    const SceneObject& c = cam->gameObject();
    // The camera looks down at the field; its up axis leans forward. Panning "up" follows that
    // axis on the ground plane so the height never drifts.
    Vec3 ax = c.right();
    // Normalising after the height is dropped keeps the pitch from slowing the pan: an up axis of
    // (0, 0.6, 0.8) becomes (0, 0, 1).
    ax.y = 0;
    Vec3 ay = c.up();
    ay.y = 0;
    r->setPosition(r->position() + ax.normalized() * right + ay.normalized() * up);
}

void CamController::start() {
    if (movespeed <= 0) movespeed = defaultMovespeed;
}

void CamController::update() {
    if (!keyboardPan || world().find("Mobile")) return;
    float dx = 0, dy = 0;
    // Opposite keys add up to zero and cancel out.
    if (Input::getKey(KeyCode::Left) || Input::getKey(KeyCode::A)) dx -= 1;
    if (Input::getKey(KeyCode::Right) || Input::getKey(KeyCode::D)) dx += 1;
    if (Input::getKey(KeyCode::Up) || Input::getKey(KeyCode::W)) dy += 1;
    if (Input::getKey(KeyCode::Down) || Input::getKey(KeyCode::S)) dy -= 1;
    if (dx != 0 || dy != 0) {
        float step = Time::deltaTime() * movespeed;
        pan(dx * step, dy * step);
    }
}

void CamController::describe(TypeBuilder<CamController>& t) {
    t.field("defaultMovespeed", &CamController::defaultMovespeed)
        .field("keyboardPan", &CamController::keyboardPan)
        .staticField("movespeed", &CamController::movespeed)
        .staticField("zoomSpeed", &CamController::zoomSpeed)
        .staticField("mouseSensitivity", &CamController::mouseSensitivity)
        .staticField("clampAngle", &CamController::clampAngle);
}

}  // namespace kelm

#include "online/match/field_camera.h"

#include "platform/core/scene_object.h"
#include "platform/render/camera.h"

namespace kelm {

void FieldCamera::awake() { update(); }

void FieldCamera::update() {
    Camera* c = gameObject().getComponent<Camera>();
    if (!c) return;
    // Camera::main() only answers enabled main cameras, and this one is not marked main.
    c->setEnabled(Camera::main() == nullptr);
}

}  // namespace kelm

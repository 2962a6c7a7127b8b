#include "command/camrotate.h"

#include "command/cam_controller.h"
#include "platform/core/scene_object.h"
#include "platform/core/type_registry.h"
#include "platform/prefs/prefs_store.h"

namespace kelm {

void camrotate::start() {
    PrefsStore::current().setInt("camera", 1);
}

void camrotate::camrotation() {
    // The rig, not the pitched camera: a quarter turn about a camera's own tilted axis would
    // roll the view onto its side.
    if (SceneObject* rig = CamController::rig())
        rig->setLocalRotation(rig->localRotation() * Quat::angleAxis(90, Vec3::up()));
    PrefsStore& prefs = PrefsStore::current();
    prefs.setInt("camera", prefs.getInt("camera") == 1 ? 0 : 1);
}

void camrotate::describe(TypeBuilder<camrotate>& t) {
    t.method("camrotation", &camrotate::camrotation);
}

}  // namespace kelm

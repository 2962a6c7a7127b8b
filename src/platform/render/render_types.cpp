/*
 * Registers the render component types under the names given here; the runOnce key guards the
 * whole list, so a repeated call returns before registering anything twice.
 */
#include "platform/render/render_types.h"

#include "platform/core/rect_codec.h"
#include "platform/render/camera.h"
#include "platform/render/light.h"
#include "platform/render/mesh_renderer.h"
#include "platform/render/pose_rig.h"

namespace kelm {

void registerRenderModelTypes() {
    if (!runOnce("render types")) return;
    registerComponent<Camera>("Camera");
    registerComponent<Light>("Light");
    registerComponent<MeshRenderer>("MeshRenderer");
    registerComponent<PoseRig>("PoseRig");
}

void registerRenderTypes() { registerRenderModelTypes(); }

}  // namespace kelm

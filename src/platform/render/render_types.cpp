#include "platform/render/render_types.h"

#include "platform/core/rect_codec.h"
#include "platform/render/camera.h"
#include "platform/render/light.h"
#include "platform/render/mesh_renderer.h"
#include "platform/render/pose_rig.h"
#include "platform/render/primitive_mesh.h"

namespace kelm {

void registerRenderModelTypes() {
    registerComponent<Camera>("Camera")
        .field("orthographic", &Camera::orthographic)
        .field("orthographicSize", &Camera::orthographicSize, limits::kNonNegative)
        .field("fieldOfView", &Camera::fieldOfView, limits::range(0, 180))
        .field("nearClipPlane", &Camera::nearClipPlane, limits::kNonNegative)
        .field("farClipPlane", &Camera::farClipPlane, limits::kNonNegative)
        .field("viewport", &Camera::viewport)
        .field("backgroundColor", &Camera::backgroundColor)
        .field("clearFlags", &Camera::clearFlags)
        .field("depth", &Camera::depth)
        .field("isMain", &Camera::isMain)
        .field("targetTexture", &Camera::targetTexture)
        .field("targetWidth", &Camera::targetWidth, limits::range(0, 8192))
        .field("targetHeight", &Camera::targetHeight, limits::range(0, 8192));
    registerComponent<Light>("Light")
        .field("lightType", &Light::type)  // "type" names the component in content
        .field("color", &Light::color)
        .field("intensity", &Light::intensity, limits::kNonNegative)
        .field("range", &Light::range, limits::kNonNegative)
        .field("spotAngle", &Light::spotAngle, limits::range(0, 180))
        .field("shadows", &Light::shadows);
    registerComponent<MeshRenderer>("MeshRenderer")
        .field("mesh", &MeshRenderer::mesh, limits::oneOf(primitiveNames()))
        .field("color", &MeshRenderer::color)
        .field("offset", &MeshRenderer::offset)
        .field("size", &MeshRenderer::size, limits::kNonNegative)
        .field("rotation", &MeshRenderer::rotation)
        .field("castShadows", &MeshRenderer::castShadows)
        .field("unlit", &MeshRenderer::unlit)
        .field("layer", &MeshRenderer::layer);
    registerComponent<PoseRig>("PoseRig")
        .field("state", &PoseRig::state)
        .field("normalizedTime", &PoseRig::normalizedTime)
        .field("speed", &PoseRig::speed)
        .field("attackStyle", &PoseRig::attackStyle)
        .field("walkSwing", &PoseRig::walkSwing)
        .field("armSwing", &PoseRig::armSwing)
        .field("attackSwing", &PoseRig::attackSwing)
        .field("bob", &PoseRig::bob);
}

void registerRenderTypes() { registerRenderModelTypes(); }

}  // namespace kelm

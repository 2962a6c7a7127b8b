#include "platform/render/render_types.h"

#include "platform/core/rect_codec.h"
#include "platform/render/camera.h"
#include "platform/render/light.h"
#include "platform/render/mesh_renderer.h"
#include "platform/render/pose_rig.h"

namespace kelm {

void registerRenderModelTypes() {
    registerComponent<Camera>("Camera")
        .field("orthographic", &Camera::orthographic)
        .field("orthographicSize", &Camera::orthographicSize)
        .field("fieldOfView", &Camera::fieldOfView)
        .field("nearClipPlane", &Camera::nearClipPlane)
        .field("farClipPlane", &Camera::farClipPlane)
        .field("viewport", &Camera::viewport)
        .field("backgroundColor", &Camera::backgroundColor)
        .field("clearFlags", &Camera::clearFlags)
        .field("depth", &Camera::depth)
        .field("isMain", &Camera::isMain)
        .field("targetTexture", &Camera::targetTexture)
        .field("targetWidth", &Camera::targetWidth)
        .field("targetHeight", &Camera::targetHeight);
    registerComponent<Light>("Light")
        .field("lightType", &Light::type)  // "type" names the component in content
        .field("color", &Light::color)
        .field("intensity", &Light::intensity)
        .field("range", &Light::range)
        .field("spotAngle", &Light::spotAngle)
        .field("shadows", &Light::shadows);
    registerComponent<MeshRenderer>("MeshRenderer")
        .field("mesh", &MeshRenderer::mesh)
        .field("color", &MeshRenderer::color)
        .field("offset", &MeshRenderer::offset)
        .field("size", &MeshRenderer::size)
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

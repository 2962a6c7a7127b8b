/*
 * Turns a camera's fields and its object's pose into a pixel rectangle, view and projection
 * matrices, and conversions between world points and screen pixels, and picks the main camera of
 * the current world. The pixel rectangle is the base: the aspect ratio comes from it, and
 * projection and picking build on both. Results are worked out afresh on each call, so a changed
 * field or screen size shows at once. The codec and the field table at the end tie the same
 * settings to content.
 */
#include "platform/render/camera.h"

#include <cmath>

#include "platform/app/screen.h"
#include "platform/core/rect_codec.h"
#include "platform/core/scene_object.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {

Camera* Camera::main() {
    World* w = World::currentOrNull();
    if (!w) return nullptr;
    // Asked many times a frame: the world's list is walked in place, not copied.
    Camera* tagged = nullptr;
    for (Component* any : w->componentListOfExactType<Camera>()) {
        if (!World::liveAndActive(any)) continue;
        auto* c = static_cast<Camera*>(any);
        if (!c->enabled()) continue;
        // The first enabled camera with isMain wins at once; a tagged one is only remembered,
        // since a later camera may still have the flag.
        if (c->isMain) return c;
        if (!tagged && c->gameObject().tag() == "MainCamera") tagged = c;
    }
    return tagged;
}

Rect Camera::pixelRect() const {
    float w = targetTexture.empty() ? static_cast<float>(Screen::width()) : static_cast<float>(targetWidth);
    float h = targetTexture.empty() ? static_cast<float>(Screen::height()) : static_cast<float>(targetHeight);
    // The viewport is a fraction of the target: x 0.5 and width 0.5 on an 800-pixel width give a
    // rectangle from 400, 400 wide.
    return {viewport.x * w, viewport.y * h, viewport.width * w, viewport.height * h};
}

float Camera::aspect() const {
    Rect r = pixelRect();
    // A rectangle without height yields 1, which keeps the division out of the matrices.
    return r.height > 0 ? r.width / r.height : 1.0f;
}

Mat4 Camera::viewMatrix() const {
    const SceneObject& o = gameObject();
    return Mat4::view(o.position(), o.rotation());
}

Mat4 Camera::projectionMatrix() const {
    if (orthographic) {
        float h = orthographicSize, w = orthographicSize * aspect();
        return Mat4::orthographic(-w, w, -h, h, nearClipPlane, farClipPlane);
    }
    return Mat4::perspective(fieldOfView, aspect(), nearClipPlane, farClipPlane);
}

Vec3 Camera::worldToScreenPoint(Vec3 world) const {
    Mat4 v = viewMatrix();
    Vec3 inCam = v.transformPoint(world);
    Vec4 clip = projectionMatrix() * Vec4{inCam.x, inCam.y, inCam.z, 1};
    float w = orthographic ? 1.0f : clip.w;
    // A point level with the camera has w near 0; the floor avoids dividing by zero.
    if (std::fabs(w) < 1e-9f) w = 1e-9f;
    float nx = clip.x / w, ny = clip.y / w;
    Rect r = pixelRect();
    // Maps -1..1 onto the rectangle: nx 0.5 in one 800 wide at x 0 lands on 600. Callers must
    // check z, as points behind the camera also get an x and y.
    return {r.x + (nx * 0.5f + 0.5f) * r.width, r.y + (ny * 0.5f + 0.5f) * r.height, inCam.z};
}

Ray Camera::screenPointToRay(Vec2 s) const {
    Rect r = pixelRect();
    // Undoes the mapping in worldToScreenPoint: 600 of 800 gives 0.5. An empty rectangle counts as
    // its centre.
    float nx = r.width > 0 ? ((s.x - r.x) / r.width) * 2 - 1 : 0;
    float ny = r.height > 0 ? ((s.y - r.y) / r.height) * 2 - 1 : 0;
    const SceneObject& o = gameObject();
    Quat rot = o.rotation();
    if (orthographic) {
        float h = orthographicSize, w = orthographicSize * aspect();
        Vec3 origin = o.position() + rot * Vec3{nx * w, ny * h, nearClipPlane};
        return {origin, (rot * Vec3::forward()).normalized()};
    }
    float t = std::tan(fieldOfView * kDeg2Rad * 0.5f);
    Vec3 dirCam{nx * t * aspect(), ny * t, 1};
    Vec3 dir = (rot * dirCam).normalized();
    // Dividing by the cosine to the forward axis starts the ray on the near plane, not at a fixed
    // distance: near 0.3 at cosine 0.5 means 0.6 along the ray.
    Vec3 origin = o.position() + dir * (nearClipPlane / std::max(1e-6f, dot(dir, rot * Vec3::forward())));
    return {origin, dir};
}

Vec3 Camera::screenToWorldPoint(Vec3 s) const {
    Ray ray = screenPointToRay(Vec2{s.x, s.y});
    const SceneObject& o = gameObject();
    Vec3 fwd = o.rotation() * Vec3::forward();
    float along = dot(ray.direction, fwd);
    // The orthographic ray already starts on the near plane, so that depth is subtracted; the
    // perspective case below measures from the camera position instead.
    if (orthographic) return ray.origin + ray.direction * (s.z - nearClipPlane);
    return o.position() + ray.direction * (s.z / std::max(1e-6f, along));
}

void Codec<CameraClear>::read(const json& v, CameraClear& out, LoadContext&) {
    if (!v.is_string()) detail::badType("a clear mode (string)", v);
    std::string s = v.get<std::string>();
    // Matching is exact and case-sensitive; an unknown word throws and leaves out untouched.
    if (s == "sky") out = CameraClear::Sky;
    else if (s == "color") out = CameraClear::Color;
    else if (s == "depth") out = CameraClear::Depth;
    else if (s == "nothing") out = CameraClear::Nothing;
    else throw FieldError("unknown clear mode '" + s + "' (sky, color, depth, nothing)");
}

json Codec<CameraClear>::write(const CameraClear& c) {
    switch (c) {
        case CameraClear::Sky: return "sky";
        case CameraClear::Color: return "color";
        case CameraClear::Depth: return "depth";
        case CameraClear::Nothing: return "nothing";
    }
    // Reached only by a value outside the four enumerators.
    return "sky";
}

void Camera::describe(TypeBuilder<Camera>& t) {
    t.field("orthographic", &Camera::orthographic)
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
}

}  // namespace kelm

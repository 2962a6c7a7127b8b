// Cameras, the model part: projection, picking and the main camera. Drawing is the
// renderer's business (render/renderer.h); everything here also works headless.
//
// Screen coordinates are pixels with the origin at the bottom-left of the window, matching the
// input model. The screen size comes from Screen (app/screen.h) unless a camera renders into a
// texture of its own size.
#pragma once

#include <cstdint>
#include <string>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/rect_codec.h"
#include "platform/core/type_registry.h"

namespace kelm {

// What a camera puts behind the scene before drawing it.
enum class CameraClear : std::uint8_t {
    Sky,      // a soft vertical gradient around backgroundColor (the default)
    Color,    // backgroundColor, flat (minimaps, menus)
    Depth,    // keeps the colour below (a camera drawn on top of another), clears depth
    Nothing,  // keeps colour and depth
};

class Camera : public Component {
public:
    static void describe(TypeBuilder<Camera>& t);  // its content fields and methods
    // Designer fields.
    bool orthographic = false;
    float orthographicSize = 5;  // half the view height in world units
    float fieldOfView = 60;      // vertical, degrees
    float nearClipPlane = 0.3f;
    float farClipPlane = 1000;
    Rect viewport{0, 0, 1, 1};  // normalised rectangle of the screen this camera draws into
    Color backgroundColor{0.45f, 0.65f, 0.9f, 1};
    CameraClear clearFlags = CameraClear::Sky;
    int depth = 0;               // cameras draw in increasing depth
    bool isMain = false;         // the main camera; also any camera on an object tagged "MainCamera"
    std::string targetTexture;   // non-empty: draws into a named render texture (minimap)
    int targetWidth = 256, targetHeight = 256;  // size of that texture in pixels

    // The enabled main camera of the current world, or nullptr.
    static Camera* main();

    float aspect() const;
    // Pixel rectangle on the screen (or the target texture).
    Rect pixelRect() const;
    Mat4 viewMatrix() const;
    Mat4 projectionMatrix() const;
    // x, y in screen pixels (bottom-left origin), z = distance in front of the camera.
    Vec3 worldToScreenPoint(Vec3 world) const;
    // Ray from the camera through a screen point (pixels, bottom-left origin).
    Ray screenPointToRay(Vec2 screen) const;
    Ray screenPointToRay(Vec3 screen) const { return screenPointToRay(Vec2{screen.x, screen.y}); }
    // The world point at distance z in front of the camera under a screen point.
    Vec3 screenToWorldPoint(Vec3 screen) const;
};

template <>
struct Codec<CameraClear> {
    static void read(const json& v, CameraClear& out, LoadContext&);
    static json write(const CameraClear& c);
};

}  // namespace kelm

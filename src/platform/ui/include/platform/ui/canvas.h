// A canvas: the root of a widget tree, drawn as a screen overlay or placed in the world.
//
// Screen-space overlay: the canvas covers the whole screen (Screen::width() x height() pixels).
// With ScaleWithScreenSize, one canvas unit is scaleFactor() pixels where
//     scaleFactor = 2 ^ lerp(log2(W / refW), log2(H / refH), matchWidthOrHeight)
// (match 0 follows the width, 1 the height, 0.5 a geometric blend), the way a typical engine's
// canvas scaler works: a layout authored at the reference resolution keeps its proportions on
// other screens. ConstantPixelSize uses `scaleFactorValue` as given.
//
// World space: the canvas's own RectTransform (sizeDelta, pivot) gives its rectangle in the
// object's local x/y plane; the object's transform (position, rotation, scale) puts it in the
// world and Camera::main() projects it to the screen every frame. Used for the health bars over
// units (turn the canvas object to face the camera). Masks do not clip on world-space canvases.
//
// Order: canvases draw in increasing sortOrder (ties: the earlier created first); inside a
// canvas, widgets draw in hierarchy order, a parent before its children and later siblings on
// top. A Canvas nested in another canvas's tree is just part of it (its own settings unused).
//
// `interactive` false keeps the canvas's widgets out of pointer events, raycasts and
// isPointerOverWidget (use it for health bars, so they never block deployment taps).
#pragma once

#include <cstdint>

#include "platform/core/component.h"
#include "platform/core/math.h"

namespace kelm {

enum class RenderMode { ScreenSpaceOverlay = 0, ScreenSpaceCamera = 1, WorldSpace = 2 };
enum class ScaleMode { ConstantPixelSize = 0, ScaleWithScreenSize = 1 };

class Canvas : public Component {
public:
    static void describe(TypeBuilder<Canvas>& t);  // its content fields and methods
    // Designer fields.
    RenderMode renderMode = RenderMode::ScreenSpaceOverlay;  // ScreenSpaceCamera acts as overlay
    int sortOrder = 0;
    ScaleMode scaleMode = ScaleMode::ScaleWithScreenSize;
    float scaleFactorValue = 1;           // ConstantPixelSize: pixels per canvas unit, > 0
    Vec2 referenceResolution{1280, 720};  // pixels; both > 0
    float matchWidthOrHeight = 0.5f;      // 0 width .. 1 height
    bool interactive = true;

    // Pixels per canvas unit for the current screen size (1 on world-space canvases).
    float scaleFactor() const;
    // The root rectangle: the screen (0, 0, W, H) for overlays; for world space the canvas
    // rectangle in the object's local plane (x, y relative to its origin), in canvas units.
    Rect rootRect() const;
    bool isWorldSpace() const { return renderMode == RenderMode::WorldSpace; }
    // Local canvas-plane point (world-space canvases) to screen pixels through Camera::main().
    // False when there is no main camera or the point is behind it.
    bool localToScreen(Vec2 local, Vec2& screen) const;

    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;

private:
    friend class UiSystem;
    // Its place in the last draw order of world-space canvases: where the next sort starts.
    std::uint32_t orderHint_ = UINT32_MAX;
};

}  // namespace kelm

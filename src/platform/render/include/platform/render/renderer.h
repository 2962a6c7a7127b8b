// The GL renderer: draws a world's cameras with instanced primitives, a key light with cascaded
// shadows, a sky, particles and overlays. The window owns one and calls render() once per
// frame after World::step (see window/window.h); nothing here touches SDL or the UI.
//
// Per frame, for each enabled camera:
//   1. cameras with a targetTexture draw first, into a colour texture of targetWidth x
//      targetHeight (made on first use, remade when the size changes), listed by name in
//      targetTextures(); the window hands them to the UI (UiTextures) for RawImage widgets.
//      They draw without shadows
//   2. screen cameras in increasing `depth`, each into its viewport rectangle (pixelRect);
//      clearFlags decides what is cleared; the main camera (Camera::main(), else the first
//      screen camera) decides the shadow cascades
//   order inside one camera: opaque batches, the sky (only where nothing was drawn), blended
//   batches, particles, overlay batches (layer 1, no depth test)
//
// Units are posed at draw time from their animation state (pose_rig.h for the part names);
// the game's transforms are never written.
//
// Light: the first enabled directional Light of the world (direction = its forward, colour x
// intensity, `shadows`), else a warm default key light from the upper left. Ambient light is
// RenderSettings::ambientLight(), a little stronger on faces that look up.
//
// Quality (read every frame from QualitySettings): anti-aliasing renders the screen cameras
// into a multisampled target of that many samples (capped by the driver), resolved to the
// window; shadow cascades 0 (or distance 0, or no shadow-casting light) draws no shadows,
// 1..4 split the view from the near plane to shadowDistance; shadow projection chooses close or
// stable fit. The shadow map is one depth atlas, 2048 texels for one cascade, 1024 per cascade
// otherwise.
//
// Draw calls: one per (primitive kind, material class) batch per camera, the same again per
// shadow cascade for the casters, one for the sky and one for all particles: independent of the
// number of units.
//
// Limits: directional key light only (spot and point lights are not drawn); no textures; blended
// batches sort within a batch, not across kinds; a mirrored scale shows a primitive's inside.
// Needs a current OpenGL 3.3 core (or GLES 3.0) context on the calling thread for every call
// after init().
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/render/picture.h"
#include "platform/render/render_queue.h"

namespace kelm {

class World;
class Camera;

struct RenderStats {
    std::uint32_t drawCalls = 0;  // every draw call of the frame
    std::uint32_t shadowDrawCalls = 0;
    std::uint32_t cameras = 0;
    std::uint32_t instances = 0;  // primitives drawn by screen cameras
    std::uint32_t particles = 0;
    std::uint64_t triangles = 0;
    double prepareMs = 0;    // CPU: gathering, posing and batching the world
    double submitMs = 0;     // CPU: uploads and GL calls (the GPU may still be busy)
    int msaaSamples = 0;     // applied this frame (0: off)
    int shadowCascades = 0;  // applied this frame (0: off)
};

class Renderer {
public:
    Renderer();
    ~Renderer();
    Renderer(const Renderer&) = delete;
    Renderer& operator=(const Renderer&) = delete;

    // Compiles the shaders and builds the primitive meshes. Needs a current GL context.
    // Returns false (and says why in *err) when the context cannot run them.
    bool init(std::string* err);
    bool ready() const;
    // Frees every GL object; the context must still be current. The destructor makes no GL
    // calls, so an owner that keeps its context after the renderer calls this first.
    void shutdown();

    // Draws the world's cameras into the default framebuffer of `width` x `height` pixels, which
    // should be Screen::width() x height() (cameras place their viewports by Screen; the window
    // keeps the two equal). Without an enabled camera it clears to the default sky colour.
    void render(World& world, int width, int height);

    // The default framebuffer's back buffer as drawn so far (top row first). False when the
    // size is not positive or GL fails.
    bool readPixels(int width, int height, Picture& out) const;

    // A render texture's picture (top row first), e.g. to check the minimap. False when there
    // is no texture of that name.
    bool readTarget(const std::string& name, Picture& out) const;

    const RenderStats& stats() const { return stats_; }
    const RenderQueue& queue() const { return queue_; }

    // One line of what the last frame applied: samples, cascades, shadow size, GL version.
    std::string describeApplied() const;

    struct TargetTexture {
        unsigned texture = 0;  // GL texture name (rows bottom-up)
        int width = 0, height = 0;
    };
    // Render textures by camera targetTexture name (the minimap).
    const std::unordered_map<std::string, TargetTexture>& targetTextures() const;

    struct Impl;  // GL objects; opaque

private:
    std::unique_ptr<Impl> impl_;
    RenderQueue queue_;
    RenderStats stats_;
};

}  // namespace kelm

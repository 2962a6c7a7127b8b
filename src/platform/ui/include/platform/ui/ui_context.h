// The process-wide Dear ImGui context, the font atlas, the UI frame and named textures.
//
// kelm_ui owns the ImGui context (one per process, shared by every World) and its font atlas:
// DejaVu Sans regular and bold from /usr/share/fonts/truetype/dejavu/ at several pixel sizes.
// A missing font file falls back to ImGui's built-in font with one log line. Widgets are drawn
// into ImGui's BACKGROUND draw list; immediate-mode boxes (Gui::box) and the pointer image into
// the FOREGROUND list, so they are on top. Nothing else of ImGui is used; the renderer may add
// its own ImGui windows (debug overlays) between the frame's begin and end.
//
// How the renderer (GL backend) uses this — and the headless engine does the same minus GL:
//
//   start-up, after the GL context exists:
//       UiContext::imgui();                         // creates the context, builds the atlas
//       ImGui_ImplOpenGL3_Init("#version 330");     // on ImGui's current context = ours
//       UiContext::setBeforeNewFrame([] { ImGui_ImplOpenGL3_NewFrame(); });
//                                                   // creates the font texture on first use
//   every frame: nothing to call for the UI itself. World::step does it:
//       onGuiPass (UiSystem)   UiContext::beginFrame(Screen size, dt) -> ImGui::NewFrame(),
//                              lays out and paints all canvases into the background list
//       behaviours' onGui      Gui::box(...) into the foreground list
//       onFrameEnd (UiSystem)  pointer image, then UiContext::endFrame() -> ImGui::Render()
//   then, after world.step() returns (or in a system's onFrameEnd with order > UiSystem::kOrder):
//       ImGui_ImplOpenGL3_RenderDrawData(UiContext::drawData());   // null: nothing to draw
//   named render textures (the minimap camera's target):
//       UiTextures::set("minimap", (ImTextureID)(intptr_t)glTexture, 256, 256);
//   when the window resizes: Screen::setSize(w, h); the UI follows in the next frame.
//   the pointer image: see cursor.h (drawn here, so hide the system cursor while
//   Cursor::isCustom()).
//
// Display size is Screen::width() x height() in pixels; framebuffer scale 1 (no high-DPI
// handling). The ImGui context does not read SDL input: widgets get input through the Input
// model and EventSystem. Headless (no GL), the font texture id stays 0 and the draw data can be
// inspected (command and vertex counts).
//
// Main thread only.
#pragma once

#include <imgui.h>

#include <cstdint>
#include <functional>
#include <string>

namespace kelm {

class UiContext {
public:
    static constexpr const char* kRegularFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
    static constexpr const char* kBoldFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

    // The context, created (and made current) on first use with the atlas built.
    static ImGuiContext* imgui();
    // Rebuilds the atlas from other font files (tests; a missing file falls back to the built-in
    // font with one log line). The renderer must re-create its font texture afterwards
    // (fontGeneration() changes; ImGui_ImplOpenGL3_DestroyFontsTexture/CreateFontsTexture).
    static void loadFonts(const std::string& regularPath, const std::string& boldPath);
    static uint64_t fontGeneration();
    // Whether the regular / bold font came from its file (false: built-in fallback).
    static bool fontLoaded(bool bold);

    // ImGui's font for a pixel size: the smallest loaded size >= px (or the largest), and the
    // scale to apply to it (px / font size).
    static ImFont* font(float px, bool bold, float* scale);

    // Opens the UI frame (ImGui::NewFrame) if it is not open; display size in pixels, dt in
    // seconds (a dt <= 0 counts as 1/60). Idempotent within a frame.
    static void beginFrame(int width, int height, float dt);
    static bool inFrame();
    // Closes the frame (ImGui::Render) if open and returns the draw data (else the last one).
    static ImDrawData* endFrame();
    // The draw data of the last closed frame (valid until the next beginFrame), or null.
    static ImDrawData* drawData();
    // Called right before each ImGui::NewFrame (the renderer's backend NewFrame).
    static void setBeforeNewFrame(std::function<void()> f);

    // Painting on/off (the fast headless runner turns it off). Off, frames open no ImGui frame
    // and the UI pass lays nothing out (UiSystem::nodes() stays empty); pointer events still
    // lay out and hit the interactive canvases.
    static void setDrawingEnabled(bool on);
    static bool drawingEnabled();
};

// Named textures the renderer owns (render targets such as the minimap), for RawImage.
class UiTextures {
public:
    struct Entry {
        ImTextureID id = nullptr;
        int width = 0, height = 0;
        // GL render targets store rows bottom-up; true samples them upright.
        bool flipY = true;
    };
    static void set(const std::string& name, ImTextureID id, int width, int height,
                    bool flipY = true);
    static void remove(const std::string& name);
    static const Entry* find(const std::string& name);
    static void clear();
};

}  // namespace kelm

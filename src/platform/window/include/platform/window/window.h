// The game window: an SDL2 window with an OpenGL 3.3 core context, the renderer, the UI's GL
// backend, and SDL input fed into the Input model.
//
// Frame loop of the windowed client (the app owns it):
//
//     WindowConfig cfg;                 // size, title, fullscreen
//     std::string err;
//     auto win = Window::create(cfg, &err);     // null + err when no window can be opened
//     while (running) {
//         Input::beginFrame();          // the frame loop owns frame boundaries, not the window
//         if (!win->pumpEvents()) break;       // SDL events -> Input; false: the user closed it
//         world.step(dt);               // game, UI layout and painting (ImGui draw lists)
//         win->renderFrame(world);      // 3D scene of every camera, then the UI on top
//         win->swap();                  // present (v-sync from QualitySettings)
//     }
//     win->writeScreenshotPng("shot.png", &err);   // after renderFrame and before swap; after
//                                                  // swap only with keepLastFrame
//
// Size: the drawable size in pixels (high-DPI aware) is what Screen::width()/height() report;
// the window sets Screen on creation and on every resize, so cameras, input and the UI agree.
// F11 and Alt+Enter toggle fullscreen (desktop resolution); those key presses are not passed on
// to the game. Application::quit() ends pumpEvents() with false as well as closing the window.
//
// Quality: v-sync follows QualitySettings::vSyncCount() (0 off, >= 1 on; counts above 1 are
// shown as 1: SDL has no swap interval of 2+ on most drivers), adaptive v-sync not used.
// Anti-aliasing, shadows and ambient light are the renderer's (renderer.h).
//
// UI: the window starts ImGui's OpenGL3 backend on the UI module's context (ui_context.h) and
// draws UiContext::drawData() over the scene in renderFrame(); camera render textures are
// handed to UiTextures by name (the minimap's RawImage); the system pointer hides while the UI
// draws a custom one. ImGui's SDL2 backend is started for the clipboard only: widgets read
// input through Input, not through ImGui. On a GLES context (preferGles) the UI is not drawn:
// the packaged ImGui GL backend loads desktop GL.
//
// One window per process. Main thread only.
#pragma once

#include <memory>
#include <string>

#include "platform/render/picture.h"
#include "platform/render/renderer.h"

namespace kelm {

class World;

struct WindowConfig {
    int width = 1280;  // window size in screen points (pixels unless high-DPI scaling), 64..16384
    int height = 720;
    std::string title = "Kelm";
    bool fullscreen = false;  // desktop-resolution fullscreen
    bool resizable = true;
    bool hidden = false;  // tests and off-screen screenshots
    // The UI: initialise the ImGui GL backend on the UI module's context and draw its draw data
    // after the scene. Off for renderer-only tools and tests.
    bool drawUi = true;
    // Install SdlAppBackend (open-URL, keep-awake) as the application backend while the window
    // lives. Off in tests, so nothing reaches the system.
    bool installAppBackend = true;
    // Copy each frame before it is presented, so a screenshot can be taken after swap() (the
    // app's --screenshot). Costs a read-back per frame.
    bool keepLastFrame = false;
    // Ask for an OpenGL ES 3.0 context first (what phones have). Desktop runs use it to check
    // that the shaders stay ES-compatible; the UI's GL backend is not started on it.
    bool preferGles = false;
};

class Window {
public:
    // Opens the window, makes its GL context current, starts the renderer and the UI backend.
    // Returns null and the reason in *err when SDL, the display or GL 3.3 are not available.
    static std::unique_ptr<Window> create(const WindowConfig& config, std::string* err);
    ~Window();
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;

    // Reads every pending SDL event into Input (call Input::beginFrame() first) and handles
    // window events (resize, fullscreen keys). Returns false once the window was closed or the
    // application asked to quit.
    bool pumpEvents();
    // Draws the world's cameras and then the UI's last draw data into the back buffer.
    void renderFrame(World& world);
    // Presents the back buffer. Applies a changed v-sync setting first.
    void swap();

    // Writes what the last renderFrame() drew (scene and UI) as a PNG: the back buffer before
    // swap(), the kept copy after it (keepLastFrame). False + reason in *err when there is no
    // frame or the file cannot be written.
    bool writeScreenshotPng(const std::string& path, std::string* err);
    // The same picture in memory.
    bool readPixels(Picture& out);

    void setFullscreen(bool on);
    bool fullscreen() const;
    // Drawable size in pixels (equals Screen::width()/height() after pumpEvents()).
    int pixelWidth() const;
    int pixelHeight() const;
    // Resizes the window (points); the drawable size follows on the next pumpEvents().
    void setSize(int width, int height);
    bool closed() const;
    void setKeepLastFrame(bool on);

    Renderer& renderer();
    // What is applied: GL version, samples, shadows, v-sync; and what is only stored.
    std::string describeSettings() const;

    struct Impl;  // SDL and GL handles; opaque

private:
    explicit Window(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelm

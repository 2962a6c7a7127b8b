/*
 * Opens an SDL window with an OpenGL context, draws the world and the UI into it and passes SDL
 * events on as input. A frame is a call each of pumpEvents, renderFrame and swap, in that order,
 * on state held in Impl. The drawnSinceSwap flag links drawing to reading back: it tells
 * readPixels whether to read the live frame or the copy that swap kept. Quality settings are
 * polled by revision at each swap.
 */
#include "platform/window/window.h"

#include <SDL.h>
#include <epoxy/gl.h>

#include <algorithm>
#include <cstdint>

#include "platform/app/application.h"
#include "platform/app/log.h"
#include "platform/app/screen.h"
#include "platform/render/quality_settings.h"
#include "platform/window/sdl_input.h"
#include "sdl_app_backend.h"
#include <backends/imgui_impl_opengl3.h>
#include <backends/imgui_impl_sdl.h>

#include "platform/ui/cursor.h"
#include "platform/ui/ui_context.h"

namespace kelm {

struct Window::Impl {
    SDL_Window* window = nullptr;
    SDL_GLContext gl = nullptr;
    Renderer renderer;
    SdlInput input;
    WindowConfig config;
    bool closed = false;
    bool fullscreen = false;
    bool drawnSinceSwap = false;
    bool keepLastFrame = false;
    Picture kept;
    bool uiReady = false;
    bool cursorHidden = false;
    std::uint64_t fontGeneration = 0;
    std::uint64_t qualityRevision = 0;
    std::string lastDescribed;
    // -1 matches neither 0 nor 1, so the first applySwapInterval call always reaches SDL.
    int swapInterval = -1;
    // Window size in screen units, then drawable size in pixels; on a high-DPI display 800x600
    // units may be 1600x1200 pixels.
    int winW = 0, winH = 0, pixW = 0, pixH = 0;
    std::shared_ptr<AppBackend> previousBackend;
    bool installedBackend = false;

    void updateSizes() {
        SDL_GetWindowSize(window, &winW, &winH);
        SDL_GL_GetDrawableSize(window, &pixW, &pixH);
        // The zero size stays in pixW and pixH, which makes renderFrame skip, while input and
        // Screen keep the last usable size.
        if (pixW <= 0 || pixH <= 0) return;  // minimised
        input.setSizes(winW, winH, pixW, pixH);
        Screen::setSize(pixW, pixH);
    }

    void applySwapInterval() {
        int want = QualitySettings::vSyncCount() > 0 ? 1 : 0;
        if (want == swapInterval) return;
        static bool warned = false;  // once per process: virtual displays never have it
        if (SDL_GL_SetSwapInterval(want) != 0 && want && !warned) {
            log::warn(std::string("window: v-sync not available: ") + SDL_GetError());
            warned = true;
        }
        // Stored even after a failure, so the call is not repeated until the wanted value flips.
        swapInterval = want;
    }
};

namespace {

bool gWindowOpen = false;  // one window per process: SDL video and the UI context are global

// Must run before SDL_CreateWindow, since SDL picks the pixel format when it makes the window. The
// reset stops attributes of an earlier attempt from leaking in, such as the forward-compatible
// flag, which is set for desktop only.
void setGlAttributes(bool es) {
    SDL_GL_ResetAttributes();
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK,
                        es ? SDL_GL_CONTEXT_PROFILE_ES : SDL_GL_CONTEXT_PROFILE_CORE);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MAJOR_VERSION, 3);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_MINOR_VERSION, es ? 0 : 3);
    if (!es) SDL_GL_SetAttribute(SDL_GL_CONTEXT_FLAGS, SDL_GL_CONTEXT_FORWARD_COMPATIBLE_FLAG);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, 24);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 8);
    // Anti-aliasing happens in the renderer's own multisampled target, which can change at
    // run time; the window's framebuffer stays single-sampled.
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLEBUFFERS, 0);
    SDL_GL_SetAttribute(SDL_GL_MULTISAMPLESAMPLES, 0);
}

}  // namespace

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Returns null with the reason in err, if given. Each failure after SDL has started undoes the
// steps taken so far, so create can be called again.
std::unique_ptr<Window> Window::create(const WindowConfig& cfg, std::string* err) {
    auto fail = [err](std::string why) -> std::unique_ptr<Window> {
        if (err) *err = std::move(why);
        return nullptr;
    };
    if (gWindowOpen) return fail("a window is already open");
    if (cfg.width < 64 || cfg.height < 64 || cfg.width > 16384 || cfg.height > 16384)
        return fail("window size " + std::to_string(cfg.width) + "x" + std::to_string(cfg.height) +
                    " refused: each side must be 64..16384");
    // Touch and mouse stay separate: Input lets the first finger act as the mouse itself.
    SDL_SetHint(SDL_HINT_TOUCH_MOUSE_EVENTS, "0");
    SDL_SetHint(SDL_HINT_MOUSE_TOUCH_EVENTS, "0");
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0)
        return fail(std::string("SDL video: ") + SDL_GetError());

    auto impl = std::make_unique<Impl>();
    impl->config = cfg;
    impl->keepLastFrame = cfg.keepLastFrame;
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_ALLOW_HIGHDPI;
    if (cfg.resizable) flags |= SDL_WINDOW_RESIZABLE;
    flags |= cfg.hidden ? SDL_WINDOW_HIDDEN : SDL_WINDOW_SHOWN;
    if (cfg.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;

    bool es = false;
    for (int attempt = 0; attempt < 2 && !impl->gl; ++attempt) {
        // The second attempt is the opposite of the first: with preferGles false the order is
        // desktop then ES, with true it is ES then desktop.
        es = (attempt == 1) != cfg.preferGles;
        setGlAttributes(es);
        impl->window = SDL_CreateWindow(cfg.title.c_str(), SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, cfg.width, cfg.height, flags);
        if (!impl->window) continue;
        impl->gl = SDL_GL_CreateContext(impl->window);
        if (!impl->gl) {
            SDL_DestroyWindow(impl->window);
            impl->window = nullptr;
        }
    }
    if (!impl->gl) {
        // Copied before the subsystems stop, so the shutdown cannot replace the message.
        std::string why = std::string("no OpenGL 3.3 core or GLES 3.0 context: ") + SDL_GetError();
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return fail(why);
    }
    SDL_GL_MakeCurrent(impl->window, impl->gl);
    impl->fullscreen = cfg.fullscreen;

    std::string rerr;
    if (!impl->renderer.init(&rerr)) {
        SDL_GL_DeleteContext(impl->gl);
        SDL_DestroyWindow(impl->window);
        SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
        return fail("renderer: " + rerr);
    }
    impl->updateSizes();
    impl->applySwapInterval();
    impl->qualityRevision = QualitySettings::revision();
    impl->lastDescribed = QualitySettings::describe();

    // The packaged ImGui GL backend loads desktop GL entry points, so it only starts on a
    // desktop context; an ES context draws the scene without the UI.
    if (cfg.drawUi && !es) {
        ImGui::SetCurrentContext(UiContext::imgui());
        // The SDL backend gives ImGui the clipboard; its NewFrame and event handling are not
        // used, because widgets read input through Input and the UI sets the display size.
        ImGui_ImplSDL2_InitForOpenGL(impl->window, impl->gl);
        ImGui_ImplOpenGL3_Init("#version 330 core");
        UiContext::setBeforeNewFrame([] { ImGui_ImplOpenGL3_NewFrame(); });
        impl->fontGeneration = UiContext::fontGeneration();
        impl->uiReady = true;
    }
    if (cfg.installAppBackend) {
        impl->previousBackend = Application::setBackend(std::make_shared<SdlAppBackend>());
        impl->installedBackend = true;
    }
    SDL_StartTextInput();
    // Set after the last failure return, so a failed create does not block the next one.
    gWindowOpen = true;
    std::unique_ptr<Window> w(new Window(std::move(impl)));
    log::info("window: " + std::to_string(w->pixelWidth()) + "x" +
              std::to_string(w->pixelHeight()) + " pixels; " + w->describeSettings());
    return w;
}

// Teardown order matters: the context must be current while the UI and the renderer free their GL
// objects, and is deleted only after both are done.
Window::~Window() {
    Impl& m = *impl_;
    SDL_GL_MakeCurrent(m.window, m.gl);
    if (m.uiReady) {
        if (m.cursorHidden) SDL_ShowCursor(SDL_ENABLE);
        // Unhooked first, so a later UI frame cannot call into the backend once it is shut down.
        UiContext::setBeforeNewFrame(nullptr);
        ImGui::SetCurrentContext(UiContext::imgui());
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplSDL2_Shutdown();
        for (auto& [name, t] : m.renderer.targetTextures()) UiTextures::remove(name);
    }
    m.renderer.shutdown();
    if (m.installedBackend) Application::setBackend(m.previousBackend);
    SDL_StopTextInput();
    SDL_GL_DeleteContext(m.gl);
    SDL_DestroyWindow(m.window);
    SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
    gWindowOpen = false;
}

// Drains the whole queue. Quit and window events are used up here (their continue goes to the
// outer loop); the rest reach the input object unless they belong to the fullscreen toggle. Once
// closed is set, the result stays false.
bool Window::pumpEvents() {
    Impl& m = *impl_;
    SDL_Event e;
    while (SDL_PollEvent(&e)) {
        switch (e.type) {
            case SDL_QUIT:
                m.closed = true;
                continue;
            case SDL_WINDOWEVENT:
                switch (e.window.event) {
                    case SDL_WINDOWEVENT_SIZE_CHANGED:
                    case SDL_WINDOWEVENT_RESIZED:
                    case SDL_WINDOWEVENT_MAXIMIZED:
                    case SDL_WINDOWEVENT_RESTORED:
                        m.updateSizes();
                        break;
                    case SDL_WINDOWEVENT_FOCUS_LOST:
                        // Later key releases go to the newly focused window, so keys held now
                        // would otherwise stay down.
                        m.input.releaseAll();
                        break;
                    case SDL_WINDOWEVENT_CLOSE:
                        m.closed = true;
                        break;
                    default:
                        break;
                }
                continue;
            case SDL_KEYDOWN: {
                const SDL_Keycode k = e.key.keysym.sym;
                const bool alt = (e.key.keysym.mod & KMOD_ALT) != 0;
                if (k == SDLK_F11 || (alt && (k == SDLK_RETURN || k == SDLK_KP_ENTER))) {
                    // Auto-repeat would flip the mode again and again while the key is held, so
                    // repeats are swallowed without acting.
                    if (!e.key.repeat) setFullscreen(!m.fullscreen);
                    continue;  // the game never sees the toggle
                }
                break;
            }
            case SDL_KEYUP:
                if (e.key.keysym.sym == SDLK_F11) continue;
                break;
            default:
                break;
        }
        m.input.handle(e);
    }
    return !m.closed && !Application::isQuitRequested();
}

void Window::renderFrame(World& world) {
    Impl& m = *impl_;
    SDL_GL_MakeCurrent(m.window, m.gl);
    // Nothing to draw while minimised. The drawnSinceSwap flag is left alone, so a later read does
    // not take this call for a new frame.
    if (m.pixW <= 0 || m.pixH <= 0) return;
    m.renderer.render(world, m.pixW, m.pixH);
    if (m.uiReady) {
        // Registered anew each frame, so a target whose texture or size changed is picked up. The
        // GL texture name is widened to pointer size before it becomes an ImTextureID.
        for (auto& [name, t] : m.renderer.targetTextures())
            UiTextures::set(name, reinterpret_cast<ImTextureID>(static_cast<intptr_t>(t.texture)),
                            t.width, t.height, true);
        ImGui::SetCurrentContext(UiContext::imgui());
        // A new generation means the fonts changed, so their texture is rebuilt before this
        // frame's text is drawn with it.
        if (UiContext::fontGeneration() != m.fontGeneration) {
            ImGui_ImplOpenGL3_DestroyFontsTexture();
            ImGui_ImplOpenGL3_CreateFontsTexture();
            m.fontGeneration = UiContext::fontGeneration();
        }
        // The UI draws a custom pointer image itself; the system's must not show beside it.
        const bool custom = Cursor::isCustom();
        if (custom != m.cursorHidden) {
            SDL_ShowCursor(custom ? SDL_DISABLE : SDL_ENABLE);
            m.cursorHidden = custom;
        }
        if (ImDrawData* dd = UiContext::drawData()) {
            glViewport(0, 0, m.pixW, m.pixH);
            ImGui_ImplOpenGL3_RenderDrawData(dd);
        }
    }
    m.drawnSinceSwap = true;
}

void Window::swap() {
    Impl& m = *impl_;
    if (QualitySettings::revision() != m.qualityRevision) {
        m.qualityRevision = QualitySettings::revision();
        m.applySwapInterval();
        std::string d = QualitySettings::describe();
        if (d != m.lastDescribed) log::info("window: settings changed; " + d);
        m.lastDescribed = std::move(d);
    }
    // Copied before the swap, since the back buffer's contents are undefined after it. A failed
    // read empties the copy, so an older frame is not passed off as this one; a swap without a new
    // frame keeps the old copy.
    if (m.keepLastFrame && m.drawnSinceSwap && !m.renderer.readPixels(m.pixW, m.pixH, m.kept))
        m.kept = {};
    SDL_GL_SwapWindow(m.window);
    m.drawnSinceSwap = false;
}

// Between renderFrame and swap this reads the new frame; after swap it returns the kept copy, or
// false when there is none, leaving out as it was.
bool Window::readPixels(Picture& out) {
    Impl& m = *impl_;
    if (m.drawnSinceSwap) return m.renderer.readPixels(m.pixW, m.pixH, out);
    if (m.kept.empty()) return false;
    out = m.kept;
    return true;
}

bool Window::writeScreenshotPng(const std::string& path, std::string* err) {
    Picture img;
    if (!readPixels(img)) {
        if (err)
            *err = impl_->drawnSinceSwap
                       ? "reading the frame back failed"
                       : "no frame to save (call after renderFrame, or set keepLastFrame)";
        return false;
    }
    return writePng(path, img, err);
}

void Window::setFullscreen(bool on) {
    Impl& m = *impl_;
    // On failure the flag keeps the old mode, so the next toggle tries the same switch again.
    if (SDL_SetWindowFullscreen(m.window, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0) != 0) {
        log::warn(std::string("window: fullscreen switch failed: ") + SDL_GetError());
        return;
    }
    m.fullscreen = on;
    m.updateSizes();
}

bool Window::fullscreen() const {
    return impl_->fullscreen;
}
int Window::pixelWidth() const {
    return impl_->pixW;
}
int Window::pixelHeight() const {
    return impl_->pixH;
}
// True after a close or quit event; an application quit request shows only in the result of
// pumpEvents.
bool Window::closed() const {
    return impl_->closed;
}
// Turning it on takes effect at the next swap of a new frame; turning it off drops the copy at
// once.
void Window::setKeepLastFrame(bool on) {
    impl_->keepLastFrame = on;
    if (!on) impl_->kept = {};
}
Renderer& Window::renderer() {
    return impl_->renderer;
}

// Clamps where create refuses: a width of 10 becomes 64 and 20000 becomes 16384. These are window
// units, not pixels.
void Window::setSize(int width, int height) {
    Impl& m = *impl_;
    SDL_SetWindowSize(m.window, std::clamp(width, 64, 16384), std::clamp(height, 64, 16384));
    m.updateSizes();
}

// The interval is read back from SDL, so it shows what is in force even when the request failed.
std::string Window::describeSettings() const {
    const Impl& m = *impl_;
    std::string s = QualitySettings::describe();
    s += "; " + m.renderer.describeApplied();
    s += "; swap interval " + std::to_string(SDL_GL_GetSwapInterval());
    return s;
}

}  // namespace kelm

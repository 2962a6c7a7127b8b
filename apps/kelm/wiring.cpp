#include "wiring.h"

#include <chrono>
#include <cstdio>

#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/render/camera.h"

#include <filesystem>
#include "platform/ui/sprite.h"
#include "platform/audio/audio_types.h"
#include "platform/anim/animator_controller.h"
#include "platform/audio/audio_clip.h"
#include "platform/audio/audio_output.h"
#include "platform/audio/sound_recipe.h"
#include "platform/audio/sdl_audio_output.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/ui_system.h"
#include "platform/window/window.h"
#include "platform/ads/overlay_widgets.h"
#include "platform/ui/image.h"
#include "platform/ui/ui_style.h"

namespace kelm {

namespace {
// "/layers/0: reason" from the asset parsers, split back into the pointer and the reason.
ContentError assetError(const std::string& file, const std::string& err) {
    if (!err.empty() && err.front() == '/') {
        if (auto colon = err.find(": "); colon != std::string::npos)
            return ContentError(file, err.substr(0, colon), err.substr(colon + 2));
    }
    return ContentError(file, "", err);
}
}  // namespace

std::optional<nlohmann::json> readCheckedAsset(ContentLibrary& lib, const std::string& folder, const std::string& name) {
    auto file = lib.find(folder, name);
    if (!file) return std::nullopt;
    nlohmann::json doc = lib.readJson(folder, name);
    std::string err;
    if (folder == AudioClip::kContentFolder && recipeLength(doc, err) < 0) throw assetError(file->string(), err);
    if (folder == AnimatorController::kContentFolder && !parseAnimatorController(doc, name, err))
        throw assetError(file->string(), err);
    return doc;
}

namespace {
// Asset lookups read content files through the library, so later roots override earlier ones.
// A missing file is "unknown" (nullopt); a broken one throws with its file, pointer and reason.
std::optional<nlohmann::json> lookupContent(const std::string& folder, const std::string& name) {
    return readCheckedAsset(ContentLibrary::current(), folder, name);
}
}  // namespace

std::vector<std::string> installAssetResolvers(ContentLibrary& lib) {
    std::vector<std::string> errors;
    for (auto& root : lib.roots()) {
        std::error_code ec;
        if (std::filesystem::is_directory(root / "sprites", ec)) SpriteLibrary::loadDirectory((root / "sprites").string(), &errors);
    }
    SpriteLibrary::install();
    registerAudioAssets(lookupContent);
    registerAnimAssets(lookupContent);
    return errors;
}

void installSystems(World& world, const RunOptions& opts) {
    // Systems are made on demand by their components; the widget systems are made up front so
    // their order relative to input is fixed from the first frame.
    installUiSystems(world);
    // Nobody sees a headless frame: widgets lay out and take events, nothing is painted.
    UiContext::setDrawingEnabled(!opts.headless || opts.paintUi);
}

SceneObject* findScriptObject(World& w, const std::string& name) {
    auto usable = [](const SceneObject* o) {
        return o && !o->isPrototype() && !o->isDestroyed() && o->activeInHierarchy();
    };
    // A whole name first: widgets are named for what they do ("Show/hide minimap").
    if (name.find('\\') == std::string::npos)
        for (SceneObject* o : w.objects())
            if (usable(o) && o->name() == name) return o;
    // Then a path from a root, split at '/'; "\/" is a slash inside a part, "\\" a backslash.
    std::vector<std::string> parts(1);
    for (size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        if (c == '\\' && i + 1 < name.size() && (name[i + 1] == '/' || name[i + 1] == '\\'))
            parts.back() += name[++i];
        else if (c == '/')
            parts.emplace_back();
        else
            parts.back() += c;
    }
    if (parts.size() > 1 && parts.front().empty()) parts.erase(parts.begin());  // "/Root/..."
    if (parts.size() == 1) {
        for (SceneObject* o : w.objects())
            if (usable(o) && o->name() == parts[0]) return o;
        return nullptr;
    }
    for (SceneObject* root : w.objects()) {
        if (!usable(root) || root->parent() || root->name() != parts[0]) continue;
        SceneObject* at = root;
        for (size_t k = 1; at && k < parts.size(); ++k) {
            SceneObject* next = nullptr;
            for (SceneObject* c : at->children())
                if (usable(c) && c->name() == parts[k]) {
                    next = c;
                    break;
                }
            at = next;
        }
        if (at) return at;
    }
    return nullptr;
}

SceneObject* showNotice(World& world, const std::string& text) {
    // Above the game's canvases, below the adverts and the share sheet (sort orders 5000+).
    SceneObject* root = overlay::canvas(world, "Save notice", 4000);
    // Between the splash spinner and the menu cards above, the bottom buttons below; the top is
    // the advert banner's.
    overlay::Place band{{0.5f, 0}, {0.5f, 0}, {0, 116}, {1000, 44}, {0.5f, 0}};
    Image* panel = overlay::panel(root, "Panel", band, uistyle::kPanel);
    overlay::label(&panel->gameObject(), "Text", overlay::Place{{0, 0}, {1, 1}, {0, 0}, {-32, -8}}, text,
                   uistyle::kBodySize, false, TextAnchor::MiddleCenter, uistyle::kText);
    return root;
}

ScriptResolver makeScriptResolver() {
    return [](const ScriptTarget& t) -> std::optional<Vec2> {
        World* w = World::currentOrNull();
        if (!w) return std::nullopt;
        auto project = [](Vec3 p) -> std::optional<Vec2> {
            Camera* cam = Camera::main();
            if (!cam) return std::nullopt;
            Vec3 s = cam->worldToScreenPoint(p);
            if (s.z <= 0) return std::nullopt;
            return Vec2{s.x, s.y};
        };
        switch (t.kind) {
            case ScriptTarget::Kind::WorldPoint: return project(t.world);
            case ScriptTarget::Kind::Object: {
                SceneObject* o = findScriptObject(*w, t.name);
                if (!o) return std::nullopt;
                return project(o->position());
            }
            case ScriptTarget::Kind::Widget: {
                SceneObject* o = findScriptObject(*w, t.name);
                if (!o) return std::nullopt;
                auto* rt = o->getComponent<RectTransform>();
                if (!rt) return std::nullopt;
                Rect r = rt->rect();
                if (r.width <= 0 || r.height <= 0) return std::nullopt;
                return Vec2{r.x + r.width * 0.5f, r.y + r.height * 0.5f};
            }
        }
        return std::nullopt;
    };
}

namespace {
class HeadlessFront : public FrontEnd {
public:
    bool beginFrame(float&) override { return true; }
    void endFrame(World&) override {}
};
}  // namespace

namespace {
class WindowFront : public FrontEnd {
public:
    WindowFront(std::unique_ptr<Window> w, bool fixed) : win_(std::move(w)), fixed_(fixed) {}
    bool beginFrame(float& dt) override {
        if (!win_->pumpEvents()) return false;
        if (fixed_) return true;
        // Real frame time; the world caps a long stall itself.
        auto now = std::chrono::steady_clock::now();
        if (started_) dt = std::chrono::duration<float>(now - last_).count();
        started_ = true;
        last_ = now;
        return true;
    }
    void endFrame(World& world) override {
        win_->renderFrame(world);
        win_->swap();
    }
    bool screenshot(const std::string& path, std::string& err) override { return win_->writeScreenshotPng(path, &err); }

private:
    std::unique_ptr<Window> win_;
    bool fixed_ = false;
    bool started_ = false;
    std::chrono::steady_clock::time_point last_;
};
}  // namespace

std::unique_ptr<FrontEnd> makeFrontEnd(const RunOptions& opts) {
    if (opts.headless) return std::make_unique<HeadlessFront>();
    WindowConfig cfg;
    cfg.width = opts.width;
    cfg.height = opts.height;
    cfg.fullscreen = opts.fullscreen;
    cfg.keepLastFrame = opts.screenshot.has_value();
    std::string err;
    auto win = Window::create(cfg, &err);
    if (!win) {
        std::fprintf(stderr, "error: cannot open the game window: %s (try --headless)\n", err.c_str());
        return nullptr;
    }
    setAudioOutput(std::make_unique<SdlAudioOutput>());
    return std::make_unique<WindowFront>(std::move(win), opts.fixedFrameTime);
}

}  // namespace kelm

#include "platform/core/type_registry.h"
#include "sandbox.h"

namespace kelm {
void Ticker::describe(TypeBuilder<Ticker>& t) {
    t.field("interval", &Ticker::interval, limits::kNonNegative)
        .field("count", &Ticker::count)
        .staticField("total", &Ticker::total)
        .method("Tick", &Ticker::Tick);
}

void registerSandboxTypes() {
    if (!runOnce("sandbox types")) return;
    registerComponent<Ticker>("Ticker");
}
}  // namespace kelm

/*
 * Owns one shared ImGui context with its font atlas, opens and closes frames on it, and keeps a
 * table of textures by name. The context and atlas are created on first use by whichever call
 * needs them. Frames run from beginFrame to endFrame, and fonts can be replaced only between
 * frames. All of this state is shared without locks.
 */
#include "platform/ui/ui_context.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

#include "platform/app/log.h"
#include "platform/ui/ui_mesh.h"

namespace kelm {
namespace {

// Pixel sizes baked into the atlas. Text is drawn from the nearest larger one, so the steps are
// small where body text lives and larger for titles.
constexpr float kSizes[] = {14, 18, 22, 28, 36, 48, 64, 84};

// Latin-1 plus the few symbols the game's texts use (ellipsis, bullet, arrows, star, check,
// cross, replacement character).
const ImWchar kRanges[] = {
    0x0020, 0x00FF, 0x2022, 0x2022, 0x2026, 0x2026, 0x2190, 0x2193,
    0x2605, 0x2606, 0x2713, 0x2717, 0xFFFD, 0xFFFD, 0,
};

// The font lists pair a baked size with its font in ascending order, which the search in font()
// relies on. last is null while a frame is open.
struct State {
    ImGuiContext* ctx = nullptr;
    std::vector<std::pair<float, ImFont*>> regular, bold;
    bool regularLoaded = false, boldLoaded = false;
    uint64_t generation = 0;
    bool inFrame = false;
    bool imguiFrame = false;  // this frame began an ImGui frame (only when drawing)
    ImDrawData* last = nullptr;
    std::function<void()> beforeNewFrame;
    bool drawing = true;
    Vec2 whiteUv{0, 0};
    std::string regularPath = UiContext::kRegularFont;
    std::string boldPath = UiContext::kBoldFont;
};

State& state() {
    static State s;
    return s;
}

// Loads every size or none: if one fails, the list is emptied so that the caller falls back for
// the whole family.
bool addFamily(ImFontAtlas* atlas, const std::string& path,
               std::vector<std::pair<float, ImFont*>>& out) {
    out.clear();
    std::error_code ec;
    // Testing the path first lets a missing file end in a plain false instead of reaching ImGui's
    // loader, which reports it through an assert.
    if (!std::filesystem::is_regular_file(path, ec)) return false;
    for (float px : kSizes) {
        ImFontConfig cfg;
        // Sizes 14, 18 and 22 get double horizontal detail; larger ones do without it and save
        // atlas space.
        cfg.OversampleH = px < 26 ? 2 : 1;
        cfg.OversampleV = 1;
        cfg.PixelSnapH = true;
        ImFont* f = atlas->AddFontFromFileTTF(path.c_str(), px, &cfg, kRanges);
        if (!f) {
            out.clear();
            return false;
        }
        out.emplace_back(px, f);
    }
    return true;
}

void buildAtlas() {
    State& s = state();
    ImGuiIO& io = ImGui::GetIO();
    ImFontAtlas* atlas = io.Fonts;
    // Clearing destroys the fonts of the previous build, so both families are filled again below
    // and older ImFont pointers must not be used.
    atlas->Clear();
    atlas->Flags |= ImFontAtlasFlags_NoMouseCursors;
    s.regularLoaded = addFamily(atlas, s.regularPath, s.regular);
    if (!s.regularLoaded)
        log::warn("ui: font file " + log::printable(s.regularPath) +
                  " not found, using the built-in font");
    s.boldLoaded = addFamily(atlas, s.boldPath, s.bold);
    if (!s.boldLoaded)
        log::warn("ui: font file " + log::printable(s.boldPath) +
                  " not found, using the built-in font");
    if (!s.regularLoaded || !s.boldLoaded) {
        ImFont* def = atlas->AddFontDefault();
        // A missing family gets the built-in font as its single entry. The lists are thus never
        // empty, which font() needs when it reads the last element.
        if (!s.regularLoaded) s.regular = {{def->FontSize, def}};
        if (!s.boldLoaded) s.bold = {{def->FontSize, def}};
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    // This call builds the atlas; the position of the white pixel is known only afterwards.
    atlas->GetTexDataAsRGBA32(&pixels, &w, &h);
    s.whiteUv = {atlas->TexUvWhitePixel.x, atlas->TexUvWhitePixel.y};
    io.FontDefault = s.regular.front().second;
    // Callers can compare this number to notice that fonts and texture coordinates they kept are
    // stale.
    ++s.generation;
}

void ensure() {
    State& s = state();
    if (s.ctx) {
        // Other code may have made a different context current, so ours is selected again.
        if (ImGui::GetCurrentContext() != s.ctx) ImGui::SetCurrentContext(s.ctx);
        return;
    }
    IMGUI_CHECKVERSION();
    s.ctx = ImGui::CreateContext();
    ImGui::SetCurrentContext(s.ctx);
    ImGuiIO& io = ImGui::GetIO();
    // Null names stop ImGui from writing its settings and log files.
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    // Our meshes can exceed 64k vertices per list; the GL3 backend supports offsets.
    io.BackendFlags |= ImGuiBackendFlags_RendererHasVtxOffset;
    io.DisplaySize = ImVec2(1280, 720);
    io.DeltaTime = 1.0f / 60;
    buildAtlas();
}

}  // namespace

ImGuiContext* UiContext::imgui() {
    ensure();
    return state().ctx;
}

// Rebuilds the atlas at once. Inside a frame the request is refused and the old fonts stay, since
// geometry already made refers to them.
void UiContext::loadFonts(const std::string& regularPath, const std::string& boldPath) {
    ensure();
    State& s = state();
    if (s.inFrame) {
        log::error("ui: fonts cannot be changed inside a frame");
        return;
    }
    s.regularPath = regularPath;
    s.boldPath = boldPath;
    buildAtlas();
}

uint64_t UiContext::fontGeneration() {
    ensure();
    return state().generation;
}

bool UiContext::fontLoaded(bool bold) {
    ensure();
    return bold ? state().boldLoaded : state().regularLoaded;
}

// Picks the first baked size of at least 97 percent of px, so a slight enlargement is accepted.
// For 22.5 the bound is 21.8 and the 22 font is used at scale 1.02; for 23 it is 22.3 and the 28
// font is used at 0.82. Beyond the largest size the last font is enlarged.
ImFont* UiContext::font(float px, bool bold, float* scale) {
    ensure();
    auto& fam = bold ? state().bold : state().regular;
    ImFont* chosen = fam.back().second;
    float size = fam.back().first;
    for (auto& [s, f] : fam) {
        if (s >= px * 0.97f) {
            chosen = f;
            size = s;
            break;
        }
    }
    if (scale) *scale = px > 0 ? px / size : 1.0f;
    return chosen;
}

void UiContext::beginFrame(int width, int height, float dt) {
    ensure();
    State& s = state();
    // A second call within an open frame changes nothing.
    if (s.inFrame) return;
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize =
        ImVec2(static_cast<float>(std::max(width, 1)), static_cast<float>(std::max(height, 1)));
    io.DeltaTime = dt > 0 ? dt : 1.0f / 60;
    s.inFrame = true;
    s.last = nullptr;
    // Nothing reaches ImGui when nothing is drawn (headless runs): its frame would be a
    // few percent of such a run for an empty draw list.
    s.imguiFrame = s.drawing;
    if (!s.imguiFrame) return;
    // The hook runs after the display size and time step are set and just before ImGui starts its
    // frame.
    if (s.beforeNewFrame) s.beforeNewFrame();
    ImGui::NewFrame();
}

bool UiContext::inFrame() {
    return state().inFrame;
}

ImDrawData* UiContext::endFrame() {
    State& s = state();
    // Without an open frame the previous result is returned, so a repeated call does no harm.
    if (!s.inFrame) return s.last;
    ensure();
    s.inFrame = false;
    if (!s.imguiFrame) return s.last = nullptr;
    s.imguiFrame = false;
    ImGui::Render();
    s.last = ImGui::GetDrawData();
    return s.last;
}

// The data belongs to ImGui and holds until its next frame begins. It is null during a frame and
// after one that drew nothing.
ImDrawData* UiContext::drawData() {
    return state().last;
}

void UiContext::setBeforeNewFrame(std::function<void()> f) {
    state().beforeNewFrame = std::move(f);
}

// beginFrame reads this once, so a change during a frame takes effect with the next one.
void UiContext::setDrawingEnabled(bool on) {
    state().drawing = on;
}
bool UiContext::drawingEnabled() {
    return state().drawing;
}

// Lets plain coloured shapes share the atlas texture with text. The value can change when fonts
// are reloaded.
Vec2 UiMesh::whiteUv() {
    ensure();
    return state().whiteUv;
}

// ---------------------------------------------------------------- named textures

namespace {
std::map<std::string, UiTextures::Entry, std::less<>>& textures() {
    static std::map<std::string, UiTextures::Entry, std::less<>> t;
    return t;
}
}  // namespace

// An existing name is overwritten in place, so a pointer from find() then shows the new entry.
// Such a pointer ends with remove() or clear().
void UiTextures::set(const std::string& name, ImTextureID id, int width, int height, bool flipY) {
    textures()[name] = Entry{id, width, height, flipY};
}
void UiTextures::remove(const std::string& name) {
    textures().erase(name);
}
const UiTextures::Entry* UiTextures::find(const std::string& name) {
    auto it = textures().find(name);
    return it == textures().end() ? nullptr : &it->second;
}
void UiTextures::clear() {
    textures().clear();
}

}  // namespace kelm

/*
 * Draws boxes and labels immediately: each call builds a temporary mesh in bottom-left screen
 * pixels and emits it to ImGui's foreground draw list before returning. Every drawing call passes
 * through ready() first, which checks that the GUI pass is running, opens the UI frame and
 * restarts the box count when the frame number has moved on. The count and the warning flag are
 * process-wide and unsynchronised, so calls must stay on one thread.
 */
#include "platform/ui/gui.h"

#include <imgui.h>

#include <algorithm>
#include <cmath>

#include "platform/app/log.h"
#include "platform/app/screen.h"
#include "platform/core/world.h"
#include "platform/ui/ui_codecs.h"
#include "platform/ui/ui_context.h"
#include "platform/ui/ui_mesh.h"
#include "platform/ui/ui_system.h"

namespace kelm {
namespace {

// Belongs to the frame stored in g_boxFrame and means nothing once the world has moved to another
// frame.
int g_boxes = 0;
uint64_t g_boxFrame = 0;
// Never cleared, so the misuse warning is logged once per process rather than on every call.
bool g_warned = false;

bool ready() {
    World* w = World::currentOrNull();
    if (!w || !w->inGuiPass()) {
        if (!g_warned) {
            log::warn("ui: Gui calls only draw inside the immediate-mode pass (Behaviour::onGui)");
            g_warned = true;
        }
        return false;
    }
    // A world without canvases gets its UI system here, so the frame is closed at its end.
    installUiSystems(*w);
    UiContext::beginFrame(Screen::width(), Screen::height(), w->time().unscaledDeltaTime);
    // The reset is lazy: the first accepted call of a new frame performs it, whether that is a box
    // or a label.
    if (g_boxFrame != w->time().frameCount) {
        g_boxFrame = w->time().frameCount;
        g_boxes = 0;
    }
    return true;
}

// Top-left GUI rectangle to bottom-left screen pixels.
Rect toScreen(Rect r) {
    // A negative size extends left or up from the given point: x 100 with width -30 becomes x 70
    // with width 30.
    float x = r.width < 0 ? r.x + r.width : r.x;
    float y = r.height < 0 ? r.y + r.height : r.y;
    float w = std::fabs(r.width), h = std::fabs(r.height);
    // Flips y using the lower edge: on a 720-pixel screen, y 10 with height 40 gives a bottom of
    // 670.
    return {x, static_cast<float>(Screen::height()) - (y + h), w, h};
}

void caption(UiMesh& mesh, Rect r, std::string_view text, const GuiStyle& st) {
    if (text.empty()) return;
    TextSettings s;
    s.pixelSize = static_cast<float>(std::max(st.fontSize, 1));
    s.bold = st.bold;
    s.alignment = st.alignment;
    s.wrap = true;
    float p = std::max(0.0f, st.padding);
    // Padding larger than half the box collapses the text area to zero instead of a negative size:
    // width 10 with padding 8 gives 0, not -6.
    Rect in{r.x + p, r.y + p, std::max(0.0f, r.width - 2 * p), std::max(0.0f, r.height - 2 * p)};
    TextLayout l = layoutText(text, s, in);
    paintTextLayout(mesh, text, l, s, st.textColor);
}

void draw(const UiMesh& mesh) {
    UiSystem::emit(mesh, *ImGui::GetForegroundDrawList(), static_cast<float>(Screen::height()));
}

}  // namespace

void Gui::box(Rect rect, std::string_view text, const GuiStyle& st) {
    if (!ready()) return;
    // Counted before the drawing check, so the count is the same when drawing is disabled.
    ++g_boxes;
    if (!UiContext::drawingEnabled()) return;
    Rect r = toScreen(rect);
    UiMesh mesh;
    // Radius and border stop at half the shorter side: a 100 by 20 box asking for radius 30 gets
    // 10.
    float radius = std::min(std::max(0.0f, st.cornerRadius), std::min(r.width, r.height) * 0.5f);
    int seg = radius > 0 ? UiMesh::cornerSegments(radius) : 0;
    float bw = std::min(std::max(0.0f, st.borderWidth), std::min(r.width, r.height) * 0.5f);
    auto outer = UiMesh::roundedRectPoints(r, radius, seg);
    mesh.fillConvex(outer, st.background, radius > 0);
    if (bw > 0) {
        Rect in{r.x + bw, r.y + bw, r.width - 2 * bw, r.height - 2 * bw};
        // Shares seg with the outer outline, although its radius is smaller, so both are divided
        // alike for the ring between them.
        auto inner = UiMesh::roundedRectPoints(in, std::max(0.0f, radius - bw), seg);
        mesh.fillRing(outer, inner, st.border, radius > 0);
    }
    caption(mesh, r, text, st);
    draw(mesh);
}

void Gui::label(Rect rect, std::string_view text, const GuiStyle& st) {
    if (!ready() || !UiContext::drawingEnabled()) return;
    UiMesh mesh;
    caption(mesh, toScreen(rect), text, st);
    draw(mesh);
}

int Gui::boxCountThisFrame() {
    World* w = World::currentOrNull();
    // Until a call is accepted in this frame, g_boxes still holds an older frame's total, so 0 is
    // returned instead.
    if (!w || g_boxFrame != w->time().frameCount) return 0;
    return g_boxes;
}

void GuiStyle::describe(TypeBuilder<GuiStyle>& t) {
    t.field("background", &GuiStyle::background)
        .field("border", &GuiStyle::border)
        .field("borderWidth", &GuiStyle::borderWidth, limits::kNonNegative)
        .field("cornerRadius", &GuiStyle::cornerRadius, limits::kNonNegative)
        .field("textColor", &GuiStyle::textColor)
        .field("fontSize", &GuiStyle::fontSize, limits::kNonNegative)
        .field("bold", &GuiStyle::bold)
        .field("alignment", &GuiStyle::alignment)
        .field("padding", &GuiStyle::padding);
}

}  // namespace kelm

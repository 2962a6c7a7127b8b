/*
 * Lets the user choose one entry from a list that opens over the UI. A left click toggles show()
 * and hide(), which also tell UiSystem which dropdown is open; the event system then asks
 * optionAt() for the row under the pointer and calls pick(). scroll_ is the option index of the
 * top visible row, and painting and hit testing both go through listRect() and rowRect(), so they
 * agree. The caption is refreshed whenever these methods set value_.
 */
#include "platform/ui/dropdown.h"

#include <algorithm>
#include <cmath>

#include "platform/app/screen.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/ui_codecs.h"
#include "platform/ui/ui_style.h"
#include "platform/ui/ui_system.h"

namespace kelm {
namespace {
UiSystem* uiOf(const Component& c) {
    return c.owner() ? c.world().findSystem<UiSystem>() : nullptr;
}
float unitOf(const Component& c) {
    const RectTransform* rt = c.owner() ? c.owner()->getComponent<RectTransform>() : nullptr;
    return rt ? rt->pixelsPerUnit().y : 1.0f;
}
Rect rectOf(const Component& c) {
    const RectTransform* rt = c.owner() ? c.owner()->getComponent<RectTransform>() : nullptr;
    return rt ? rt->rect() : Rect{};
}
}  // namespace

int Dropdown::clampIndex(int i) const {
    // std::clamp needs low <= high, and an empty list would make the upper bound -1.
    if (options.empty()) return 0;
    return std::clamp(i, 0, static_cast<int>(options.size()) - 1);
}

void Dropdown::awake() {
    value_ = clampIndex(value_);
    refreshShownValue();
}

void Dropdown::setValue(int index) {
    int v = clampIndex(index);
    // Picking the current option again stays silent. On a real change the value and caption are
    // updated first, so listeners read the new state.
    if (v == value_) return;
    value_ = v;
    refreshShownValue();
    onValueChanged.invoke(value_);
}

void Dropdown::setValueWithoutNotify(int index) {
    value_ = clampIndex(index);
    refreshShownValue();
}

void Dropdown::setOptions(std::vector<std::string> opts) {
    options = std::move(opts);
    // The index may now stand for a different option, yet onValueChanged is not fired.
    value_ = clampIndex(value_);
    scroll_ = 0;
    refreshShownValue();
}

void Dropdown::refreshShownValue() {
    if (Text* t = captionText.get())
        t->text = value_ >= 0 && value_ < static_cast<int>(options.size()) ? options[value_]
                                                                           : std::string();
}

void Dropdown::show() {
    if (expanded_) return;
    expanded_ = true;
    hovered_ = -1;
    int visible = std::min<int>(static_cast<int>(options.size()), std::max(1, maxVisibleItems));
    // Moves the window just enough to show the selection: value 7 with scroll_ 0 and 5 visible
    // rows gives scroll_ 3, showing options 3 to 7.
    if (value_ < scroll_) scroll_ = value_;
    if (value_ >= scroll_ + visible) scroll_ = value_ - visible + 1;
    // Moves nothing by itself but clamps. With no options the line above has set scroll_ to 1, and
    // this returns it to 0.
    scroll(0);
    if (UiSystem* ui = uiOf(*this)) ui->setOpenDropdown(this);
}

void Dropdown::hide() {
    if (!expanded_) return;
    expanded_ = false;
    hovered_ = -1;
    // Another dropdown may have been opened meanwhile; its registration must stay.
    if (UiSystem* ui = uiOf(*this))
        if (ui->openDropdown() == this) ui->setOpenDropdown(nullptr);
}

void Dropdown::onPointerClick(const PointerEvent& e) {
    if (e.button != PointerButton::Left || !isInteractable()) return;
    if (expanded_)
        hide();
    else
        show();
}

void Dropdown::onDisable() {
    Selectable::onDisable();
    // A disabled dropdown must not stay registered as the open one, or it would go on taking
    // presses.
    hide();
}

void Dropdown::pick(int option) {
    if (option >= 0 && option < static_cast<int>(options.size())) setValue(option);
    hide();
}

void Dropdown::scroll(int rows) {
    int visible = std::min<int>(static_cast<int>(options.size()), std::max(1, maxVisibleItems));
    // The last start is options minus visible rows: 8 options with 5 shown allow 0 to 3, and
    // shorter lists stay at 0.
    scroll_ =
        std::clamp(scroll_ + rows, 0, std::max(0, static_cast<int>(options.size()) - visible));
}

Rect Dropdown::listRect() const {
    Rect r = rectOf(*this);
    float u = unitOf(*this);
    // An itemHeight of 0 borrows the dropdown's own height.
    float rowH = itemHeight > 0 ? itemHeight * u : r.height;
    float pad = 4 * u;
    int visible = std::min<int>(static_cast<int>(options.size()), std::max(1, maxVisibleItems));
    float h = visible * rowH + 2 * pad;
    float y = r.y - h;
    // The list hangs below by default and flips above only when it would cross the screen's bottom
    // edge and fits above; if neither side fits, it stays below.
    if (y < 0 && r.yMax() + h <= static_cast<float>(Screen::height())) y = r.yMax();
    return {r.x, y, r.width, h};
}

Rect Dropdown::rowRect(int vr) const {
    Rect l = listRect();
    Rect r = rectOf(*this);
    float u = unitOf(*this);
    float rowH = itemHeight > 0 ? itemHeight * u : r.height;
    float pad = 4 * u;
    // y points up, so row 0 sits at the top: with top 200, pad 4 and rowH 30 its bottom is 166,
    // and row 1's is 136.
    return {l.x + pad, l.yMax() - pad - (vr + 1) * rowH, l.width - 2 * pad, rowH};
}

int Dropdown::optionAt(Vec2 p) const {
    if (!expanded_) return -1;
    int visible = std::min<int>(static_cast<int>(options.size()), std::max(1, maxVisibleItems));
    // The result is an option index: row 2 with scroll_ 3 gives 5. The padding belongs to no row
    // and gives -1.
    for (int vr = 0; vr < visible; ++vr)
        if (rowRect(vr).contains(p)) return scroll_ + vr;
    return -1;
}

void Dropdown::paintOverlay(PaintContext& ctx) const {
    Rect r = ctx.rect;
    if (r.width <= 0 || r.height <= 0) return;
    Color c{textColor.r * ctx.tint.r, textColor.g * ctx.tint.g, textColor.b * ctx.tint.b,
            textColor.a * ctx.tint.a};
    // Arrow at the right, pointing down (up while open).
    float a = std::min(r.height * 0.22f, 10 * ctx.unit.y);
    Vec2 centre{r.xMax() - 12 * ctx.unit.x - a, r.y + r.height * 0.5f};
    if (expanded_)
        ctx.mesh.fillConvex({{centre.x - a, centre.y - a * 0.5f},
                             {centre.x + a, centre.y - a * 0.5f},
                             {centre.x, centre.y + a * 0.6f}},
                            c);
    else
        ctx.mesh.fillConvex({{centre.x - a, centre.y + a * 0.5f},
                             {centre.x, centre.y - a * 0.6f},
                             {centre.x + a, centre.y + a * 0.5f}},
                            c);
    // A linked captionText shows the value itself, so drawing it here as well would double it.
    if (captionText || value_ < 0 || value_ >= static_cast<int>(options.size())) return;
    TextSettings s;
    s.pixelSize = fontSize * ctx.unit.y;
    s.atlasPixelSize = s.pixelSize / std::max(ctx.pixel, 1e-6f);
    s.alignment = TextAnchor::MiddleLeft;
    s.wrap = false;
    // Text starts 10 units in and ends at the arrow's left edge, centre.x - a.
    Rect tr{r.x + 10 * ctx.unit.x, r.y, r.width - 10 * ctx.unit.x - (r.xMax() - centre.x + a),
            r.height};
    TextLayout l = layoutText(options[value_], s, tr);
    paintTextLayout(ctx.mesh, options[value_], l, s, c, {}, !ctx.worldSpace);
}

void Dropdown::paintList(UiMesh& mesh) const {
    if (!expanded_) return;
    Rect l = listRect();
    float u = unitOf(*this);
    float radius = 8 * u;
    int seg = UiMesh::cornerSegments(radius);
    Color bg = uistyle::kPanel;
    bg.a = 0.96f;
    float bw = 1.5f * u;
    auto outer = UiMesh::roundedRectPoints(l, radius, seg);
    auto inner = UiMesh::roundedRectPoints(
        {l.x + bw, l.y + bw, l.width - 2 * bw, l.height - 2 * bw}, radius - bw, seg);
    mesh.fillConvex(outer, bg);
    mesh.fillRing(outer, inner, uistyle::kGold);
    int visible = std::min<int>(static_cast<int>(options.size()), std::max(1, maxVisibleItems));
    TextSettings s;
    s.pixelSize = fontSize * u;
    s.alignment = TextAnchor::MiddleLeft;
    s.wrap = false;
    for (int vr = 0; vr < visible; ++vr) {
        int opt = scroll_ + vr;
        Rect row = rowRect(vr);
        if (opt == hovered_)
            mesh.fillConvex(UiMesh::roundedRectPoints(row, 4 * u, 3), uistyle::kHighlight);
        if (opt == value_)
            mesh.fillConvex(UiMesh::rectPoints({row.x + 3 * u, row.y + row.height * 0.25f, 3 * u,
                                                row.height * 0.5f}),
                            uistyle::kGold, false);
        Rect tr{row.x + 14 * u, row.y, row.width - 20 * u, row.height};
        TextLayout tl = layoutText(options[opt], s, tr);
        paintTextLayout(mesh, options[opt], tl, s, opt == value_ ? uistyle::kGold : uistyle::kText);
    }
    if (static_cast<int>(options.size()) > visible) {
        // Where the shown rows sit in the whole list.
        float trackH = l.height - 12 * u;
        // The bar's length is the visible share, at least 8 units: 5 of 10 rows on a 150 track
        // give 75. At scroll_ 5 pos is 75, so the bar rests at the bottom.
        float barH = std::max(8 * u, trackH * visible / options.size());
        float pos =
            (trackH - barH) * scroll_ / std::max(1, static_cast<int>(options.size()) - visible);
        mesh.fillConvex(
            UiMesh::roundedRectPoints(
                {l.xMax() - 6 * u, l.yMax() - 6 * u - pos - barH, 3 * u, barH}, 1.5f * u, 2),
            uistyle::kTextDim);
    }
}

void Dropdown::describe(TypeBuilder<Dropdown>& t) {
    t.base<Selectable>()
        .field("options", &Dropdown::options)
        .field("value", &Dropdown::value_)
        .field("captionText", &Dropdown::captionText)
        .field("onValueChanged", &Dropdown::onValueChanged)
        .field("fontSize", &Dropdown::fontSize, limits::kNonNegative)
        .field("itemHeight", &Dropdown::itemHeight, limits::kNonNegative)
        .field("maxVisibleItems", &Dropdown::maxVisibleItems, limits::kNonNegative)
        .field("textColor", &Dropdown::textColor)
        .method("SetValue", &Dropdown::setValue);
}

}  // namespace kelm

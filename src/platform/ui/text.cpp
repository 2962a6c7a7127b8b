/*
 * Turns a Text component's fields into layout settings, breaks the string into lines within a
 * rectangle and draws them as glyph quads. Layout and painting both go through the same settings
 * and the same best-fit search, but layout resolves the rectangle from the owner while painting
 * takes it from the context. Sizes are scaled by the vertical unit in both.
 */
#include "platform/ui/text.h"

#include <algorithm>
#include <cmath>

#include "platform/core/scene_object.h"
#include "platform/ui/outline.h"
#include "platform/ui/ui_codecs.h"
#include "widget_frame.h"

namespace kelm {

// Sizes below 1 count as 1 before scaling, and a line spacing of zero or less becomes 1. The atlas
// size is left for paint to fill in.
TextSettings Text::settings(float ppu) const {
    TextSettings s;
    s.pixelSize = static_cast<float>(std::max(fontSize, 1)) * ppu;
    s.bold = bold;
    s.alignment = alignment;
    s.wrap = horizontalOverflow == HorizontalOverflow::Wrap;
    s.clipVertical = verticalOverflow == VerticalOverflow::Truncate;
    s.lineSpacing = lineSpacing > 0 ? lineSpacing : 1.0f;
    return s;
}

TextLayout Text::layout() const {
    if (!owner()) return {};
    ui_detail::Frame f = ui_detail::resolve(*owner());
    if (!f.valid) return {};
    TextSettings s = settings(f.unit.y);
    if (bestFit) s.pixelSize = bestFitSize(text, s, f.rect, minSize * f.unit.y, maxSize * f.unit.y);
    return layoutText(text, s, f.rect);
}

void Text::paint(PaintContext& ctx) const {
    if (text.empty()) return;
    TextSettings s = settings(ctx.unit.y);
    // If a pixel covers 0.5 paint units, text of size 10 takes its glyphs from the atlas at 20.
    float toScreen = ctx.pixel > 0 ? 1.0f / ctx.pixel : 1.0f;
    s.atlasPixelSize = s.pixelSize * toScreen;
    if (bestFit) {
        float px = bestFitSize(text, s, ctx.rect, minSize * ctx.unit.y, maxSize * ctx.unit.y);
        s.pixelSize = px;
        // The atlas size has to follow the fitted size, or glyphs would come from a font chosen
        // for the unfitted one.
        s.atlasPixelSize = px * toScreen;
    }
    TextLayout l = layoutText(text, s, ctx.rect);
    bool snap = !ctx.worldSpace;
    Color c{color.r * ctx.tint.r, color.g * ctx.tint.g, color.b * ctx.tint.b, color.a * ctx.tint.a};
    const Outline* ol = owner() ? owner()->getComponent<Outline>() : nullptr;
    if (ol && ol->enabled() && ol->effectColor.a > 0) {
        Color oc = ol->effectColor;
        // The outline fades together with the text, tint included.
        oc.a *= c.a;
        float dx = ol->effectDistance.x * ctx.unit.x, dy = ol->effectDistance.y * ctx.unit.y;
        const Vec2 offs[4] = {{dx, dy}, {-dx, dy}, {dx, -dy}, {-dx, -dy}};
        // The four shifted copies go into the mesh before the text so that it lies on top of them.
        // They reuse the same layout, so line breaks match.
        for (Vec2 o : offs) paintTextLayout(ctx.mesh, text, l, s, oc, o, snap);
    }
    paintTextLayout(ctx.mesh, text, l, s, c, {}, snap);
}

void Text::describe(TypeBuilder<Text>& t) {
    t.base<Graphic>()
        .field("text", &Text::text)
        .field("fontSize", &Text::fontSize, limits::kNonNegative)
        .field("bold", &Text::bold)
        .field("alignment", &Text::alignment)
        .field("horizontalOverflow", &Text::horizontalOverflow)
        .field("verticalOverflow", &Text::verticalOverflow)
        .field("lineSpacing", &Text::lineSpacing)
        .field("bestFit", &Text::bestFit)
        .field("minSize", &Text::minSize, limits::kNonNegative)
        .field("maxSize", &Text::maxSize, limits::kNonNegative);
}

}  // namespace kelm

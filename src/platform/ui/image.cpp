/*
 * Paints an image widget as a sprite or as a rounded rectangle with an optional border, then cuts
 * the result down to its filled part. paint() runs in a fixed order: fit the rectangle, add the
 * outline, add the body, clip. All of it is appended to the mesh in the paint context, and the
 * index position noted between outline and body limits the clip to the body. Lengths in canvas
 * units are scaled by ctx.unit before use.
 */
#include "platform/ui/image.h"

#include <algorithm>
#include <cmath>

#include "platform/core/scene_object.h"
#include "platform/ui/outline.h"
#include "platform/ui/ui_codecs.h"
#include "widget_frame.h"

namespace kelm {
namespace {

Color mul(Color a, Color b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}

Rect inflate(Rect r, float d) {
    return {r.x - d, r.y - d, r.width + 2 * d, r.height + 2 * d};
}

// A convex wedge from `centre` between angles a0 and a1 (degrees, |a1 - a0| <= 180), reaching
// past `reach`.
std::vector<Vec2> wedge(Vec2 centre, float a0, float a1, float reach) {
    std::vector<Vec2> pts{centre};
    // Keeps each step at 45 degrees or less, which the 22.5 degree half-angle below depends on: a
    // sweep of 100 gives 3 steps. The minimum of 1 also prevents a division by zero when both
    // angles are equal.
    int steps = std::max(1, static_cast<int>(std::ceil(std::fabs(a1 - a0) / 45.0f)));
    // Points on a circle far enough out that the chords between them still pass the reach.
    float r = reach / std::cos(22.5f * kDeg2Rad) + 1;
    for (int i = 0; i <= steps; ++i) {
        float a = (a0 + (a1 - a0) * i / steps) * kDeg2Rad;
        pts.push_back({centre.x + std::cos(a) * r, centre.y + std::sin(a) * r});
    }
    return pts;
}

}  // namespace

// Adds nothing unless the component's object carries an enabled Outline. The ring lies wholly
// outside r, so a translucent image does not show the outline colour through its body.
void ui_detail::paintOutlineFrame(const Component& c, PaintContext& ctx, Rect r, float radius) {
    const Outline* ol = c.owner() ? c.owner()->getComponent<Outline>() : nullptr;
    if (!ol || !ol->enabled()) return;
    // One thickness serves all sides: the larger scaled distance, sign ignored. Distances (3, -2)
    // at 2 pixels per unit give 6.
    float t = std::max(std::fabs(ol->effectDistance.x) * ctx.unit.x,
                       std::fabs(ol->effectDistance.y) * ctx.unit.y);
    if (t <= 0) return;
    int seg = UiMesh::cornerSegments((radius + t) / std::max(ctx.pixel, 1e-6f));
    auto outer = UiMesh::roundedRectPoints(inflate(r, t), radius + t, seg);
    auto inner = UiMesh::roundedRectPoints(r, radius, seg);
    ctx.mesh.fillRing(outer, inner, ol->effectColor);
}

void Image::paint(PaintContext& ctx) const {
    UiMesh& mesh = ctx.mesh;
    const Sprite* sp = sprite.get();
    Rect r = ctx.rect;
    // Done before anything is painted, so the outline, the body and the fill cut all follow the
    // fitted rectangle, not the widget's full one.
    if (preserveAspect && sp) r = fitAspect(r, sp->aspect());
    if (r.width <= 0 || r.height <= 0) return;
    Color c = mul(color, ctx.tint);
    // Sprites get square outline corners. For plain shapes the smaller axis scale is used, so
    // corners stay circular when the two scales differ.
    float radius = sp ? 0 : std::max(0.0f, cornerRadius) * std::min(ctx.unit.x, ctx.unit.y);
    radius = std::min(radius, std::min(r.width, r.height) * 0.5f);

    ui_detail::paintOutlineFrame(*this, ctx, r, radius);

    // Taken after the outline, so a partly filled or empty image keeps its full outline.
    uint32_t start = static_cast<uint32_t>(mesh.indices.size());
    if (sp) {
        // A side colour with zero alpha counts as not set and is passed as null.
        paintSprite(mesh, *sp, r, c, ctx.pixel, ctx.fontScale, sideColor.a > 0 ? &sideColor : nullptr);
    } else {
        int seg = radius > 0 ? UiMesh::cornerSegments(radius / std::max(ctx.pixel, 1e-6f)) : 0;
        float bw = std::max(0.0f, borderWidth) * std::min(ctx.unit.x, ctx.unit.y);
        bw = std::min(bw, std::min(r.width, r.height) * 0.5f);
        // The fill runs under the edge: two shapes meeting edge to edge would leave a faint
        // anti-aliased seam between them.
        auto outer = UiMesh::roundedRectPoints(r, radius, seg);
        mesh.fillConvex(outer, c, radius > 0);
        if (bw > 0) {
            Rect in{r.x + bw, r.y + bw, r.width - 2 * bw, r.height - 2 * bw};
            auto inner = UiMesh::roundedRectPoints(in, std::max(0.0f, radius - bw), seg);
            mesh.fillRing(outer, inner, mul(borderColor, ctx.tint), radius > 0);
        }
    }

    if (type != ImageType::Filled) return;
    float amount = clamp01(fillAmount);
    if (amount >= 1) return;
    if (amount <= 0) {
        // With no regions to keep, the whole body is removed again.
        mesh.clipToConvexUnion(start, {});
        return;
    }
    // Overshoot for the sides that must not cut, so only the edge set by the fill amount trims the
    // image.
    const float big = std::max(r.width, r.height) + 16;
    std::vector<std::vector<Vec2>> regions;
    switch (fillMethod) {
        case FillMethod::Horizontal: {
            // With x 100, width 200 and amount 0.25 the cut falls at 150, or at 250 when filling
            // from the right. Any origin other than 1 fills from the left.
            float x0 = r.x - big, x1 = r.x + r.width * amount;
            if (fillOrigin == 1) x0 = r.xMax() - r.width * amount, x1 = r.xMax() + big;
            regions.push_back(
                {{x0, r.y - big}, {x1, r.y - big}, {x1, r.yMax() + big}, {x0, r.yMax() + big}});
            break;
        }
        case FillMethod::Vertical: {
            float y0 = r.y - big, y1 = r.y + r.height * amount;
            if (fillOrigin == 1) y0 = r.yMax() - r.height * amount, y1 = r.yMax() + big;
            regions.push_back(
                {{r.x - big, y0}, {r.xMax() + big, y0}, {r.xMax() + big, y1}, {r.x - big, y1}});
            break;
        }
        case FillMethod::Radial360: {
            static const float kOrigin[4] = {-90, 0, 90, 180};  // bottom, right, top, left
            float a0 = kOrigin[std::clamp(fillOrigin, 0, 3)];
            // Angles grow counter-clockwise because y points up, so a clockwise fill has a
            // negative sweep.
            float sweep = 360.0f * amount * (fillClockwise ? -1.0f : 1.0f);
            Vec2 centre{r.x + r.width * 0.5f, r.y + r.height * 0.5f};
            float reach = std::sqrt(r.width * r.width + r.height * r.height) + 16;
            // A wedge beyond 180 degrees is not convex, so a larger sweep is split in two. Three
            // quarters clockwise from the top is -270: one wedge from 90 to -90, then one from -90
            // to -180.
            float first = std::clamp(sweep, -180.0f, 180.0f);
            regions.push_back(wedge(centre, a0, a0 + first, reach));
            if (std::fabs(sweep) > 180.0f)
                regions.push_back(wedge(centre, a0 + first, a0 + sweep, reach));
            break;
        }
    }
    mesh.clipToConvexUnion(start, regions);
}

bool Image::setSprite(const std::string& name) {
    Asset<Sprite> a = SpriteLibrary::get(name);
    // An unknown name leaves the current sprite in place and reports false.
    if (!a) return false;
    sprite = std::move(a);
    return true;
}

void Image::describe(TypeBuilder<Image>& t) {
    // The limits declared here cover described fields; paint() clamps fill amount, radius and
    // border width again for itself.
    t.base<Graphic>()
        .field("sprite", &Image::sprite)
        .field("imageType", &Image::type)  // "type" names the component in content
        .field("fillMethod", &Image::fillMethod)
        .field("fillOrigin", &Image::fillOrigin)
        .field("fillAmount", &Image::fillAmount, limits::range(0, 1))
        .field("fillClockwise", &Image::fillClockwise)
        .field("preserveAspect", &Image::preserveAspect)
        .field("cornerRadius", &Image::cornerRadius, limits::kNonNegative)
        .field("borderWidth", &Image::borderWidth, limits::kNonNegative)
        .field("borderColor", &Image::borderColor)
        .field("sideColor", &Image::sideColor);
}

}  // namespace kelm

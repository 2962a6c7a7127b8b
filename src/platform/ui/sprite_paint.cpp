// Turning a sprite's shapes into triangles for a given rectangle.
#include <algorithm>
#include <cmath>

#include "platform/ui/image.h"
#include "platform/ui/text_layout.h"

namespace kelm {
namespace {
// Multiplies channel by channel, alpha included, so a white tint with alpha 0.5 keeps the hue and
// halves the opacity.
Color mul(Color a, Color b) {
    return {a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a};
}
}  // namespace

// Returns the largest rectangle of the given width-to-height ratio that fits inside r, centred in
// it. A 200 by 100 rectangle with aspect 1 gives 100 by 100, moved 50 to the right. A non-positive
// aspect or an empty r returns r unchanged.
Rect fitAspect(Rect r, float aspect) {
    if (aspect <= 0 || r.width <= 0 || r.height <= 0) return r;
    float w = r.width, h = r.height;
    if (w / h > aspect)
        w = h * aspect;
    else
        h = w / aspect;
    return {r.x + (r.width - w) * 0.5f, r.y + (r.height - h) * 0.5f, w, h};
}

// Maps each shape from the sprite's box onto r and adds it to the mesh in list order. The sides of
// sp.box are divisors, so they must not be zero. pixel is the size of one screen pixel in paint
// units and sets only how finely curves are cut. side may be null, and then shapes keep their own
// colours.
void paintSprite(UiMesh& mesh, const Sprite& sp, Rect r, Color tint, float pixel, float fontScale,
                 const Color* side) {
    if (r.width <= 0 || r.height <= 0 || tint.a <= 0) return;
    const float sx = r.width / sp.box.x, sy = r.height / sp.box.y;
    // The geometric mean: with sx = 4 and sy = 1 a stroke becomes twice as wide.
    const float s = std::sqrt(sx * sy);  // for lengths that are not along one axis
    auto map = [&](Vec2 p) { return Vec2{r.x + p.x * sx, r.y + p.y * sy}; };
    auto mapAll = [&](const std::vector<Vec2>& pts) {
        std::vector<Vec2> out;
        out.reserve(pts.size());
        for (Vec2 p : pts) out.push_back(map(p));
        return out;
    };
    // Segment counts follow the size on the screen, not in paint units.
    auto segs = [&](float radiusPaint) {
        // With pixel at 1, a radius of 10 gives 16 segments and a radius of 100 would give 160,
        // which is capped at 128. The small lower bound on pixel prevents a division by zero.
        float px = radiusPaint / std::max(pixel, 1e-6f);
        return std::clamp(static_cast<int>(std::ceil(px * 1.6f)), 12, 128);
    };
    for (const SpriteShape& sh : sp.shapes) {
        Color ownFill = sh.fill, ownStroke = sh.stroke;
        // A negative sideFill means the shape ignores the side colour. Otherwise it is a
        // brightness factor: 0.8 times 1.5 is 1.2, cut to 1. Alpha still comes from the shape, so
        // its transparency survives recolouring.
        if (side && sh.sideFill >= 0) {
            const float k = sh.sideFill;
            ownFill = {std::min(1.0f, side->r * k), std::min(1.0f, side->g * k), std::min(1.0f, side->b * k), sh.fill.a};
        }
        if (side && sh.sideStroke >= 0) {
            const float k = sh.sideStroke;
            ownStroke = {std::min(1.0f, side->r * k), std::min(1.0f, side->g * k), std::min(1.0f, side->b * k), sh.stroke.a};
        }
        Color fill = mul(ownFill, tint), stroke = mul(ownStroke, tint);
        float width = sh.width * s;
        switch (sh.kind) {
            case SpriteShape::Kind::Rect: {
                Rect rr{r.x + sh.v[0] * sx, r.y + sh.v[1] * sy, sh.v[2] * sx, sh.v[3] * sy};
                // The smaller scale keeps corners circular when the sprite is stretched along one
                // axis.
                float rad = sh.radius * std::min(sx, sy);
                int cs = rad > 0 ? UiMesh::cornerSegments(rad / std::max(pixel, 1e-6f)) : 0;
                auto pts = UiMesh::roundedRectPoints(rr, rad, cs);
                if (sh.hasFill) mesh.fillConvex(pts, fill, rad > 0);
                if (sh.hasStroke) mesh.strokePath(pts, width, stroke, true);
                break;
            }
            case SpriteShape::Kind::Ellipse: {
                Vec2 c = map({sh.v[0], sh.v[1]});
                Vec2 radii{sh.v[2] * sx, sh.v[3] * sy};
                // The larger radius sets the count, so the long side of a flat ellipse stays
                // smooth.
                auto pts = UiMesh::ellipsePoints(c, radii, segs(std::max(radii.x, radii.y)));
                if (sh.hasFill) mesh.fillConvex(pts, fill);
                if (sh.hasStroke) mesh.strokePath(pts, width, stroke, true);
                break;
            }
            case SpriteShape::Kind::Polygon: {
                auto pts = mapAll(sh.points);
                // mapAll keeps the number and order of the points, so the triangles stored with
                // the shape can be passed on unchanged.
                if (sh.hasFill) mesh.fillPolygon(pts, sh.triangles, fill);
                if (sh.hasStroke) mesh.strokePath(pts, width, stroke, true);
                break;
            }
            case SpriteShape::Kind::Polyline:
                mesh.strokePath(mapAll(sh.points), width, stroke, sh.closed);
                break;
            case SpriteShape::Kind::Arc: {
                Vec2 c = map({sh.v[0], sh.v[1]});
                // An arc stores a single radius, so uneven scaling turns it into part of an
                // ellipse.
                Vec2 radii{sh.v[2] * sx, sh.v[2] * sy};
                float a0 = sh.v[3], a1 = sh.v[4];
                // Takes the arc's share of a full circle's segments: 90 degrees at 64 segments
                // gives 16. Even a tiny slice gets two.
                int n = std::max(2, static_cast<int>(std::ceil(segs(std::max(radii.x, radii.y)) *
                                                               std::fabs(a1 - a0) / 360.0f)));
                auto arc = UiMesh::arcPoints(c, radii, a0, a1, n);
                bool full = std::fabs(std::fabs(a1 - a0) - 360.0f) < 0.01f;
                if (sh.hasFill) {
                    std::vector<Vec2> pie;
                    if (full) {
                        // After a full turn the last point falls on the first again, so it is left
                        // out of the outline.
                        pie.assign(arc.begin(), arc.end() - 1);
                        mesh.fillConvex(pie, fill);
                    } else {
                        pie.push_back(c);
                        pie.insert(pie.end(), arc.begin(), arc.end());
                        mesh.fillPolygon(pie, {}, fill);  // a fan from the centre covers any slice
                    }
                }
                if (sh.hasStroke) {
                    // This has to follow the fill, which drops the repeated point from its own
                    // copy. The stroke is then closed by its flag instead of by a doubled point.
                    if (full) arc.pop_back();
                    mesh.strokePath(arc, width, stroke, full);
                }
                break;
            }
            case SpriteShape::Kind::Text: {
                TextSettings ts;
                // Letters scale with the height alone. Stretching a sprite sideways moves the
                // anchor but does not widen the text.
                ts.pixelSize = sh.size * sy;
                ts.atlasPixelSize = ts.pixelSize * fontScale;
                ts.bold = sh.bold;
                float w = measureText(sh.text, ts.pixelSize, sh.bold);
                // measureText picks the atlas font by pixelSize; close enough for the advance.
                Vec2 at = map({sh.v[0], sh.v[1]});
                // With the anchor at 100 and a width of 40, the line starts at 100, 80 or 60 for a
                // negative, zero or positive align.
                float x = sh.align < 0 ? at.x : sh.align == 0 ? at.x - w * 0.5f : at.x - w;
                paintTextLine(mesh, sh.text, ts, {x, at.y}, fill, false);
                break;
            }
        }
    }
}

}  // namespace kelm

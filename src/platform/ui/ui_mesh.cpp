/*
 * Builds 2D triangle geometry for the UI: outlines go in as point lists and come out as coloured
 * vertices, indices and batches. The shape methods append through addVertex and addTriangle, and
 * the index range of the last batch grows with each triangle, so a texture or clip has to be set
 * before the shape that needs it. Soft edges come from a fringe, aaFringe wide, that fades to zero
 * alpha across the true outline. Clipping, tinting and measuring work afterwards on everything
 * from a given first index or vertex to the end, so callers note that position before drawing.
 */
#include "platform/ui/ui_mesh.h"

#include <algorithm>
#include <cmath>

namespace kelm {
namespace {

// Compared with lengths in most places but with a squared length in vertexNormals, where it
// therefore stands for a length of 0.001.
constexpr float kEps = 1e-6f;

float cross2(Vec2 a, Vec2 b) {
    return a.x * b.y - a.y * b.x;
}
float dot2(Vec2 a, Vec2 b) {
    return a.x * b.x + a.y * b.y;
}

// A vector too short to have a direction gives zero instead of a division by almost nothing, so
// coinciding points produce a zero normal.
Vec2 normalized(Vec2 v) {
    float l = v.length();
    return l > kEps ? v * (1.0f / l) : Vec2{};
}

// Shoelace sum: positive when the points run counter-clockwise with y up, negative when clockwise,
// zero for an empty list. The unit square from (0,0) sums 0 + 1 + 1 + 0 = 2, halved to 1.
float signedArea(const std::vector<Vec2>& p) {
    float a = 0;
    for (size_t i = 0, n = p.size(); i < n; ++i) a += cross2(p[i], p[(i + 1) % n]);
    return a * 0.5f;
}

uint8_t toByte(float v) {
    return static_cast<uint8_t>(std::lround(clamp01(v) * 255.0f));
}

uint32_t withAlpha(uint32_t col, uint32_t alpha) {
    return (col & 0x00FFFFFFu) | (alpha << 24);
}

// Outward normals at the vertices of a closed outline, scaled so that offsetting by them moves
// each edge by one unit (a mitre), the scale capped so sharp corners do not spike.
std::vector<Vec2> vertexNormals(const std::vector<Vec2>& pts, bool ccw) {
    size_t n = pts.size();
    std::vector<Vec2> edge(n);
    for (size_t i = 0; i < n; ++i) {
        Vec2 d = normalized(pts[(i + 1) % n] - pts[i]);
        // The edge direction turned a quarter turn towards the outside. Which way that is depends
        // on the winding, so a wrong ccw flag would turn the normals inwards.
        edge[i] = ccw ? Vec2{d.y, -d.x} : Vec2{-d.y, d.x};
    }
    std::vector<Vec2> out(n);
    for (size_t i = 0; i < n; ++i) {
        Vec2 a = edge[(i + n - 1) % n], b = edge[i];
        // The mean of two unit normals has length cos(h), h being half the turn, and dividing by
        // its squared length gives the mitre length 1/cos(h). For normals (0,-1) and (1,0) the
        // mean is (0.5,-0.5), its square 0.5, and the result (1,-1) moves both edges by one.
        Vec2 m = (a + b) * 0.5f;
        float d2 = dot2(m, m);
        if (d2 > kEps) {
            // The cap of 4 takes over once the mean is shorter than 0.5, so the result is at most
            // 2 long.
            float inv = std::min(1.0f / d2, 4.0f);
            m = m * inv;
        } else {
            // The two edges fold back on each other and their normals cancel, so the next edge's
            // normal stands in.
            m = b;
        }
        out[i] = m;
    }
    return out;
}

// A vertex being clipped. The colour is held as four floats in byte units (0 to 255), because
// interpolating the packed integer would let one channel carry into the next.
struct ClipVert {
    Vec2 pos, uv;
    float c[4];
};

ClipVert toClip(const UiVertex& v) {
    ClipVert r{v.pos, v.uv, {}};
    for (int k = 0; k < 4; ++k) r.c[k] = static_cast<float>((v.col >> (8 * k)) & 0xFF);
    return r;
}

// Rounds each channel back to a byte; the clamp keeps a slightly overshooting value from spilling
// into the neighbouring channel.
UiVertex fromClip(const ClipVert& v) {
    uint32_t col = 0;
    for (int k = 0; k < 4; ++k)
        col |= static_cast<uint32_t>(std::clamp(std::lround(v.c[k]), 0L, 255L)) << (8 * k);
    return {v.pos, v.uv, col};
}

ClipVert lerpClip(const ClipVert& a, const ClipVert& b, float t) {
    ClipVert r;
    r.pos = a.pos + (b.pos - a.pos) * t;
    r.uv = a.uv + (b.uv - a.uv) * t;
    for (int k = 0; k < 4; ++k) r.c[k] = a.c[k] + (b.c[k] - a.c[k]) * t;
    return r;
}

// Sutherland-Hodgman against a convex region given counter-clockwise.
std::vector<ClipVert> clipPolygon(std::vector<ClipVert> poly, const std::vector<Vec2>& region) {
    // Each region edge cuts the polygon left by the edge before it, and an empty result ends the
    // loop early. The output keeps the input's winding, which lets the caller triangulate it as a
    // fan.
    size_t m = region.size();
    for (size_t e = 0; e < m && !poly.empty(); ++e) {
        Vec2 a = region[e], b = region[(e + 1) % m];
        Vec2 d = b - a;
        // A zero-length edge has a zero cross product with every point and could cut nothing.
        if (d.length() < kEps) continue;
        std::vector<ClipVert> out;
        out.reserve(poly.size() + 2);
        for (size_t i = 0, n = poly.size(); i < n; ++i) {
            const ClipVert& p = poly[i];
            const ClipVert& q = poly[(i + 1) % n];
            // Positive means left of the edge, the inner side of a counter-clockwise region. The
            // values are distances multiplied by the edge length, which cancels out in t below.
            float sp = cross2(d, p.pos - a), sq = cross2(d, q.pos - a);
            // The small negative tolerance counts points on the edge as inside. It matches
            // insideConvex, so both agree on triangles that only touch the border.
            bool pin = sp >= -1e-5f, qin = sq >= -1e-5f;
            if (pin) out.push_back(p);
            if (pin != qin) {
                // The share of the way from p to q at which the edge is crossed: sp = 3 and sq =
                // -1 give 0.75. The divisor is not zero, since p and q fall on different sides of
                // the tolerance.
                float t = sp / (sp - sq);
                out.push_back(lerpClip(p, q, t));
            }
        }
        poly = std::move(out);
    }
    return poly;
}

// Lets clipToConvexUnion keep a triangle's own vertices when nothing needs cutting. Testing the
// corners is enough, as a convex region that holds all three holds the whole triangle.
bool insideConvex(Vec2 p, const std::vector<Vec2>& region) {
    for (size_t e = 0, m = region.size(); e < m; ++e) {
        Vec2 a = region[e], b = region[(e + 1) % m];
        if ((b - a).length() < kEps) continue;
        if (cross2(b - a, p - a) < -1e-5f) return false;
    }
    return true;
}

}  // namespace

// Red goes in the lowest byte and alpha in the highest, the layout withAlpha and the alpha tests
// further down rely on. Opaque red packs to 0xFF0000FF.
uint32_t packColor(Color c) {
    return static_cast<uint32_t>(toByte(c.r)) | (static_cast<uint32_t>(toByte(c.g)) << 8) |
           (static_cast<uint32_t>(toByte(c.b)) << 16) | (static_cast<uint32_t>(toByte(c.a)) << 24);
}

Color unpackColor(uint32_t c) {
    return {(c & 0xFF) / 255.0f, ((c >> 8) & 0xFF) / 255.0f, ((c >> 16) & 0xFF) / 255.0f,
            ((c >> 24) & 0xFF) / 255.0f};
}

void UiMesh::clear() {
    vertices.clear();
    indices.clear();
    batches.clear();
    aaFringe = 1.0f;
}

// Gives the setters and addTriangle a last batch to work on. It starts at the current end of the
// indices, with no texture and an empty clip, which means unclipped.
void UiMesh::ensureBatch() {
    if (batches.empty())
        batches.push_back(Batch{nullptr, static_cast<uint32_t>(indices.size()), 0, {}});
}

// Opens a new batch only if the current one already holds triangles; an empty one is simply
// retargeted. Batches thus stay back-to-back runs of the index list, and repeated calls with the
// same texture cost nothing.
void UiMesh::setTexture(void* texture) {
    ensureBatch();
    Batch& b = batches.back();
    if (b.texture == texture) return;
    if (b.indexCount == 0) {
        b.texture = texture;
        return;
    }
    // The clip carries over, so changing the texture does not lift it.
    batches.push_back(Batch{texture, static_cast<uint32_t>(indices.size()), 0, b.clip});
}

void UiMesh::setClip(Rect clip) {
    ensureBatch();
    Batch& b = batches.back();
    if (b.clip == clip) return;
    if (b.indexCount == 0) {
        b.clip = clip;
        return;
    }
    batches.push_back(Batch{b.texture, static_cast<uint32_t>(indices.size()), 0, clip});
}

uint32_t UiMesh::addVertex(Vec2 pos, Vec2 uv, uint32_t col) {
    vertices.push_back({pos, uv, col});
    return static_cast<uint32_t>(vertices.size() - 1);
}

// The indices are positions in vertices, as addVertex returns them, and are not checked here.
void UiMesh::addTriangle(uint32_t a, uint32_t b, uint32_t c) {
    ensureBatch();
    indices.push_back(a);
    indices.push_back(b);
    indices.push_back(c);
    batches.back().indexCount += 3;
}

// Without tris the outline is filled as a fan from its first point, which suits convex shapes;
// others must bring their own triangulation as triples of point indices. With anti-aliasing the
// solid part shrinks by half a fringe and a transparent rim lies half a fringe outside. A square
// from 0 to 10 with fringe 1 is solid from 0.5 to 9.5 and fades out at -0.5 and 10.5.
void UiMesh::fillPolygon(const std::vector<Vec2>& pts, const std::vector<uint32_t>& tris,
                         Color color, bool antiAlias) {
    size_t n = pts.size();
    if (n < 3 || color.a <= 0) return;
    uint32_t col = packColor(color);
    Vec2 uv = whiteUv();
    float area = signedArea(pts);
    // An outline without area has no inside, and its sign could not tell which way the normals
    // should point.
    if (std::fabs(area) < 1e-9f) return;
    uint32_t base = static_cast<uint32_t>(vertices.size());
    std::vector<Vec2> normals;
    if (antiAlias) normals = vertexNormals(pts, area > 0);
    float h = aaFringe * 0.5f;
    // One vertex per point, in order, so base + i is point i and the caller's triples need only
    // base added.
    for (size_t i = 0; i < n; ++i) addVertex(antiAlias ? pts[i] - normals[i] * h : pts[i], uv, col);
    if (tris.empty()) {
        for (uint32_t i = 1; i + 1 < n; ++i) addTriangle(base, base + i, base + i + 1);
    } else {
        // Triples that name a missing point are skipped, and an incomplete one at the end is
        // ignored.
        for (size_t i = 0; i + 2 < tris.size(); i += 3)
            if (tris[i] < n && tris[i + 1] < n && tris[i + 2] < n)
                addTriangle(base + tris[i], base + tris[i + 1], base + tris[i + 2]);
    }
    if (!antiAlias) return;
    uint32_t outer = static_cast<uint32_t>(vertices.size());
    uint32_t clear = withAlpha(col, 0);
    // The same colour with zero alpha, not transparent black, so the rim does not darken while it
    // fades.
    for (size_t i = 0; i < n; ++i) addVertex(pts[i] + normals[i] * h, uv, clear);
    for (uint32_t i = 0; i < n; ++i) {
        uint32_t j = (i + 1) % n;
        addTriangle(base + i, base + j, outer + j);
        addTriangle(base + i, outer + j, outer + i);
    }
}

// Turns a polyline into a strip with one cross-section per point, placed along the mitre there.
// Open ends are cut square at the end point. Fewer than two distinct points draw nothing.
void UiMesh::strokePath(const std::vector<Vec2>& input, float thickness, Color color, bool closed,
                        bool antiAlias) {
    if (color.a <= 0 || thickness <= 0) return;
    std::vector<Vec2> pts;
    pts.reserve(input.size());
    for (Vec2 p : input)
        if (pts.empty() || (p - pts.back()).length() > kEps) pts.push_back(p);
    // A closed path that repeats its first point at the end would otherwise get a closing segment
    // of no length and no direction.
    if (closed && pts.size() > 2 && (pts.front() - pts.back()).length() <= kEps) pts.pop_back();
    size_t n = pts.size();
    if (n < 2) return;
    // Closing two points would run a second segment back over the first.
    if (n == 2) closed = false;

    // Lines thinner than the fringe fade instead of getting thinner.
    float f = antiAlias ? aaFringe : 0;
    if (antiAlias && thickness < f) {
        color.a *= thickness / f;
        thickness = f;
    }
    float half = thickness * 0.5f;
    // The solid part reaches core to each side and the fade ends at outerOff. Thickness 3 with
    // fringe 1 gives 1 and 2; at thickness 1 the core shrinks to the centre line.
    float core = std::max(half - f * 0.5f, 0.0f);
    float outerOff = half + f * 0.5f;

    size_t segs = closed ? n : n - 1;
    std::vector<Vec2> segNormal(segs);
    for (size_t i = 0; i < segs; ++i) {
        Vec2 d = normalized(pts[(i + 1) % n] - pts[i]);
        segNormal[i] = {-d.y, d.x};
    }
    std::vector<Vec2> miter(n);
    for (size_t i = 0; i < n; ++i) {
        bool hasPrev = closed || i > 0;
        bool hasNext = closed || i + 1 < n;
        // The ends of an open path have one neighbouring segment and use its normal for both
        // sides, which gives a plain perpendicular cut.
        Vec2 a = hasPrev ? segNormal[(i + segs - 1) % segs] : segNormal[i];
        Vec2 b = hasNext ? segNormal[i % segs] : a;
        float c = 1 + dot2(a, b);
        // For unit normals, (a + b) / (1 + a·b) has the mitre length: at a right angle the divisor
        // is 1 and the length 1.41. A path doubling back brings the divisor near zero, so the next
        // normal is used alone.
        Vec2 m = c > 1e-3f ? (a + b) * (1.0f / c) : b;
        float len = m.length();
        if (len > 2.0f) m = m * (2.0f / len);  // limit long mitres
        miter[i] = m;
    }

    uint32_t col = packColor(color);
    uint32_t clear = withAlpha(col, 0);
    Vec2 uv = whiteUv();
    uint32_t base = static_cast<uint32_t>(vertices.size());
    // Per point: core left, core right, [fringe left, fringe right].
    int stride = antiAlias ? 4 : 2;
    for (size_t i = 0; i < n; ++i) {
        addVertex(pts[i] + miter[i] * (antiAlias ? core : half), uv, col);
        addVertex(pts[i] - miter[i] * (antiAlias ? core : half), uv, col);
        if (antiAlias) {
            addVertex(pts[i] + miter[i] * outerOff, uv, clear);
            addVertex(pts[i] - miter[i] * outerOff, uv, clear);
        }
    }
    for (size_t s = 0; s < segs; ++s) {
        // The vertices of a cross-section are i (core left), i + 1 (core right), i + 2 (fringe
        // left) and i + 3 (fringe right); j is the next one, wrapping to the start only on closed
        // paths.
        uint32_t i = base + static_cast<uint32_t>(s * stride);
        uint32_t j = base + static_cast<uint32_t>(((s + 1) % n) * stride);
        addTriangle(i, j, j + 1);
        addTriangle(i, j + 1, i + 1);
        if (antiAlias) {
            addTriangle(i + 2, j + 2, j);
            addTriangle(i + 2, j, i);
            addTriangle(i + 1, j + 1, j + 3);
            addTriangle(i + 1, j + 3, i + 3);
        }
    }
}

// Fills the band between two outlines by joining outer[i] to inner[i], so both need the same
// count, direction and starting place. A count mismatch draws nothing.
void UiMesh::fillRing(const std::vector<Vec2>& outer, const std::vector<Vec2>& inner, Color color,
                      bool antiAlias) {
    size_t n = outer.size();
    if (n < 3 || inner.size() != n || color.a <= 0) return;
    uint32_t col = packColor(color);
    uint32_t clear = withAlpha(col, 0);
    Vec2 uv = whiteUv();
    float h = aaFringe * 0.5f;
    std::vector<Vec2> no, ni;
    if (antiAlias) {
        no = vertexNormals(outer, signedArea(outer) > 0);
        // These normals point out of the inner outline, which is into the band. Adding them pulls
        // the solid part into the band, and subtracting them carries the fade into the hole.
        ni = vertexNormals(inner, signedArea(inner) > 0);
    }
    uint32_t base = static_cast<uint32_t>(vertices.size());
    int stride = antiAlias ? 4 : 2;
    for (size_t i = 0; i < n; ++i) {
        addVertex(antiAlias ? outer[i] - no[i] * h : outer[i], uv, col);
        addVertex(antiAlias ? inner[i] + ni[i] * h : inner[i], uv, col);
        if (antiAlias) {
            addVertex(outer[i] + no[i] * h, uv, clear);
            addVertex(inner[i] - ni[i] * h, uv, clear);
        }
    }
    for (size_t s = 0; s < n; ++s) {
        uint32_t i = base + static_cast<uint32_t>(s * stride);
        uint32_t j = base + static_cast<uint32_t>(((s + 1) % n) * stride);
        addTriangle(i, j, j + 1);
        addTriangle(i, j + 1, i + 1);
        if (antiAlias) {
            addTriangle(i + 2, j + 2, j);
            addTriangle(i + 2, j, i);
            addTriangle(i + 1, j + 1, j + 3);
            addTriangle(i + 1, j + 3, i + 3);
        }
    }
}

// Takes an already packed colour and uses the current batch's texture, so setTexture comes first.
// uv0 belongs to the corner at (x, y) and uv1 to the opposite one.
void UiMesh::addQuad(Rect r, Vec2 uv0, Vec2 uv1, uint32_t col) {
    uint32_t a = addVertex({r.x, r.y}, uv0, col);
    uint32_t b = addVertex({r.xMax(), r.y}, {uv1.x, uv0.y}, col);
    uint32_t c = addVertex({r.xMax(), r.yMax()}, uv1, col);
    uint32_t d = addVertex({r.x, r.yMax()}, {uv0.x, uv1.y}, col);
    addTriangle(a, b, c);
    addTriangle(a, c, d);
}

std::vector<Vec2> UiMesh::rectPoints(Rect r) {
    return {{r.x, r.y}, {r.xMax(), r.y}, {r.xMax(), r.yMax()}, {r.x, r.yMax()}};
}

// One segment per two units of radius, between 2 and 16: a radius of 5 gets 3.
int UiMesh::cornerSegments(float radius) {
    return std::clamp(static_cast<int>(std::ceil(radius * 0.5f)), 2, 16);
}

// The radius is limited to half the shorter side, so a 100 by 20 rectangle asked for 30 gets 10. A
// positive seg gives 4 * (seg + 1) points whatever the radius, even zero, which lets two outlines
// of different radius be paired in fillRing.
std::vector<Vec2> UiMesh::roundedRectPoints(Rect r, float radius, int seg) {
    float maxR = std::max(0.0f, std::min(r.width, r.height) * 0.5f);
    radius = std::clamp(radius, 0.0f, maxR);
    if (seg <= 0) {
        if (radius <= 0) return rectPoints(r);
        seg = cornerSegments(radius);
    }
    std::vector<Vec2> out;
    out.reserve(4 * (seg + 1));
    struct Corner {
        float cx, cy, a0;
    } corners[4] = {{r.xMax() - radius, r.y + radius, -90},
                    {r.xMax() - radius, r.yMax() - radius, 0},
                    {r.x + radius, r.yMax() - radius, 90},
                    {r.x + radius, r.y + radius, 180}};
    // Corners follow each other counter-clockwise with y up, each sweeping 90 degrees from a0; the
    // straight sides arise from joining one corner's last point to the next one's first.
    for (auto& c : corners)
        for (int i = 0; i <= seg; ++i) {
            float a = (c.a0 + 90.0f * i / seg) * kDeg2Rad;
            out.push_back({c.cx + std::cos(a) * radius, c.cy + std::sin(a) * radius});
        }
    return out;
}

// Without a count, the larger radius times 1.6 decides: 20 gives 32 points. The first point is not
// repeated at the end, as the fill and ring methods close the outline themselves.
std::vector<Vec2> UiMesh::ellipsePoints(Vec2 c, Vec2 radii, int segments) {
    if (segments <= 0)
        segments =
            std::clamp(static_cast<int>(std::ceil(std::max(radii.x, radii.y) * 1.6f)), 12, 128);
    std::vector<Vec2> out;
    out.reserve(segments);
    for (int i = 0; i < segments; ++i) {
        float a = 2 * kPi * i / segments;
        out.push_back({c.x + std::cos(a) * radii.x, c.y + std::sin(a) * radii.y});
    }
    return out;
}

// Angles are in degrees, and both ends are included, so there is one point more than segments. The
// default takes the ellipse's count in proportion to the sweep: radius 20 over 90 degrees gives 32
// * 90 / 360 = 8 segments. With a1 below a0 the arc runs clockwise.
std::vector<Vec2> UiMesh::arcPoints(Vec2 c, Vec2 radii, float a0, float a1, int segments) {
    if (segments <= 0) {
        int full =
            std::clamp(static_cast<int>(std::ceil(std::max(radii.x, radii.y) * 1.6f)), 12, 128);
        segments = std::max(2, static_cast<int>(std::ceil(full * std::fabs(a1 - a0) / 360.0f)));
    }
    std::vector<Vec2> out;
    out.reserve(segments + 1);
    for (int i = 0; i <= segments; ++i) {
        float a = (a0 + (a1 - a0) * i / segments) * kDeg2Rad;
        out.push_back({c.x + std::cos(a) * radii.x, c.y + std::sin(a) * radii.y});
    }
    return out;
}

void UiMesh::clipToConvex(uint32_t firstIndex, const std::vector<Vec2>& region) {
    clipToConvexUnion(firstIndex, {region});
}

// Replaces the triangles from firstIndex on by their parts inside the regions. Each region yields
// its own piece, so where regions overlap the shared part is covered more than once.
void UiMesh::clipToConvexUnion(uint32_t firstIndex,
                               const std::vector<std::vector<Vec2>>& regionsIn) {
    if (firstIndex >= indices.size()) return;
    std::vector<std::vector<Vec2>> regions;
    for (auto& r : regionsIn) {
        // If no region with three points remains, the whole range is clipped away.
        if (r.size() < 3) continue;
        std::vector<Vec2> ccw = r;
        // The clipper takes the left of each edge as inside, so clockwise regions are reversed
        // first.
        if (signedArea(ccw) < 0) std::reverse(ccw.begin(), ccw.end());
        regions.push_back(std::move(ccw));
    }
    std::vector<uint32_t> old(indices.begin() + firstIndex, indices.end());
    indices.resize(firstIndex);
    std::vector<uint32_t> out;
    out.reserve(old.size());
    for (size_t t = 0; t + 2 < old.size(); t += 3) {
        // Corners are looked up by index for each region, because vertices may reallocate as
        // pieces are added.
        uint32_t ia = old[t], ib = old[t + 1], ic = old[t + 2];
        for (auto& region : regions) {
            if (insideConvex(vertices[ia].pos, region) && insideConvex(vertices[ib].pos, region) &&
                insideConvex(vertices[ic].pos, region)) {
                out.insert(out.end(), {ia, ib, ic});
                continue;
            }
            std::vector<ClipVert> poly = {toClip(vertices[ia]), toClip(vertices[ib]),
                                          toClip(vertices[ic])};
            poly = clipPolygon(std::move(poly), region);
            if (poly.size() < 3) continue;
            uint32_t base = static_cast<uint32_t>(vertices.size());
            // Cut corners become new vertices and the old ones stay in the list, perhaps
            // unreferenced. That is why bounds can exceed what is still drawn while
            // triangleBounds, which goes through the indices, does not.
            for (auto& v : poly) vertices.push_back(fromClip(v));
            for (uint32_t i = 1; i + 1 < poly.size(); ++i)
                out.insert(out.end(), {base, base + i, base + i + 1});
        }
    }
    indices.insert(indices.end(), out.begin(), out.end());
    // The clipped range belongs to the last batch (a widget never spans textures mid-fill).
    ensureBatch();
    // Finds the last batch starting at or before the range and fits its count to the new index
    // total, which may have grown or shrunk.
    for (auto it = batches.rbegin(); it != batches.rend(); ++it) {
        if (it->firstIndex <= firstIndex) {
            it->indexCount = static_cast<uint32_t>(indices.size()) - it->firstIndex;
            // Later batches (none in practice) would now be empty.
            batches.erase(it.base(), batches.end());
            break;
        }
    }
}

// Tints everything from firstVertex to the end. Results are rounded back to bytes, so channels
// pushed above one saturate and repeated tints add up rounding errors.
void UiMesh::multiplyColor(uint32_t firstVertex, Color tint) {
    for (size_t i = firstVertex; i < vertices.size(); ++i) {
        Color c = unpackColor(vertices[i].col);
        vertices[i].col = packColor({c.r * tint.r, c.g * tint.g, c.b * tint.b, c.a * tint.a});
    }
}

Rect UiMesh::bounds(uint32_t firstVertex, float minAlpha) const {
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (size_t i = firstVertex; i < vertices.size(); ++i) {
        // The comparison is strict: a minAlpha of 0 leaves out the transparent rim but counts the
        // faintest visible vertex.
        if (((vertices[i].col >> 24) & 0xFF) / 255.0f <= minAlpha) continue;
        Vec2 p = vertices[i].pos;
        x0 = std::min(x0, p.x), y0 = std::min(y0, p.y), x1 = std::max(x1, p.x),
        y1 = std::max(y1, p.y);
    }
    // The limits start crossed and are still crossed if no vertex counted, so the result is an
    // empty rectangle.
    if (x0 > x1) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect UiMesh::triangleBounds(uint32_t firstIndex, float minAlpha) const {
    float x0 = 1e30f, y0 = 1e30f, x1 = -1e30f, y1 = -1e30f;
    for (size_t i = firstIndex; i < indices.size(); ++i) {
        const UiVertex& v = vertices[indices[i]];
        if (((v.col >> 24) & 0xFF) / 255.0f <= minAlpha) continue;
        x0 = std::min(x0, v.pos.x), y0 = std::min(y0, v.pos.y);
        x1 = std::max(x1, v.pos.x), y1 = std::max(y1, v.pos.y);
    }
    if (x0 > x1) return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

// Adds up triangles whose three corners all exceed minAlpha. Each fringe triangle has a
// transparent corner, so only solid parts count; overlapping triangles count more than once.
float UiMesh::area(uint32_t firstIndex, float minAlpha) const {
    float sum = 0;
    for (size_t t = firstIndex; t + 2 < indices.size(); t += 3) {
        const UiVertex& a = vertices[indices[t]];
        const UiVertex& b = vertices[indices[t + 1]];
        const UiVertex& c = vertices[indices[t + 2]];
        auto opaque = [&](const UiVertex& v) { return ((v.col >> 24) & 0xFF) / 255.0f > minAlpha; };
        if (!opaque(a) || !opaque(b) || !opaque(c)) continue;
        sum += std::fabs(cross2(b.pos - a.pos, c.pos - a.pos)) * 0.5f;
    }
    return sum;
}

}  // namespace kelm

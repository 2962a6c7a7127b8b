// Triangles of the widget layer before they go to Dear ImGui: positions in screen pixels with
// the origin at the BOTTOM-LEFT (as everywhere in the engine), texture coordinates into the font
// atlas (or a named texture) and packed colours.
//
// Every widget builds its picture here; UiSystem then flips y, projects world-space canvases and
// copies the triangles into ImGui's background draw list. Keeping our own list lets fills clip
// geometry exactly (radial fills of any picture) and lets tests read the geometry directly.
//
// Shapes are anti-aliased with a 1-pixel fringe whose alpha falls to 0, as ImGui does. Strokes
// and fills of translucent colours may show faint seams where two pieces of one shape meet.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/core/math.h"

namespace kelm {

struct UiVertex {
    Vec2 pos;      // pixels, bottom-left origin
    Vec2 uv;       // texture coordinates
    uint32_t col;  // ImGui packing (IM_COL32: r in the low byte)
};

uint32_t packColor(Color c);  // clamps each channel to [0, 1]
Color unpackColor(uint32_t c);

class UiMesh {
public:
    // Draws that need another texture than the font atlas (RawImage) start a new batch.
    struct Batch {
        void* texture = nullptr;  // ImTextureID; nullptr = the font atlas
        uint32_t firstIndex = 0;
        uint32_t indexCount = 0;
        Rect clip{};  // pixels, bottom-left; width 0 = no clip
    };

    std::vector<UiVertex> vertices;
    std::vector<uint32_t> indices;
    std::vector<Batch> batches;
    // Width of the anti-alias fringe in the mesh's units (one screen pixel; smaller or larger
    // while a world-space canvas is painted in its own units).
    float aaFringe = 1.0f;

    void clear();
    size_t vertexCount() const { return vertices.size(); }
    // Texture coordinates of a white pixel of the font atlas (set by UiContext).
    static Vec2 whiteUv();

    // Switches texture / clip rectangle for what follows (merges equal consecutive states).
    void setTexture(void* texture);
    void setClip(Rect clip);

    uint32_t addVertex(Vec2 pos, Vec2 uv, uint32_t col);
    void addTriangle(uint32_t a, uint32_t b, uint32_t c);

    // Filled polygon: `tris` indexes `pts` in threes (a fan when empty: convex or star-shaped
    // from pts[0]). Outline anti-aliased. Any winding.
    void fillPolygon(const std::vector<Vec2>& pts, const std::vector<uint32_t>& tris, Color color,
                     bool antiAlias = true);
    void fillConvex(const std::vector<Vec2>& pts, Color color, bool antiAlias = true) {
        fillPolygon(pts, {}, color, antiAlias);
    }
    // Stroke of `thickness` pixels centred on the path, mitred joins (limited to 2x the
    // thickness, beyond that bevelled), butt ends.
    void strokePath(const std::vector<Vec2>& pts, float thickness, Color color, bool closed,
                    bool antiAlias = true);
    // Band between two closed outlines of the same point count (borders, rings).
    void fillRing(const std::vector<Vec2>& outer, const std::vector<Vec2>& inner, Color color,
                  bool antiAlias = true);
    // Axis-aligned textured quad (glyphs, raw images). uv0 at (x, y), uv1 at (xMax, yMax).
    void addQuad(Rect r, Vec2 uv0, Vec2 uv1, uint32_t col);

    // Outlines of common shapes in pixels; `segments` 0 picks a count from the radius.
    static std::vector<Vec2> rectPoints(Rect r);
    // With an explicit segment count the result always has 4 * (segments + 1) points (also for
    // radius 0), so an outer and an inner outline can make a ring.
    static std::vector<Vec2> roundedRectPoints(Rect r, float radius, int segmentsPerCorner = 0);
    static int cornerSegments(float radius);
    static std::vector<Vec2> ellipsePoints(Vec2 centre, Vec2 radii, int segments = 0);
    // Points from angle a0 to a1 (degrees, counter-clockwise from +x), both ends included.
    static std::vector<Vec2> arcPoints(Vec2 centre, Vec2 radii, float a0, float a1,
                                       int segments = 0);

    // Geometry editing of everything added since `firstVertex` / `firstIndex`:
    // keeps only the parts inside the convex polygon `region` (triangles are clipped, uvs and
    // colours interpolated). Used by filled images.
    void clipToConvex(uint32_t firstIndex, const std::vector<Vec2>& region);
    // Keeps the parts inside the union of several convex regions (which must not overlap).
    void clipToConvexUnion(uint32_t firstIndex, const std::vector<std::vector<Vec2>>& regions);
    void multiplyColor(uint32_t firstVertex, Color tint);
    // Axis-aligned bounds of the vertices from `firstVertex` whose alpha is above `minAlpha`
    // (the anti-alias fringe has alpha 0 at its outer edge). Empty rect when there are none.
    Rect bounds(uint32_t firstVertex = 0, float minAlpha = 0.5f / 255.0f) const;
    // (bounds() also counts vertices that clipping left unreferenced; prefer triangleBounds.)
    // Bounds of the triangles referenced from `firstIndex` (after clipping).
    Rect triangleBounds(uint32_t firstIndex = 0, float minAlpha = 0.5f / 255.0f) const;
    // Sum of the triangle areas from `firstIndex` whose three vertices all have alpha above
    // `minAlpha`; the anti-alias fringe (alpha 0 outside) is left out.
    float area(uint32_t firstIndex = 0, float minAlpha = 0.5f / 255.0f) const;

private:
    void ensureBatch();
};

}  // namespace kelm

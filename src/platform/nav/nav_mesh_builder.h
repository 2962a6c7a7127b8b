// Internal: turns boxes into a tiled, layered Detour mesh with a tile cache for obstacles.
//
// The pipeline per tile is the usual Recast one (rasterize, filter, erode by the agent radius,
// split into height layers), and each layer is kept in the tile cache so that obstacles can be
// cut in and out later by rebuilding only the touched tiles.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/math.h"
#include "platform/nav/nav_system.h"

class dtNavMesh;
class dtTileCache;

namespace kelm {

// Triangles in world space plus the footprints that static obstacles cut out.
struct NavGeometry {
    struct Cut {
        Vec3 corners[4];  // convex footprint, any winding, y ignored
        float ymin = 0, ymax = 0;
    };
    std::vector<float> verts;  // x, y, z per vertex
    std::vector<int> tris;     // three vertex indices per triangle
    std::vector<Cut> cuts;
    Vec3 bmin{}, bmax{};
    bool empty() const { return tris.empty(); }

    // Adds the 12 triangles of a box given by its 8 corners: index bit 0 = +x, bit 1 = +y,
    // bit 2 = +z in the box's own frame. Flat boxes (all four top corners equal to the bottom
    // ones) add only the two top triangles.
    void addBox(const Vec3 corners[8]);
};

// Poly flags in the mesh: everything built is walkable ground.
constexpr unsigned short kNavPolyWalk = 1;

class NavTiledMesh {
public:
    NavTiledMesh();
    ~NavTiledMesh();
    NavTiledMesh(const NavTiledMesh&) = delete;
    NavTiledMesh& operator=(const NavTiledMesh&) = delete;

    // Builds every tile. On failure returns false with `error` set and holds no mesh.
    bool build(const NavGeometry& geom, const NavBuildSettings& s, NavBuildReport& report);

    dtNavMesh* navMesh() const { return nav_; }
    dtTileCache* tileCache() const { return cache_; }
    // Cell size used, for tolerances.
    float cellSize() const { return cs_; }
    float cellHeight() const { return ch_; }
    // The mesh lies this much above the ground it was built from, on average (voxel tops are
    // rounded up); subtract it to stand walkers on the ground. Exact for the lowest surface.
    float heightBias() const { return nav_ ? 0.5f * ch_ : 0.0f; }
    // Frees the mesh and the tile cache.
    void release();

private:
    struct Parts;
    std::unique_ptr<Parts> parts_;
    dtNavMesh* nav_ = nullptr;
    dtTileCache* cache_ = nullptr;
    float cs_ = 0.3f, ch_ = 0.2f;
};

}  // namespace kelm

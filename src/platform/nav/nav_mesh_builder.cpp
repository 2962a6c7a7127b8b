/*
 * Turns boxes and obstacle footprints into a Detour navigation mesh that can be re-cut at run
 * time. NavGeometry collects world-space triangles and their bounds; build() plans a voxel grid
 * from them, takes each tile through Recast to height layers, stores those in a tile cache and
 * then has the cache produce the mesh tiles. The cache holds raw pointers to the allocator,
 * compressor and mesh process in Parts, so Parts must outlive it. A step that fails inside build()
 * releases what was made so far and leaves the reason in the report.
 */
#include "nav_mesh_builder.h"

#include <DetourCommon.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshBuilder.h>
#include <DetourTileCache.h>
#include <DetourTileCacheBuilder.h>
#include <Recast.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>

#include "platform/app/log.h"

namespace kelm {

namespace {

// Recast reports problems through its context; ours goes to the engine log.
class LogContext : public rcContext {
public:
    // The base constructor's flag turns on both logging and timers; the timers are switched off
    // again, leaving the log.
    LogContext() : rcContext(true) { enableTimer(false); }

protected:
    void doLog(const rcLogCategory category, const char* msg, const int len) override {
        if (category == RC_LOG_PROGRESS) return;
        // A negative length becomes an empty text here instead of wrapping to a huge size_t.
        std::string text =
            "navigation build: " + std::string(msg, static_cast<size_t>(std::max(len, 0)));
        if (category == RC_LOG_ERROR)
            log::error(text);
        else
            log::warn(text);
    }
};

// Tile rebuilds allocate many short-lived buffers; a bump allocator reset per tile keeps that
// off the heap. Oversized requests fall back to malloc and are freed at the next reset.
struct BumpAlloc : dtTileCacheAlloc {
    // The buffer gets its full size here and is not resized later, so pointers into it stay valid
    // until reset() rewinds it.
    explicit BumpAlloc(size_t capacity) : buffer(capacity) {}
    ~BumpAlloc() override { reset(); }
    void reset() override {
        top = 0;
        for (void* p : spills) std::free(p);
        spills.clear();
    }
    void* alloc(const size_t size) override {
        // Rounds up to a multiple of 16 so that each block starts at a 16-byte offset: 20 becomes
        // 35 & ~15 = 32, while 16 stays 16.
        size_t aligned = (size + 15) & ~static_cast<size_t>(15);
        if (top + aligned <= buffer.size()) {
            void* p = buffer.data() + top;
            top += aligned;
            return p;
        }
        // A null from malloc goes back to the caller and is not recorded, so `spills` holds real
        // blocks only.
        void* p = std::malloc(size);
        if (p) spills.push_back(p);
        return p;
    }
    // Single blocks are not given back; their space returns when reset() rewinds the whole buffer.
    void free(void*) override {}

    std::vector<unsigned char> buffer;
    size_t top = 0;
    std::vector<void*> spills;
};

// Layers are small (a flat battlefield tile is a few kilobytes), so they are stored as they are.
struct PlainCompressor : dtTileCacheCompressor {
    int maxCompressedSize(const int bufferSize) override { return bufferSize; }
    dtStatus compress(const unsigned char* buffer, const int bufferSize, unsigned char* compressed,
                      const int maxCompressedSize, int* compressedSize) override {
        // An output that does not fit is refused before anything is written, so a layer is not
        // truncated. decompress() keeps the same rule.
        if (bufferSize > maxCompressedSize) return DT_FAILURE | DT_BUFFER_TOO_SMALL;
        std::memcpy(compressed, buffer, static_cast<size_t>(bufferSize));
        *compressedSize = bufferSize;
        return DT_SUCCESS;
    }
    dtStatus decompress(const unsigned char* compressed, const int compressedSize,
                        unsigned char* buffer, const int maxBufferSize, int* bufferSize) override {
        if (compressedSize > maxBufferSize) return DT_FAILURE | DT_BUFFER_TOO_SMALL;
        std::memcpy(buffer, compressed, static_cast<size_t>(compressedSize));
        *bufferSize = compressedSize;
        return DT_SUCCESS;
    }
};

// The tile cache calls this for a tile before creating its mesh data. A Detour filter passes a
// polygon only if it shares a flag with the include mask, and NavSystem's filter includes just
// kNavPolyWalk, so polygons left at 0 would be invisible to its queries.
struct MeshProcess : dtTileCacheMeshProcess {
    void process(dtNavMeshCreateParams* params, unsigned char* polyAreas,
                 unsigned short* polyFlags) override {
        for (int i = 0; i < params->polyCount; ++i) {
            polyAreas[i] = 0;
            polyFlags[i] = kNavPolyWalk;
        }
    }
};

// The result is not normalized: its length is twice the triangle's area, so a length near zero
// marks a degenerate triangle, and its sign follows the winding.
Vec3 triNormal(const float* v0, const float* v1, const float* v2) {
    Vec3 a{v1[0] - v0[0], v1[1] - v0[1], v1[2] - v0[2]};
    Vec3 b{v2[0] - v0[0], v2[1] - v0[1], v2[2] - v0[2]};
    return cross(a, b);
}

// Smallest power of two not below v: 5 gives 8, 8 stays 8, and anything up to 1 gives 1.
// planVoxels() caps the input at 65536, far from where the shift would overflow.
int nextPow2(int v) {
    int p = 1;
    while (p < v) p <<= 1;
    return p;
}
// Rounds down: 8 and 9 both give 3, and values below 2 give 0.
int ilog2(int v) {
    int r = 0;
    while ((1 << (r + 1)) <= v) ++r;
    return r;
}

}  // namespace

void NavGeometry::addBox(const Vec3 c[8]) {
    // Each compared pair differs only in index bit 1, so it is the bottom and top end of one
    // upright edge. The limit is on squared distance: 1e-10 means 1e-5 units.
    const bool flat = distanceSq(c[0], c[2]) < 1e-10f && distanceSq(c[1], c[3]) < 1e-10f &&
                      distanceSq(c[4], c[6]) < 1e-10f && distanceSq(c[5], c[7]) < 1e-10f;
    // Indices count vertices, not floats, so triangles of this box are offset by the vertices
    // stored before it.
    const int base = static_cast<int>(verts.size() / 3);
    for (int i = 0; i < 8; ++i) {
        verts.push_back(c[i].x);
        verts.push_back(c[i].y);
        verts.push_back(c[i].z);
        // The first vertex seeds the bounds; starting from the zero defaults would pull the origin
        // into them.
        if (base == 0 && i == 0) bmin = bmax = c[i];
        bmin = {std::min(bmin.x, c[i].x), std::min(bmin.y, c[i].y), std::min(bmin.z, c[i].z)};
        bmax = {std::max(bmax.x, c[i].x), std::max(bmax.y, c[i].y), std::max(bmax.z, c[i].z)};
    }
    Vec3 centre{};
    for (int i = 0; i < 8; ++i) centre += c[i];
    centre = centre / 8.0f;

    // Faces in the order -x, +x, -y, +y, -z, +z. Each lists its corners around the rim, so cutting
    // along the first and third gives two triangles that cover it. The windings are not
    // consistent; emit() corrects them.
    static const int faces[6][4] = {{0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 5, 4},
                                    {2, 3, 7, 6}, {0, 1, 3, 2}, {4, 5, 7, 6}};
    auto emit = [&](int a, int b, int d, Vec3 outward) {
        const float* va = &verts[(base + a) * 3];
        const float* vb = &verts[(base + b) * 3];
        const float* vd = &verts[(base + d) * 3];
        Vec3 n = triNormal(va, vb, vd);
        if (n.lengthSq() < 1e-12f) return;  // degenerate (zero-size side)
        // Swapping two corners reverses the winding so that the normal points outward. Recast
        // judges walkability by the normal's upward part, so a top face wound the other way would
        // count as a ceiling.
        if (dot(n, outward) < 0) std::swap(b, d);
        tris.push_back(base + a);
        tris.push_back(base + b);
        tris.push_back(base + d);
    };
    for (int f = 0; f < 6; ++f) {
        const int* q = faces[f];
        if (flat && f != 3) continue;  // a plane is only its top
        Vec3 fc = (c[q[0]] + c[q[1]] + c[q[2]] + c[q[3]]) / 4.0f;
        Vec3 outward = flat ? Vec3::up() : fc - centre;
        // A box with no thickness along x, for example, has both x faces on its centre, which
        // leaves no outward direction to orient them by.
        if (outward.lengthSq() < 1e-12f) outward = Vec3::up();
        emit(q[0], q[1], q[2], outward);
        emit(q[0], q[2], q[3], outward);
    }
}

struct NavTiledMesh::Parts {
    // One 256 KiB block serves all tile builds of this mesh, including the later rebuilds for
    // obstacles.
    BumpAlloc alloc{256 * 1024};
    PlainCompressor compressor;
    MeshProcess process;
};

// Constructor and destructor are defined below Parts because the unique_ptr member needs the
// complete type to destroy it.
NavTiledMesh::NavTiledMesh() = default;
NavTiledMesh::~NavTiledMesh() {
    release();
}

// Pointers are nulled, so repeated calls do nothing. The cache is freed before the parts it points
// to. Queries and crowds using the mesh must be gone first, as NavSystem::clear() arranges.
void NavTiledMesh::release() {
    if (cache_) dtFreeTileCache(cache_);
    if (nav_) dtFreeNavMesh(nav_);
    cache_ = nullptr;
    nav_ = nullptr;
    parts_.reset();
}

namespace {

// The voxel grid a build works on, from the settings and the geometry's bounds.
struct VoxelPlan {
    float slope = 0;
    int walkableHeight = 0, walkableClimb = 0, walkableRadius = 0;  // in cells
    int border = 0;     // cells around a tile rasterized with it, so erosion sees across
    int tileSize = 0;   // cells
    int maxLayers = 0;  // floors kept per tile
    float bmin[3]{}, bmax[3]{};
    int tilesX = 0, tilesZ = 0;
    // 64-bit because the product of both tile counts and the layer count can exceed an int before
    // it is checked.
    long long tileSlots = 0;
};

// The grid for `g`, or the reason it cannot be built.
std::string planVoxels(const NavGeometry& g, const NavBuildSettings& s, float cs, float ch,
                       VoxelPlan& p) {
    p.slope = clamp(s.agentMaxSlope, 0.0f, 89.9f);
    // Height and radius round up while climb rounds down, so the grid errs towards less walkable
    // ground. With 0.25 high cells, a height of 1.9 is 7.6 and becomes 8 cells, and a climb of 0.4
    // is 1.6 and becomes 1.
    p.walkableHeight = std::max(3, static_cast<int>(std::ceil(std::max(s.agentHeight, 0.01f) / ch)));
    p.walkableClimb = std::max(0, static_cast<int>(std::floor(std::max(s.agentMaxClimb, 0.0f) / ch)));
    p.walkableRadius = std::max(0, static_cast<int>(std::ceil(std::max(s.agentRadius, 0.0f) / cs)));
    p.border = p.walkableRadius + 3;
    // A tile with its border on both sides must fit in 255 cells. This check also keeps the clamp
    // below valid, with its upper limit at least 16. A radius of 2 cells gives a border of 5 and
    // tiles of at most 245 cells.
    if (p.border * 2 + 16 > 255) return "agent radius too large for the cell size";
    p.tileSize = std::clamp(s.tileSize, 16, 255 - 2 * p.border);
    p.maxLayers = std::clamp(s.maxLayersPerTile, 1, 32);

    // Half a cell below the lowest surface, so that surface's voxel tops sit half a cell above it
    // (see heightBias()).
    const float lo[3] = {g.bmin.x, g.bmin.y - 0.5f * ch, g.bmin.z};
    // Leaves room for a standing agent, plus one cell, above the highest surface.
    const float hi[3] = {g.bmax.x, g.bmax.y + std::max(s.agentHeight, 0.01f) + ch, g.bmax.z};
    dtVcopy(p.bmin, lo);
    dtVcopy(p.bmax, hi);
    // Compared as floats first, so that huge extents cannot overflow the integer grid size and
    // tile counts computed next.
    if ((p.bmax[0] - p.bmin[0]) / cs > 1e6f || (p.bmax[2] - p.bmin[2]) / cs > 1e6f)
        return "world too large for this cell and tile size";
    int gw = 0, gh = 0;
    rcCalcGridSize(p.bmin, p.bmax, cs, &gw, &gh);
    // Division rounding up: 500 cells in tiles of 245 give 744 / 245 = 3 tiles. A grid without
    // width still gets one.
    p.tilesX = std::max(1, (gw + p.tileSize - 1) / p.tileSize);
    p.tilesZ = std::max(1, (gh + p.tileSize - 1) / p.tileSize);
    p.tileSlots = static_cast<long long>(p.tilesX) * p.tilesZ * p.maxLayers;
    if (p.tileSlots > (1 << 16)) return "world too large for this cell and tile size";
    // Recast keeps span heights in 13 bits, up to 8191 cells; 8000 stays under that.
    if (p.bmax[1] - p.bmin[1] > 8000 * ch) return "world too tall for this cell height";
    return {};
}

// The triangles of `g` whose xz bounds touch the tile's box (its border included).
void trianglesInTile(const NavGeometry& g, const rcConfig& cfg, std::vector<int>& out) {
    out.clear();
    const float* verts = g.verts.data();
    const int ntris = static_cast<int>(g.tris.size() / 3);
    for (int t = 0; t < ntris; ++t) {
        const int* tri = &g.tris[t * 3];
        float lo[2] = {std::numeric_limits<float>::max(), std::numeric_limits<float>::max()};
        // Starts inverted, so the first vertex sets both ends of the range.
        float hi[2] = {-lo[0], -lo[1]};
        for (int k = 0; k < 3; ++k) {
            const float* v = &verts[tri[k] * 3];
            lo[0] = std::min(lo[0], v[0]);
            hi[0] = std::max(hi[0], v[0]);
            lo[1] = std::min(lo[1], v[2]);
            hi[1] = std::max(hi[1], v[2]);
        }
        // Compares bounding boxes only, so a slanted triangle that misses the tile may be kept;
        // rasterizing clips it. Touching edges count as inside.
        if (hi[0] < cfg.bmin[0] || lo[0] > cfg.bmax[0] || hi[1] < cfg.bmin[2] ||
            lo[1] > cfg.bmax[2])
            continue;
        out.insert(out.end(), tri, tri + 3);
    }
}

// One tile's walkable area as floors: rasterize, filter, compact, cut the static obstacles,
// erode by the agent radius, split into layers. Null with `why` set on failure.
rcHeightfieldLayerSet* buildTileLayers(rcContext& ctx, const NavGeometry& g,
                                       const std::vector<int>& tris, const rcConfig& cfg,
                                       const VoxelPlan& p, float cs, float ch, std::string& why) {
    const float* verts = g.verts.data();
    const int nverts = static_cast<int>(g.verts.size() / 3);
    const int nt = static_cast<int>(tris.size() / 3);
    rcHeightfield* hf = rcAllocHeightfield();
    if (!hf || !rcCreateHeightfield(&ctx, *hf, cfg.width, cfg.height, cfg.bmin, cfg.bmax, cs, ch)) {
        rcFreeHeightField(hf);
        why = "out of memory while building the navigation mesh";
        return nullptr;
    }
    // 0 is Recast's null area. Marking changes just the triangles that are shallow enough; steep
    // ones keep 0 but are still rasterized, so they act as solid obstructions.
    std::vector<unsigned char> areas(static_cast<size_t>(nt), 0);
    rcMarkWalkableTriangles(&ctx, p.slope, verts, nverts, tris.data(), nt, areas.data());
    if (!rcRasterizeTriangles(&ctx, verts, nverts, tris.data(), areas.data(), nt, *hf,
                              p.walkableClimb)) {
        rcFreeHeightField(hf);
        why = "could not rasterize the walkable surfaces";
        return nullptr;
    }
    // This filter makes low steps walkable again and would undo the ledge filter's work if it ran
    // after it, so it comes first.
    rcFilterLowHangingWalkableObstacles(&ctx, p.walkableClimb, *hf);
    rcFilterLedgeSpans(&ctx, p.walkableHeight, p.walkableClimb, *hf);
    rcFilterWalkableLowHeightSpans(&ctx, p.walkableHeight, *hf);

    rcCompactHeightfield* chf = rcAllocCompactHeightfield();
    bool ok = chf && rcBuildCompactHeightfield(&ctx, p.walkableHeight, p.walkableClimb, *hf, *chf);
    // The compact field has its own data, so the solid one can go now, on success and failure
    // alike.
    rcFreeHeightField(hf);
    if (!ok) {
        rcFreeCompactHeightfield(chf);
        why = "could not compact the walkable surfaces";
        return nullptr;
    }
    // Cut static obstacles before eroding, so erosion keeps walkers a radius away from them.
    for (const auto& cut : g.cuts) {
        float pv[12];
        for (int k = 0; k < 4; ++k) {
            pv[k * 3 + 0] = cut.corners[k].x;
            pv[k * 3 + 1] = cut.ymin;
            pv[k * 3 + 2] = cut.corners[k].z;
        }
        // Floors inside the footprint between ymin and ymax stop being walkable. NavSystem has
        // already lowered ymin by the agent height and left the agent radius out, since the
        // erosion below adds it.
        rcMarkConvexPolyArea(&ctx, pv, 4, cut.ymin, cut.ymax, RC_NULL_AREA, *chf);
    }
    if (p.walkableRadius > 0 && !rcErodeWalkableArea(&ctx, p.walkableRadius, *chf)) {
        rcFreeCompactHeightfield(chf);
        why = "could not erode the walkable area";
        return nullptr;
    }
    rcHeightfieldLayerSet* lset = rcAllocHeightfieldLayerSet();
    // Passing the border size trims it off again: the layers cover the tile's own cells only.
    ok = lset && rcBuildHeightfieldLayers(&ctx, *chf, p.border, p.walkableHeight, *lset);
    rcFreeCompactHeightfield(chf);
    if (!ok) {
        rcFreeHeightfieldLayerSet(lset);
        why = "could not split the walkable area into layers";
        return nullptr;
    }
    // The caller owns the set and must free it with rcFreeHeightfieldLayerSet().
    return lset;
}

// Compresses a tile's floors into the obstacle cache (at most maxLayers of them). Returns the
// layers stored, or -1 with `why` set.
int storeTileLayers(dtTileCache& cache, dtTileCacheCompressor& compressor,
                    const rcHeightfieldLayerSet& lset, int tx, int ty, int maxLayers,
                    std::string& why) {
    if (lset.nlayers > maxLayers)
        log::warn("navigation build: a tile has " + std::to_string(lset.nlayers) +
                  " overlapping floors; only " + std::to_string(maxLayers) + " are kept");
    int stored = 0;
    for (int i = 0; i < std::min(lset.nlayers, maxLayers); ++i) {
        const rcHeightfieldLayer& layer = lset.layers[i];
        dtTileCacheLayerHeader header{};
        header.magic = DT_TILECACHE_MAGIC;
        header.version = DT_TILECACHE_VERSION;
        header.tx = tx;
        header.ty = ty;
        // The layer index tells apart floors that share the same tile coordinates.
        header.tlayer = i;
        dtVcopy(header.bmin, layer.bmin);
        dtVcopy(header.bmax, layer.bmax);
        // These narrow safely because planVoxels() keeps the tile size at or below 255 cells.
        header.width = static_cast<unsigned char>(layer.width);
        header.height = static_cast<unsigned char>(layer.height);
        header.minx = static_cast<unsigned char>(layer.minx);
        header.maxx = static_cast<unsigned char>(layer.maxx);
        header.miny = static_cast<unsigned char>(layer.miny);
        header.maxy = static_cast<unsigned char>(layer.maxy);
        header.hmin = static_cast<unsigned short>(layer.hmin);
        header.hmax = static_cast<unsigned short>(layer.hmax);
        unsigned char* data = nullptr;
        int dataSize = 0;
        dtStatus st = dtBuildTileCacheLayer(&compressor, &header, layer.heights, layer.areas,
                                            layer.cons, &data, &dataSize);
        if (dtStatusFailed(st)) {
            why = "could not store a navigation tile";
            return -1;
        }
        // With this flag the cache takes over `data`, but only if the call succeeds; after a
        // failure the buffer still belongs to this function and is freed below.
        st = cache.addTile(data, dataSize, DT_COMPRESSEDTILE_FREE_DATA, nullptr);
        if (dtStatusFailed(st)) {
            dtFree(data);
            why = "too many navigation tiles";
            return -1;
        }
        ++stored;
    }
    return stored;
}

int polygonCount(const dtNavMesh& nav) {
    int polys = 0;
    for (int i = 0; i < nav.getMaxTiles(); ++i) {
        const dtMeshTile* tile = nav.getTile(i);
        // Unused tile slots have no header and count as nothing.
        if (tile && tile->header) polys += tile->header->polyCount;
    }
    return polys;
}

}  // namespace

// 1. plan the voxel grid, 2. set up the obstacle cache and the mesh, 3. per tile: its
// triangles, its floors, stored compressed in the cache, 4. build the mesh tiles from the cache.
bool NavTiledMesh::build(const NavGeometry& g, const NavBuildSettings& s, NavBuildReport& rep) {
    auto t0 = std::chrono::steady_clock::now();
    // The old mesh goes before any check, so a build that fails early does not leave it in place.
    release();
    auto fail = [&](std::string why) {
        release();
        rep.ok = false;
        rep.error = std::move(why);
        return false;
    };
    if (g.empty()) return fail("no walkable surface in the scene");

    // NaN compares false with everything, so it is replaced before clamping.
    auto fin = [](float v, float fallback) { return std::isfinite(v) ? v : fallback; };
    cs_ = clamp(fin(s.cellSize, 0.3f), 0.05f, 2.0f);
    ch_ = clamp(fin(s.cellHeight, 0.2f), 0.05f, 2.0f);
    VoxelPlan plan;
    if (std::string why = planVoxels(g, s, cs_, ch_, plan); !why.empty()) return fail(why);
    const int ts = plan.tileSize;
    // Tile and polygon indices share 22 bits of a 32-bit reference, leaving the 10 salt bits that
    // Detour requires. 300 slots round up to 512, so 9 tile bits and 13 polygon bits, or 8192
    // polygons per tile. The cap of 14 leaves at least 8 polygon bits.
    const int tileBits = std::min(ilog2(nextPow2(static_cast<int>(plan.tileSlots))), 14);
    const int polyBits = 22 - tileBits;

    parts_ = std::make_unique<Parts>();
    LogContext ctx;

    dtTileCacheParams tcp{};
    dtVcopy(tcp.orig, plan.bmin);
    tcp.cs = cs_;
    tcp.ch = ch_;
    tcp.width = ts;
    tcp.height = ts;
    // The cache takes agent sizes in world units, unlike the cell counts in the plan.
    tcp.walkableHeight = s.agentHeight;
    tcp.walkableRadius = s.agentRadius;
    tcp.walkableClimb = s.agentMaxClimb;
    tcp.maxSimplificationError = std::max(s.edgeMaxError, 0.1f);
    // Each stored layer takes one slot, so this counts layers, not ground tiles.
    tcp.maxTiles = static_cast<int>(plan.tileSlots);
    tcp.maxObstacles = std::clamp(s.maxObstacles, 1, 65535);
    cache_ = dtAllocTileCache();
    if (!cache_ ||
        dtStatusFailed(cache_->init(&tcp, &parts_->alloc, &parts_->compressor, &parts_->process)))
        return fail("could not set up the obstacle cache");

    dtNavMeshParams nmp{};
    // Origin and tile size must match the cache's, or its tiles would not line up with the mesh's.
    dtVcopy(nmp.orig, plan.bmin);
    nmp.tileWidth = ts * cs_;
    nmp.tileHeight = ts * cs_;
    nmp.maxTiles = 1 << tileBits;
    nmp.maxPolys = 1 << polyBits;
    nav_ = dtAllocNavMesh();
    if (!nav_ || dtStatusFailed(nav_->init(&nmp)))
        return fail("could not set up the navigation mesh");

    std::vector<int> tileTris;
    int layerCount = 0;
    for (int ty = 0; ty < plan.tilesZ; ++ty) {
        for (int tx = 0; tx < plan.tilesX; ++tx) {
            rcConfig cfg{};
            cfg.cs = cs_;
            cfg.ch = ch_;
            cfg.walkableSlopeAngle = plan.slope;
            cfg.walkableHeight = plan.walkableHeight;
            cfg.walkableClimb = plan.walkableClimb;
            cfg.walkableRadius = plan.walkableRadius;
            cfg.tileSize = ts;
            cfg.borderSize = plan.border;
            cfg.width = ts + plan.border * 2;
            cfg.height = ts + plan.border * 2;
            // The box is the tile widened by the border on each side. With 100-cell tiles, a
            // border of 5 and 0.3 cells, tile 1 runs from 95 * 0.3 = 28.5 to 205 * 0.3 = 61.5 past
            // the origin, which is the 110 cells of cfg.width.
            cfg.bmin[0] = plan.bmin[0] + (tx * ts - plan.border) * cs_;
            cfg.bmin[1] = plan.bmin[1];
            cfg.bmin[2] = plan.bmin[2] + (ty * ts - plan.border) * cs_;
            cfg.bmax[0] = plan.bmin[0] + ((tx + 1) * ts + plan.border) * cs_;
            cfg.bmax[1] = plan.bmax[1];
            cfg.bmax[2] = plan.bmin[2] + ((ty + 1) * ts + plan.border) * cs_;

            trianglesInTile(g, cfg, tileTris);
            if (tileTris.empty()) continue;
            std::string why;
            rcHeightfieldLayerSet* lset = buildTileLayers(ctx, g, tileTris, cfg, plan, cs_, ch_, why);
            if (!lset) return fail(why);
            int stored = storeTileLayers(*cache_, parts_->compressor, *lset, tx, ty,
                                         plan.maxLayers, why);
            // Freed before the result is checked, so a failed store does not leak it.
            rcFreeHeightfieldLayerSet(lset);
            if (stored < 0) return fail(why);
            layerCount += stored;
        }
    }

    // Goes through the cache, the route later obstacle changes also take. Tiles skipped above have
    // no layers here; they succeed without adding anything.
    for (int ty = 0; ty < plan.tilesZ; ++ty)
        for (int tx = 0; tx < plan.tilesX; ++tx)
            if (dtStatusFailed(cache_->buildNavMeshTilesAt(tx, ty, nav_)))
                return fail("could not build navigation tiles");

    const int polys = polygonCount(*nav_);
    // Layers can exist without yielding a polygon, so success is judged by the finished mesh.
    if (polys == 0)
        return fail("the surfaces have no walkable area (too steep, too small or no head room)");

    rep.ok = true;
    rep.error.clear();
    // Counts stored layers: a tile with two floors adds two.
    rep.tiles = layerCount;
    rep.polygons = polys;
    // These bounds include the vertical padding from the plan, so they are slightly taller than
    // the geometry.
    rep.boundsMin = {plan.bmin[0], plan.bmin[1], plan.bmin[2]};
    rep.boundsMax = {plan.bmax[0], plan.bmax[1], plan.bmax[2]};
    rep.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return true;
}

}  // namespace kelm

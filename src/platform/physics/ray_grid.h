// The index that ray casts walk: a uniform grid over the ground plane (x, z).
//
// Why not the collision library's tree: its ray walk cannot stop at the first hit, so a ray
// pays for every box it passes, and picking rays from a high camera pass many. Here a ray is
// first cut to the height band that holds colliders, big colliders (the ground) are tried first
// so that their hit bounds the walk, and the cells are walked nearest first, stopping as soon as
// the next cell starts beyond the best hit. A battlefield is flat and wide, which is what a 2D
// grid is good at; a tall or very spread-out scene still works, only slower.
//
// Colliders whose box covers more than kMaxCellsPerEntry cells, or that lie where the grid
// cannot grow (it holds at most kMaxCells cells), are kept in a list tried by every ray.
//
// Internal to the physics module.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "platform/core/math.h"

namespace kelm::physics_detail {

struct ColliderSlot;

// Where a collider sits in the grid; kept in its slot.
struct GridEntry {
    int x0 = 0, z0 = 0, x1 = -1, z1 = -1;  // cell range, inclusive
    Vec3 mn{}, mx{};                       // world bounds it was filed with
    bool present = false;
    bool large = false;
    size_t index = 0;    // in the grid's member or large list
    uint32_t stamp = 0;  // last query that visited it
};

class RayGrid {
public:
    static constexpr int kMaxCellsPerEntry = 64;
    static constexpr int kMaxCells = 512 * 512;

    explicit RayGrid(float cellSize = 4) : cell_(cellSize) {}

    // Files the collider under its new world bounds (inserting it if needed).
    void update(ColliderSlot* s, GridEntry& e, Vec3 mn, Vec3 mx);
    void remove(GridEntry& e);

    // Calls visit(ColliderSlot*) once for each collider that the segment o + t·d (d unit,
    // 0 <= t <= tMax) may hit: big ones first, then cell by cell along the ray. visit returns
    // the distance beyond which hits no longer matter (best hit plus tie margin, or tMax); the
    // walk stops once the next cell starts beyond it.
    template <class Visit>
    void query(Vec3 o, Vec3 d, float tMax, Visit&& visit);

    // Calls visit(ColliderSlot*) once for each collider filed under cells that the box [mn, mx]
    // touches, and for every large one (a broad filter: their own boxes may not overlap it).
    template <class Visit>
    void overlap(Vec3 mn, Vec3 mx, Visit&& visit);

    size_t size() const { return members_.size() + large_.size(); }
    size_t largeCount() const { return large_.size(); }
    int cellCount() const { return nx_ * nz_; }

private:
    struct Member {
        ColliderSlot* slot;
        GridEntry* entry;
    };
    int cellX(float x) const { return static_cast<int>(std::floor((x - originX_) / cell_)); }
    int cellZ(float z) const { return static_cast<int>(std::floor((z - originZ_) / cell_)); }
    void file(const Member& m);    // into cells, or the large list
    void unfile(const Member& m);  // out of cells or the large list
    bool grow(Vec3 mn, Vec3 mx);

    float cell_;
    float originX_ = 0, originZ_ = 0;
    int nx_ = 0, nz_ = 0;
    float yMin_ = std::numeric_limits<float>::infinity();
    float yMax_ = -std::numeric_limits<float>::infinity();
    std::vector<std::vector<Member>> cells_;
    std::vector<Member> members_;  // every filed collider except the large ones
    std::vector<Member> large_;    // tried by every ray
    uint32_t stamp_ = 0;
};

template <class Visit>
void RayGrid::overlap(Vec3 mn, Vec3 mx, Visit&& visit) {
    if (++stamp_ == 0) {
        for (auto& m : members_) m.entry->stamp = 0;
        stamp_ = 1;
    }
    for (size_t i = 0; i < large_.size(); ++i) visit(large_[i].slot);
    if (nx_ == 0 || members_.empty()) return;
    if (!(mn.x <= mx.x) || !(mn.z <= mx.z)) return;  // empty or not finite
    auto cell = [](float v, float origin, float size, int n) {
        float c = std::floor((v - origin) / size);
        return static_cast<int>(std::clamp(c, 0.0f, static_cast<float>(n - 1)));
    };
    const int x0 = cell(mn.x, originX_, cell_, nx_), x1 = cell(mx.x, originX_, cell_, nx_);
    const int z0 = cell(mn.z, originZ_, cell_, nz_), z1 = cell(mx.z, originZ_, cell_, nz_);
    for (int z = z0; z <= z1; ++z)
        for (int x = x0; x <= x1; ++x)
            for (const Member& m : cells_[static_cast<size_t>(z) * nx_ + x]) {
                if (m.entry->stamp == stamp_) continue;
                m.entry->stamp = stamp_;
                visit(m.slot);
            }
}

template <class Visit>
void RayGrid::query(Vec3 o, Vec3 d, float tMax, Visit&& visit) {
    if (++stamp_ == 0) {  // wrapped: clear old stamps so none matches by accident
        for (auto& m : members_) m.entry->stamp = 0;
        stamp_ = 1;
    }
    float limit = tMax;
    for (size_t i = 0; i < large_.size(); ++i) limit = std::min(limit, visit(large_[i].slot));
    if (nx_ == 0 || members_.empty()) return;

    // Cut the segment to the grid's box, its height being the band that holds colliders.
    float t0 = 0, t1 = limit;
    const float lo[3] = {originX_, yMin_, originZ_};
    const float hi[3] = {originX_ + nx_ * cell_, yMax_, originZ_ + nz_ * cell_};
    const float os[3] = {o.x, o.y, o.z};
    const float ds[3] = {d.x, d.y, d.z};
    for (int a = 0; a < 3; ++a) {
        if (std::fabs(ds[a]) < 1e-12f) {
            if (os[a] < lo[a] || os[a] > hi[a]) return;
            continue;
        }
        float ta = (lo[a] - os[a]) / ds[a], tb = (hi[a] - os[a]) / ds[a];
        if (ta > tb) std::swap(ta, tb);
        t0 = std::max(t0, ta);
        t1 = std::min(t1, tb);
        if (t0 > t1) return;
    }

    // Walk the cells in ray order (2D DDA on x and z).
    Vec3 p = o + d * t0;
    int ix = std::clamp(cellX(p.x), 0, nx_ - 1);
    int iz = std::clamp(cellZ(p.z), 0, nz_ - 1);
    const float inf = std::numeric_limits<float>::infinity();
    int stepX = d.x > 0 ? 1 : -1, stepZ = d.z > 0 ? 1 : -1;
    float tNextX = inf, tNextZ = inf, dtX = inf, dtZ = inf;
    if (std::fabs(d.x) > 1e-12f) {
        float edge = originX_ + (ix + (stepX > 0 ? 1 : 0)) * cell_;
        tNextX = (edge - o.x) / d.x;
        dtX = cell_ / std::fabs(d.x);
    }
    if (std::fabs(d.z) > 1e-12f) {
        float edge = originZ_ + (iz + (stepZ > 0 ? 1 : 0)) * cell_;
        tNextZ = (edge - o.z) / d.z;
        dtZ = cell_ / std::fabs(d.z);
    }
    for (;;) {
        for (const Member& m : cells_[static_cast<size_t>(iz) * nx_ + ix]) {
            if (m.entry->stamp == stamp_) continue;
            m.entry->stamp = stamp_;
            limit = std::min(limit, visit(m.slot));
        }
        float exit = std::min(tNextX, tNextZ);
        // Anything not yet tried is hit, if at all, in a later cell, i.e. beyond `exit`.
        if (exit > limit || exit >= t1) return;
        if (tNextX < tNextZ) {
            ix += stepX;
            if (ix < 0 || ix >= nx_) return;
            tNextX += dtX;
        } else {
            iz += stepZ;
            if (iz < 0 || iz >= nz_) return;
            tNextZ += dtZ;
        }
    }
}

}  // namespace kelm::physics_detail

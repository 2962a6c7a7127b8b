/*
 * Finds a unit's target among the objects of one tag, by a plain scan for small sets and by a grid
 * for large ones. A query first rebuilds the tag's grid if its generation is out of date, then
 * either scans the list or searches the grid. Both ways must give the same choice, so the grid
 * search repeats the scan's rules for stickiness and ties. A change to one needs the same change
 * in the other.
 */
#include "battle/target_index.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace kelm {

SceneObject* TargetIndex::scan(const std::vector<SceneObject*>& candidates, Vec3 from,
                               float stickRadius) {
    SceneObject* cur = nullptr;
    float best = std::numeric_limits<float>::infinity();
    for (SceneObject* c : candidates) {
        if (!c) continue;
        float d = distance(from, c->position());
        if (d < best) {
            best = d;
            // Until a candidate lies within stickRadius, cur follows the nearest so far; the first
            // one within it is then kept for good, even if a nearer one follows. With radius 5 and
            // distances 9, 4, 2 the choice is the one at 4. The strict comparison above lets the
            // earlier candidate win a tie.
            if (!(cur && distance(from, cur->position()) <= stickRadius)) cur = c;
        }
    }
    return cur;
}

SceneObject* TargetIndex::choose(World& w, const std::string& tag, Vec3 from, float stickRadius) {
    Grid& g = grids_[tag];
    // A new Grid carries the largest possible generation, so its first query builds it.
    if (g.generation != generation_) build(w, tag, g);
    if (!g.indexed) return scan(g.list, from, stickRadius);
    return query(g, from, stickRadius);
}

void TargetIndex::build(World& w, const std::string& tag, Grid& g) {
    // Stamped before the early returns, so a set that ends up scanned is not rebuilt on every
    // query.
    g.generation = generation_;
    w.findWithTag(tag, g.list);
    g.indexed = enabled && g.list.size() >= kMinIndexed;
    g.entries.clear();
    g.start.clear();
    if (!g.indexed) return;

    std::vector<Entry> raw;
    raw.reserve(g.list.size());
    float minX = std::numeric_limits<float>::infinity(), minZ = minX, maxX = -minX, maxZ = -minX;
    for (uint32_t i = 0; i < g.list.size(); ++i) {
        Vec3 p = g.list[i]->position();
        if (!std::isfinite(p.x) || !std::isfinite(p.z) || !std::isfinite(p.y)) {
            // The scan cannot rank such a unit either; keep the plain path for exactness.
            g.indexed = false;
            return;
        }
        raw.push_back({p, g.list[i], i});
        minX = std::min(minX, p.x);
        maxX = std::max(maxX, p.x);
        minZ = std::min(minZ, p.z);
        maxZ = std::max(maxZ, p.z);
    }
    g.cell = kCellSize;
    // Counted in double, since a far-flung unit could overflow an int. The cell doubles until the
    // grid has at most 65536 cells: units spread from 0 to 2000 on both axes need 501 x 501 cells
    // at size 4, but 251 x 251 = 63001 at size 8.
    auto cellsFor = [&](float c) {
        double nx = std::floor(maxX / c) - std::floor(minX / c) + 1;
        double nz = std::floor(maxZ / c) - std::floor(minZ / c) + 1;
        return nx * nz;
    };
    while (cellsFor(g.cell) > 65536.0) g.cell *= 2;
    // Uses floor, not a plain cast, because a cast rounds -0.5 to 0 and would merge the cells on
    // both sides of zero.
    g.minX = static_cast<int>(std::floor(minX / g.cell));
    g.minZ = static_cast<int>(std::floor(minZ / g.cell));
    g.nx = static_cast<int>(std::floor(maxX / g.cell)) - g.minX + 1;
    g.nz = static_cast<int>(std::floor(maxZ / g.cell)) - g.minZ + 1;

    const size_t cells = static_cast<size_t>(g.nx) * static_cast<size_t>(g.nz);
    std::vector<uint32_t> cellOf(raw.size());
    g.start.assign(cells + 1, 0);
    for (size_t i = 0; i < raw.size(); ++i) {
        int cx = static_cast<int>(std::floor(raw[i].pos.x / g.cell)) - g.minX;
        int cz = static_cast<int>(std::floor(raw[i].pos.z / g.cell)) - g.minZ;
        cellOf[i] = static_cast<uint32_t>(cz * g.nx + cx);
        // Counts go one slot further on, so the running sum below turns them into start offsets:
        // counts 2, 0, 3 become 0, 2, 2, 5.
        ++g.start[cellOf[i] + 1];
    }
    for (size_t c = 0; c < cells; ++c) g.start[c + 1] += g.start[c];
    g.entries.resize(raw.size());
    // The next free slot of each cell; start itself must stay unchanged for the queries.
    std::vector<uint32_t> fill(g.start.begin(), g.start.end() - 1);
    // Raw entries are in tag order, so each cell keeps that order too.
    for (size_t i = 0; i < raw.size(); ++i) g.entries[fill[cellOf[i]]++] = raw[i];
}

SceneObject* TargetIndex::query(const Grid& g, Vec3 from, float stickRadius) const {
    // The unit may stand outside the grid, so these can be negative or too large; cellRange skips
    // cells that do not exist.
    const int fcx = static_cast<int>(std::floor(from.x / g.cell)) - g.minX;
    const int fcz = static_cast<int>(std::floor(from.z / g.cell)) - g.minZ;
    auto cellRange = [&](int cx, int cz, auto&& visit) {
        if (cx < 0 || cz < 0 || cx >= g.nx || cz >= g.nz) return;
        size_t c = static_cast<size_t>(cz) * static_cast<size_t>(g.nx) + static_cast<size_t>(cx);
        for (uint32_t i = g.start[c]; i < g.start[c + 1]; ++i) visit(g.entries[i]);
    };

    // 1. Within the stickiness radius the scan keeps the first candidate in tag order.
    if (stickRadius >= 0) {
        // The small margin keeps rounding at a cell border from missing a unit right at the
        // radius; the exact test is the distance below.
        const float r = stickRadius + 1e-3f;
        int x0 = static_cast<int>(std::floor((from.x - r) / g.cell)) - g.minX;
        int x1 = static_cast<int>(std::floor((from.x + r) / g.cell)) - g.minX;
        int z0 = static_cast<int>(std::floor((from.z - r) / g.cell)) - g.minZ;
        int z1 = static_cast<int>(std::floor((from.z + r) / g.cell)) - g.minZ;
        const Entry* firstNear = nullptr;
        for (int cz = std::max(z0, 0); cz <= std::min(z1, g.nz - 1); ++cz)
            for (int cx = std::max(x0, 0); cx <= std::min(x1, g.nx - 1); ++cx)
                cellRange(cx, cz, [&](const Entry& e) {
                    // Cells are not visited in tag order, so the lowest order has to be tracked
                    // across them.
                    if (firstNear && e.order >= firstNear->order) return;
                    if (distance(from, e.pos) <= stickRadius && e.obj) firstNear = &e;
                });
        if (firstNear) return firstNear->obj.get();
    }

    // 2. Otherwise the nearest, the first in tag order on a tie: rings of cells outwards.
    const Entry* best = nullptr;
    float bestD = std::numeric_limits<float>::infinity();
    auto consider = [&](const Entry& e) {
        float d = distance(from, e.pos);
        // Rings meet candidates in no tag order, so a tie must be settled by order to match the
        // scan.
        if (d < bestD || (d == bestD && best && e.order < best->order)) {
            if (!e.obj) return;
            bestD = d;
            best = &e;
        }
    };
    // Reaches the farthest grid edge, even from outside: with 5 columns and the unit at column -3,
    // that takes 7 rings.
    int rMax = std::max(
        {std::abs(fcx), std::abs(fcx - (g.nx - 1)), std::abs(fcz), std::abs(fcz - (g.nz - 1))});
    // With cell size 4, a best of 7.5 ends the walk after ring 2, as everything further out is at
    // least 8 away. Ring 0 never ends it, because a neighbouring cell may begin right beside the
    // unit.
    for (int r = 0; r <= rMax; ++r) {
        if (r == 0) {
            cellRange(fcx, fcz, consider);
        } else {
            for (int cx = fcx - r; cx <= fcx + r; ++cx) {
                cellRange(cx, fcz - r, consider);
                cellRange(cx, fcz + r, consider);
            }
            // Leaves out the corners, which the rows above have already visited.
            for (int cz = fcz - r + 1; cz <= fcz + r - 1; ++cz) {
                cellRange(fcx - r, cz, consider);
                cellRange(fcx + r, cz, consider);
            }
        }
        // Cells of rings beyond r lie at least r cells away on the ground plane.
        if (best && bestD < static_cast<float>(r) * g.cell - 1e-3f) break;
    }
    return best ? best->obj.get() : nullptr;
}

}  // namespace kelm

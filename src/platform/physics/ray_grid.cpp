/*
 * Keeps each collider filed by its world box, either in every grid cell the box covers or in a
 * list of large ones. An update whose cells are unchanged just stores the new bounds; otherwise
 * the collider is unfiled and filed again, which may rebuild the grid over a wider area. The lists
 * hold pointers to entries, so an entry must stay at its address while present.
 */
#include "ray_grid.h"

namespace kelm::physics_detail {

namespace {
bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
}  // namespace

void RayGrid::update(ColliderSlot* s, GridEntry& e, Vec3 mn, Vec3 mx) {
    Member m{s, &e};
    // The finite tests come first because converting NaN or infinity to a cell number is
    // undefined.
    if (e.present && !e.large && finite(mn) && finite(mx) && cellX(mn.x) == e.x0 &&
        cellX(mx.x) == e.x1 && cellZ(mn.z) == e.z0 && cellZ(mx.z) == e.z1) {
        // Same cells (the usual case for a walking unit): only the height band may widen.
        e.mn = mn;
        e.mx = mx;
        yMin_ = std::min(yMin_, mn.y);
        yMax_ = std::max(yMax_, mx.y);
        return;
    }
    // Has to precede filing, which overwrites the flags, index and cell range that locate the old
    // records.
    if (e.present) unfile(m);
    e.mn = mn;
    e.mx = mx;
    file(m);
}

void RayGrid::remove(GridEntry& e) {
    if (!e.present) return;
    ColliderSlot* s = e.large ? large_[e.index].slot : members_[e.index].slot;
    unfile(Member{s, &e});
}

void RayGrid::file(const Member& m) {
    GridEntry& e = *m.entry;
    e.present = true;
    e.large = false;
    bool ok = finite(e.mn) && finite(e.mx);
    if (ok) {
        // The +1 allows for a box straddling cell edges. With 4-unit cells, 28 by 28 gives 8 * 8 =
        // 64 and passes; 32 by 28 gives 72 and goes to the large list.
        float w = (e.mx.x - e.mn.x) / cell_ + 1, h = (e.mx.z - e.mn.z) / cell_ + 1;
        ok = w * h <= static_cast<float>(kMaxCellsPerEntry);
    }
    if (ok) {
        bool inside = nx_ > 0 && cellX(e.mn.x) >= 0 && cellZ(e.mn.z) >= 0 && cellX(e.mx.x) < nx_ &&
                      cellZ(e.mx.z) < nz_;
        ok = inside || grow(e.mn, e.mx);
    }
    if (!ok) {
        e.large = true;
        e.index = large_.size();
        large_.push_back(m);
        return;
    }
    // Computed only now, since growing may have moved the origin.
    e.x0 = cellX(e.mn.x);
    e.x1 = cellX(e.mx.x);
    e.z0 = cellZ(e.mn.z);
    e.z1 = cellZ(e.mx.z);
    e.index = members_.size();
    members_.push_back(m);
    for (int z = e.z0; z <= e.z1; ++z)
        for (int x = e.x0; x <= e.x1; ++x) cells_[static_cast<size_t>(z) * nx_ + x].push_back(m);
    yMin_ = std::min(yMin_, e.mn.y);
    yMax_ = std::max(yMax_, e.mx.y);
}

void RayGrid::unfile(const Member& m) {
    GridEntry& e = *m.entry;
    std::vector<Member>& list = e.large ? large_ : members_;
    size_t i = e.index;
    // Fills the gap with the last record and corrects that record's index, so removal needs no
    // search or shifting.
    list[i] = list.back();
    list[i].entry->index = i;
    list.pop_back();
    if (!e.large) {
        for (int z = e.z0; z <= e.z1; ++z)
            for (int x = e.x0; x <= e.x1; ++x) {
                auto& c = cells_[static_cast<size_t>(z) * nx_ + x];
                for (size_t k = 0; k < c.size(); ++k)
                    if (c[k].entry == &e) {
                        c[k] = c.back();
                        c.pop_back();
                        break;
                    }
            }
    }
    e.present = false;
    e.large = false;
}

bool RayGrid::grow(Vec3 mn, Vec3 mx) {
    float x0 = mn.x, x1 = mx.x, z0 = mn.z, z1 = mx.z;
    if (nx_ > 0) {
        // Including the old area keeps current members inside the new grid. A refusal leaves the
        // old grid untouched.
        x0 = std::min(x0, originX_);
        z0 = std::min(z0, originZ_);
        x1 = std::max(x1, originX_ + nx_ * cell_);
        z1 = std::max(z1, originZ_ + nz_ * cell_);
    }
    // Room to spare, so that a crowd spreading out does not rebuild the grid every frame.
    float margin = std::max({8.0f, (x1 - x0) * 0.25f, (z1 - z0) * 0.25f});
    x0 -= margin;
    z0 -= margin;
    x1 += margin;
    z1 += margin;
    float fx = std::ceil((x1 - x0) / cell_), fz = std::ceil((z1 - z0) / cell_);
    if (!(fx * fz <= static_cast<float>(kMaxCells))) return false;
    originX_ = std::floor(x0 / cell_) * cell_;
    originZ_ = std::floor(z0 / cell_) * cell_;
    nx_ = static_cast<int>(std::ceil((x1 - originX_) / cell_));
    nz_ = static_cast<int>(std::ceil((z1 - originZ_) / cell_));
    // Cell lists are refilled from the members, whose ranges depended on the old origin. The
    // collider that caused the growth is not among them yet; its caller adds it.
    cells_.assign(static_cast<size_t>(nx_) * nz_, {});
    yMin_ = std::numeric_limits<float>::infinity();
    yMax_ = -std::numeric_limits<float>::infinity();
    for (const Member& m : members_) {
        GridEntry& e = *m.entry;
        e.x0 = cellX(e.mn.x);
        e.x1 = cellX(e.mx.x);
        e.z0 = cellZ(e.mn.z);
        e.z1 = cellZ(e.mx.z);
        for (int z = e.z0; z <= e.z1; ++z)
            for (int x = e.x0; x <= e.x1; ++x)
                cells_[static_cast<size_t>(z) * nx_ + x].push_back(m);
        yMin_ = std::min(yMin_, e.mn.y);
        yMax_ = std::max(yMax_, e.mx.y);
    }
    return true;
}

}  // namespace kelm::physics_detail

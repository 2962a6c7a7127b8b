#include "nav_crowd_step.h"

#include <DetourCommon.h>
#include <DetourNavMeshQuery.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

namespace kelm {

namespace {

// The passes over this step's agents ask for each one's crowd slot this many agents ahead.
constexpr int kPrefetchAhead = 16;

// The library's own pacing and factors, kept so that agents move as they always did.
constexpr float kTopologyEvery = 0.5f;      // seconds between local re-plans of one agent
constexpr int kCheckLookAhead = 10;         // corridor polygons checked for validity
constexpr float kTargetReplanDelay = 1.0f;  // seconds before a short partial path re-plans
constexpr float kCollisionResolve = 0.7f;   // share of an overlap undone per iteration
constexpr int kCollisionIterations = 4;
// More cells than this per agent means the agents are scattered far apart: the cells grow
// instead, so the grid stays proportional to the crowd, never to the distances.
constexpr int kCellsPerAgent = 4;
constexpr int kMaxSegments = 8;
// A walker that got less far than this share of its top speed in a step is blocked (pressed in a
// crowd, waiting behind a fighting line): it samples again only every few steps, staggered over
// the crowd, and keeps its last choice in between. It is still pushed out of overlaps.
constexpr float kBlockedShare = 0.1f;
constexpr unsigned kBlockedResampleEvery = 4;  // walls an agent avoids, the most its boundary holds

void steerDirection(const dtCrowdAgent& ag, bool smooth, float* dir) {
    dir[0] = dir[1] = dir[2] = 0;
    if (!ag.ncorners) return;
    const float* p0 = &ag.cornerVerts[0];
    float d0x = p0[0] - ag.npos[0], d0z = p0[2] - ag.npos[2];
    float dx = d0x, dz = d0z;
    if (smooth) {
        // Aim between the next corner and the one after it, rounding the turn.
        const float* p1 = &ag.cornerVerts[std::min(1, ag.ncorners - 1) * 3];
        float d1x = p1[0] - ag.npos[0], d1z = p1[2] - ag.npos[2];
        float len0 = std::sqrt(d0x * d0x + d0z * d0z);
        float len1 = std::sqrt(d1x * d1x + d1z * d1z);
        if (len1 > 0.001f) {
            d1x /= len1;
            d1z /= len1;
        }
        dx = d0x - d1x * len0 * 0.5f;
        dz = d0z - d1z * len0 * 0.5f;
    }
    float len = std::sqrt(dx * dx + dz * dz);
    if (len > 1e-6f) {
        dir[0] = dx / len;
        dir[2] = dz / len;
    }
}

float distanceToGoal(const dtCrowdAgent& ag, float range) {
    if (!ag.ncorners || !(ag.cornerFlags[ag.ncorners - 1] & DT_STRAIGHTPATH_END)) return range;
    return std::min(dtVdist2D(ag.npos, &ag.cornerVerts[(ag.ncorners - 1) * 3]), range);
}

bool followsPath(const dtCrowdAgent& ag) {
    return ag.targetState != DT_CROWDAGENT_TARGET_NONE &&
           ag.targetState != DT_CROWDAGENT_TARGET_VELOCITY;
}


// --- velocity sampling -------------------------------------------------------------------------
// The library's adaptive sampler (same pattern, same penalties, same early outs), on plain arrays
// the crowd step fills directly: no copies into a query object, no calls per sample.

struct Circle {
    float px, pz, rad;    // relative to the sampling agent
    float vx, vz;         // its velocity
    float dpx, dpz;       // unit direction towards it
    float npx, npz;       // the side to pass it on
};
struct Segment {
    float px, pz, qx, qz;  // relative to the sampling agent
    bool touch;            // the agent stands on it
};

// By value, so that selects stay selects and the lanes vectorise.
inline float lo(float a, float b) {
    return a < b ? a : b;
}
inline float hi(float a, float b) {
    return a > b ? a : b;
}

struct Sampler {
    const dtObstacleAvoidanceParams* params;
    float rad, vx, vz, dvx, dvz;  // the agent: radius, velocity, desired velocity
    float invVmax;
    const Circle* circles;
    int ncircles;
    const Segment* segments;
    int nsegments;

    static constexpr int kLanes = 16;

    // The penalties of L candidate velocities at once (L a multiple of 4, at most kLanes):
    // straying from the desired and the current velocity, passing on the wrong side, and how
    // soon it would hit something. The library's sampler stops early on a candidate that can no
    // longer win; here every candidate runs to the end in lock step (the compiler vectorises the
    // lanes), which picks the same one.
    template <int L>
    void penalties(const float* cx, const float* cz, float* out) const {
        const dtObstacleAvoidanceParams& p = *params;
        float tmin[L], side[L];
        for (int l = 0; l < L; ++l) {
            const float ddx = cx[l] - dvx, ddz = cz[l] - dvz;
            const float cvx = cx[l] - vx, cvz = cz[l] - vz;
            out[l] = (p.weightDesVel * std::sqrt(ddx * ddx + ddz * ddz) +
                      p.weightCurVel * std::sqrt(cvx * cvx + cvz * cvz)) *
                     invVmax;
            tmin[l] = p.horizTime;
            side[l] = 0;
        }
        for (int i = 0; i < ncircles; ++i) {
            const Circle& c = circles[i];
            const float r = rad + c.rad;
            const float cc = c.px * c.px + c.pz * c.pz - r * r;
            for (int l = 0; l < L; ++l) {
                // Reciprocal: each side takes half of the avoiding.
                const float abx = cx[l] * 2 - vx - c.vx, abz = cz[l] * 2 - vz - c.vz;
                side[l] += lo(hi(lo((c.dpx * abx + c.dpz * abz) * 0.5f + 0.5f,
                                                      (c.npx * abx + c.npz * abz) * 2),
                                             0.0f),
                                    1.0f);
                // Sweep the agent's circle along the relative velocity against the other's.
                // (Branch-free, & not &&, so that the lanes run as vectors.)
                const float a = abx * abx + abz * abz;
                const float b = abx * c.px + abz * c.pz;
                const float d = b * b - a * cc;
                const float inva = 1.0f / hi(a, 0.0001f);
                const float rd = std::sqrt(hi(d, 0.0f));
                float htmin = (b - rd) * inva;
                const float htmax = (b + rd) * inva;
                const bool overlapping = (htmin < 0.0f) & (htmax > 0.0f);
                htmin = overlapping ? -htmin * 0.5f : htmin;
                const bool hit = (a >= 0.0001f) & (d >= 0.0f) & (htmin >= 0.0f);
                tmin[l] = lo(tmin[l], hit ? htmin : p.horizTime);
            }
        }
        for (int i = 0; i < nsegments; ++i) {
            const Segment& g = segments[i];
            const float v0 = g.qx - g.px, v2 = g.qz - g.pz;
            const float w0 = -g.px, w2 = -g.pz;
            if (g.touch) {
                // Moving away from a wall it stands on is free; towards it is a hit now.
                for (int l = 0; l < L; ++l)
                    tmin[l] = lo(tmin[l], -v2 * cx[l] + v0 * cz[l] < 0.0f ? p.horizTime : 0.0f);
                continue;
            }
            for (int l = 0; l < L; ++l) {
                // The ray from the agent along the candidate against the segment.
                const float d = cz[l] * v0 - cx[l] * v2;
                const bool parallel = std::fabs(d) < 1e-6f;
                const float invd = 1.0f / (parallel ? 1.0f : d);
                const float tr = (v2 * w0 - v0 * w2) * invd;
                const float u = (cz[l] * w0 - cx[l] * w2) * invd;
                const bool hit = !parallel & (tr >= 0) & (tr <= 1) & (u >= 0) & (u <= 1);
                tmin[l] = lo(tmin[l], hit ? tr * 2.0f : p.horizTime);  // walls count less
            }
        }
        const float sideScale = ncircles ? p.weightSide / static_cast<float>(ncircles) : 0.0f;
        const float invHoriz = 1.0f / p.horizTime;
        for (int l = 0; l < L; ++l)
            out[l] += sideScale * side[l] + p.weightToi / (0.1f + tmin[l] * invHoriz);
    }
};

// The candidates: the desired velocity's direction, turned in steps round the circle on each
// ring, the rings alternately offset by half a step; then refined around the best, `depth` times.
void sampleVelocity(const Sampler& sm, float vmax, float* nvel) {
    const dtObstacleAvoidanceParams& p = *sm.params;
    nvel[0] = nvel[1] = nvel[2] = 0;
    if (!(vmax > 0)) return;
    const int nd = std::clamp(static_cast<int>(p.adaptiveDivs), 1, DT_MAX_PATTERN_DIVS);
    const int nr = std::clamp(static_cast<int>(p.adaptiveRings), 1, DT_MAX_PATTERN_RINGS);
    const int depth = static_cast<int>(p.adaptiveDepth);
    const float da = (1.0f / static_cast<float>(nd)) * 6.28318530718f;
    const float ca = std::cos(da), sa = std::sin(da);
    float d0x = sm.dvx, d0z = sm.dvz;
    const float dl = std::sqrt(d0x * d0x + d0z * d0z);
    if (dl != 0) {
        d0x /= dl;
        d0z /= dl;
    }
    const float hc = std::cos(da * 0.5f), hs = std::sin(da * 0.5f);
    const float d1x = d0x * hc - d0z * hs, d1z = d0x * hs + d0z * hc;
    float pat[(DT_MAX_PATTERN_DIVS * DT_MAX_PATTERN_RINGS + 1) * 2];
    int npat = 0;
    pat[0] = pat[1] = 0;
    ++npat;
    for (int j = 0; j < nr; ++j) {
        const float r = static_cast<float>(nr - j) / static_cast<float>(nr);
        pat[npat * 2 + 0] = (j % 2 ? d1x : d0x) * r;
        pat[npat * 2 + 1] = (j % 2 ? d1z : d0z) * r;
        float l1x = pat[npat * 2], l1z = pat[npat * 2 + 1], l2x = l1x, l2z = l1z;
        ++npat;
        for (int i = 1; i < nd - 1; i += 2) {
            const float rx = l1x * ca + l1z * sa, rz = -l1x * sa + l1z * ca;  // clockwise
            const float lx = l2x * ca - l2z * sa, lz = l2x * sa + l2z * ca;   // anticlockwise
            pat[npat * 2 + 0] = rx;
            pat[npat * 2 + 1] = rz;
            pat[npat * 2 + 2] = lx;
            pat[npat * 2 + 3] = lz;
            l1x = rx;
            l1z = rz;
            l2x = lx;
            l2z = lz;
            npat += 2;
        }
        if ((nd & 1) == 0) {
            pat[npat * 2 + 0] = l2x * ca - l2z * sa;
            pat[npat * 2 + 1] = l2x * sa + l2z * ca;
            ++npat;
        }
    }
    float cr = vmax * (1.0f - p.velBias);
    float resx = sm.dvx * p.velBias, resz = sm.dvz * p.velBias;
    const float limit = (vmax + 0.001f) * (vmax + 0.001f);
    alignas(64) float cxs[Sampler::kLanes], czs[Sampler::kLanes], pens[Sampler::kLanes];
    for (int k = 0; k < depth; ++k) {
        float minPenalty = std::numeric_limits<float>::max();
        float bx = 0, bz = 0;
        for (int first = 0; first < npat; first += Sampler::kLanes) {
            const int lanes = std::min(Sampler::kLanes, npat - first);
            for (int l = 0; l < Sampler::kLanes; ++l) {
                const int i = first + std::min(l, lanes - 1);
                cxs[l] = resx + pat[i * 2] * cr;
                czs[l] = resz + pat[i * 2 + 1] * cr;
            }
            // As few lanes as the block needs: the low presets have 11 candidates, not 16.
            switch ((lanes + 3) / 4) {
                case 1: sm.penalties<4>(cxs, czs, pens); break;
                case 2: sm.penalties<8>(cxs, czs, pens); break;
                case 3: sm.penalties<12>(cxs, czs, pens); break;
                default: sm.penalties<16>(cxs, czs, pens); break;
            }
            // The first of the best wins, as in a sequential search.
            for (int l = 0; l < lanes; ++l) {
                if (cxs[l] * cxs[l] + czs[l] * czs[l] > limit) continue;
                if (pens[l] < minPenalty) {
                    minPenalty = pens[l];
                    bx = cxs[l];
                    bz = czs[l];
                }
            }
        }
        resx = bx;
        resz = bz;
        cr *= 0.5f;
    }
    nvel[0] = resx;
    nvel[2] = resz;
}

}  // namespace

NavCrowdStep::NavCrowdStep() = default;
NavCrowdStep::~NavCrowdStep() = default;

void NavCrowdStep::gather(dtCrowd& crowd, const int* indices, int count) {
    agents_.clear();
    slot_.clear();
    x_.clear();
    x0_.clear();
    z0_.clear();
    y_.clear();
    z_.clear();
    radius_.clear();
    height_.clear();
    vx_.clear();
    vz_.clear();
    dvx_.clear();
    dvz_.clear();
    walkers_.clear();
    for (int i = 0; i < count; ++i) {
        // The crowd slots lie in the caller's order, not in memory order: ask for the lines
        // read here (state, position and velocities, parameters) ahead, from the slot list.
        if (i + kPrefetchAhead < count) {
            if (const dtCrowdAgent* next = crowd.getAgent(indices[i + kPrefetchAhead])) {
                __builtin_prefetch(next);
                __builtin_prefetch(next->npos);
                __builtin_prefetch(&next->params);
            }
        }
        dtCrowdAgent* ag = crowd.getEditableAgent(indices[i]);
        if (!ag || !ag->active || ag->state == DT_CROWDAGENT_STATE_INVALID) continue;
        const int k = static_cast<int>(agents_.size());
        agents_.push_back(ag);
        slot_.push_back(indices[i]);
        x_.push_back(ag->npos[0]);
        x0_.push_back(ag->npos[0]);
        z0_.push_back(ag->npos[2]);
        y_.push_back(ag->npos[1]);
        z_.push_back(ag->npos[2]);
        radius_.push_back(ag->params.radius);
        height_.push_back(ag->params.height);
        vx_.push_back(ag->vel[0]);
        vz_.push_back(ag->vel[2]);
        dvx_.push_back(ag->dvel[0]);
        dvz_.push_back(ag->dvel[2]);
        if (ag->state == DT_CROWDAGENT_STATE_WALKING) {
            walkers_.push_back(k);
        } else if (static_cast<size_t>(indices[i]) < blocked_.size()) {
            blocked_[static_cast<size_t>(indices[i])] = 0;  // walks off fresh when it resumes
        }
    }
}

// After a mesh change, walkers whose polygon, corridor or target went away are put back on the
// mesh and re-plan; a partial path that ends near asks again now and then.
void NavCrowdStep::checkPaths(dtCrowd& crowd, dtNavMeshQuery& q, const dtQueryFilter& filter,
                              float dt, bool meshChanged) {
    const float* ext = crowd.getQueryHalfExtents();
    size_t kept = 0;
    const size_t nWalkers = walkers_.size();
    for (size_t w = 0; w < nWalkers; ++w) {
        // Ahead of the walk: the slot's lines read here, and, once those are in, the ends of
        // its path (its own allocation).
        if (w + kPrefetchAhead < nWalkers) {
            const dtCrowdAgent* next = agents_[static_cast<size_t>(walkers_[w + kPrefetchAhead])];
            __builtin_prefetch(next, 1);
            __builtin_prefetch(next->npos, 1);
            __builtin_prefetch(&next->targetState, 1);
        }
        if (w + kPrefetchAhead / 2 < nWalkers) {
            const dtPathCorridor& c =
                agents_[static_cast<size_t>(walkers_[w + kPrefetchAhead / 2])]->corridor;
            if (c.getPathCount() > 0) {
                __builtin_prefetch(c.getPath());
                __builtin_prefetch(c.getPath() + c.getPathCount() - 1);
            }
        }
        const int k = walkers_[w];
        dtCrowdAgent* ag = agents_[static_cast<size_t>(k)];
        ag->targetReplanTime += dt;
        bool replan = false;
        dtPolyRef agentRef = ag->corridor.getFirstPoly();
        float agentPos[3];
        dtVcopy(agentPos, ag->npos);
        // Polygons only go away when tiles are rebuilt.
        if (meshChanged && !q.isValidPolyRef(agentRef, &filter)) {
            float nearest[3];
            dtVcopy(nearest, agentPos);
            agentRef = 0;
            q.findNearestPoly(ag->npos, ext, &filter, &agentRef, nearest);
            dtVcopy(agentPos, nearest);
            if (!agentRef) {
                // No mesh here any more: the agent drops out until it is placed again.
                ag->corridor.reset(0, agentPos);
                ag->partial = false;
                ag->boundary.reset();
                ag->state = DT_CROWDAGENT_STATE_INVALID;
                continue;
            }
            ag->corridor.fixPathStart(agentRef, agentPos);
            ag->boundary.reset();
            dtVcopy(ag->npos, agentPos);
            x_[static_cast<size_t>(k)] = agentPos[0];
            y_[static_cast<size_t>(k)] = agentPos[1];
            z_[static_cast<size_t>(k)] = agentPos[2];
            replan = true;
        }
        walkers_[kept++] = k;
        if (!followsPath(*ag)) continue;
        if (meshChanged && ag->targetState != DT_CROWDAGENT_TARGET_FAILED &&
            !q.isValidPolyRef(ag->targetRef, &filter)) {
            float nearest[3];
            dtVcopy(nearest, ag->targetPos);
            ag->targetRef = 0;
            q.findNearestPoly(ag->targetPos, ext, &filter, &ag->targetRef, nearest);
            dtVcopy(ag->targetPos, nearest);
            replan = true;
            if (!ag->targetRef) {
                ag->corridor.reset(agentRef, agentPos);
                ag->partial = false;
                ag->targetState = DT_CROWDAGENT_TARGET_NONE;
                continue;
            }
        }
        if (meshChanged && !ag->corridor.isValid(kCheckLookAhead, &q, &filter)) replan = true;
        if (ag->targetState == DT_CROWDAGENT_TARGET_VALID &&
            ag->targetReplanTime > kTargetReplanDelay &&
            ag->corridor.getPathCount() < kCheckLookAhead &&
            ag->corridor.getLastPoly() != ag->targetRef)
            replan = true;
        if (replan && crowd.requestMoveTarget(slot_[static_cast<size_t>(k)], ag->targetRef,
                                              ag->targetPos))
            ag->targetReplan = true;  // keep walking the old corridor meanwhile
    }
    walkers_.resize(kept);
}

// One walker per step (the one that waited longest) re-plans the near part of its path.
void NavCrowdStep::optimizeTopology(dtNavMeshQuery& q, const dtQueryFilter& filter, float dt) {
    dtCrowdAgent* best = nullptr;
    for (int k : walkers_) {
        dtCrowdAgent* ag = agents_[static_cast<size_t>(k)];
        if (!followsPath(*ag) || !(ag->params.updateFlags & DT_CROWD_OPTIMIZE_TOPO)) continue;
        ag->topologyOptTime += dt;
        if (ag->topologyOptTime >= kTopologyEvery &&
            (!best || ag->topologyOptTime > best->topologyOptTime))
            best = ag;
    }
    if (best) {
        best->corridor.optimizePathTopology(&q, &filter);
        best->topologyOptTime = 0;
    }
}

void NavCrowdStep::buildGrid() {
    const size_t n = agents_.size();
    float minX = std::numeric_limits<float>::max(), minZ = minX;
    float maxX = -minX, maxZ = -minX;
    float range = 0.1f;
    for (size_t k = 0; k < n; ++k) {
        minX = std::min(minX, x_[k]);
        maxX = std::max(maxX, x_[k]);
        minZ = std::min(minZ, z_[k]);
        maxZ = std::max(maxZ, z_[k]);
    }
    for (int k : walkers_)
        range = std::max(range, agents_[static_cast<size_t>(k)]->params.collisionQueryRange);
    if (n == 0) minX = maxX = minZ = maxZ = 0;
    // Cells half as wide as the largest query range: a query scans at most 5 x 5 of them,
    // 6.25 squared ranges round its circle of 3.14 (3 x 3 cells of a whole range scan 9).
    float cell = range * 0.5f;
    const double limit = static_cast<double>(kCellsPerAgent) * static_cast<double>(n) + 16;
    for (;;) {
        double w = std::floor((maxX - minX) / cell) + 1, h = std::floor((maxZ - minZ) / cell) + 1;
        if (w * h <= limit) {
            gridW_ = static_cast<int>(w);
            gridH_ = static_cast<int>(h);
            break;
        }
        cell *= 2;
    }
    gridMinX_ = minX;
    gridMinZ_ = minZ;
    invCell_ = 1.0f / cell;

    const size_t cells = static_cast<size_t>(gridW_) * static_cast<size_t>(gridH_);
    cellStart_.assign(cells + 1, 0);
    cellOf_.resize(n);
    for (size_t k = 0; k < n; ++k) {
        int cx = std::clamp(static_cast<int>((x_[k] - minX) * invCell_), 0, gridW_ - 1);
        int cz = std::clamp(static_cast<int>((z_[k] - minZ) * invCell_), 0, gridH_ - 1);
        int c = cz * gridW_ + cx;
        cellOf_[k] = c;
        ++cellStart_[static_cast<size_t>(c) + 1];
    }
    for (size_t c = 0; c < cells; ++c) cellStart_[c + 1] += cellStart_[c];
    sorted_.resize(n);
    sx_.resize(n);
    sy_.resize(n);
    sz_.resize(n);
    sHalfHeight_.resize(n);
    cursor_.assign(cellStart_.begin(), cellStart_.end() - 1);
    for (size_t k = 0; k < n; ++k)
        sorted_[static_cast<size_t>(cursor_[static_cast<size_t>(cellOf_[k])]++)] =
            static_cast<int>(k);
    for (size_t j = 0; j < n; ++j) {
        size_t k = static_cast<size_t>(sorted_[j]);
        sx_[j] = x_[k];
        sy_[j] = y_[k];
        sz_[j] = z_[k];
        sHalfHeight_[j] = height_[k] * 0.5f;
    }
}

void NavCrowdStep::findNeighbours(int k) {
    const size_t kk = static_cast<size_t>(k);
    dtCrowdAgent& ag = *agents_[kk];
    const float range = ag.params.collisionQueryRange;
    const float px = x_[kk], py = y_[kk], pz = z_[kk];
    const float halfH = height_[kk] * 0.5f;
    int x0 = std::max(static_cast<int>((px - range - gridMinX_) * invCell_), 0);
    int x1 = std::min(static_cast<int>((px + range - gridMinX_) * invCell_), gridW_ - 1);
    int z0 = std::max(static_cast<int>((pz - range - gridMinZ_) * invCell_), 0);
    int z1 = std::min(static_cast<int>((pz + range - gridMinZ_) * invCell_), gridH_ - 1);
    int* best = &nei_[kk * kNeighbours];
    float bestD[kNeighbours];
    int nb = 0;
    const float range2 = range * range;
    for (int cz = z0; cz <= z1; ++cz) {
        const int row = cz * gridW_;
        const int from = cellStart_[static_cast<size_t>(row + x0)];
        const int to = cellStart_[static_cast<size_t>(row + x1) + 1];
        for (int j = from; j < to; ++j) {
            const size_t jj = static_cast<size_t>(j);
            const float dx = px - sx_[jj], dz = pz - sz_[jj];
            const float d2 = dx * dx + dz * dz;
            if (d2 > range2) continue;
            if (nb == kNeighbours && d2 >= bestD[nb - 1]) continue;
            if (std::fabs(py - sy_[jj]) >= halfH + sHalfHeight_[jj]) continue;
            const int other = sorted_[jj];
            if (other == k) continue;
            // Insert, nearest first.
            int at = nb < kNeighbours ? nb++ : nb - 1;
            while (at > 0 && bestD[at - 1] > d2) {
                bestD[at] = bestD[at - 1];
                best[at] = best[at - 1];
                --at;
            }
            bestD[at] = d2;
            best[at] = other;
        }
    }
    neiCount_[kk] = static_cast<unsigned char>(nb);
    ag.nneis = nb;
    for (int i = 0; i < nb; ++i) {
        ag.neis[i].idx = slot_[static_cast<size_t>(best[i])];
        ag.neis[i].dist = bestD[i];
    }
}

void NavCrowdStep::run(dtCrowd& crowd, dtNavMeshQuery& q, const dtQueryFilter& filter,
                       const int* indices, int count, float dt, bool meshChanged) {
    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    const auto t0 = Clock::now();
    ++steps_;
    gather(crowd, indices, count);
    checkPaths(crowd, q, filter, dt, meshChanged);

    // The library plans the paths (its queue and their hand-over to the corridors); every agent
    // sits out the rest of its update. With no plan asked for or under way it has nothing to do.
    // The agents that do not plan leave the crowd's active list meanwhile: its update would
    // only put them in its neighbour grid and pass over them in every loop.
    resting_.clear();
    for (size_t k = 0; k < agents_.size(); ++k) {
        dtCrowdAgent* ag = agents_[k];
        if (ag->targetState != DT_CROWDAGENT_TARGET_REQUESTING &&
            ag->targetState != DT_CROWDAGENT_TARGET_WAITING_FOR_QUEUE &&
            ag->targetState != DT_CROWDAGENT_TARGET_WAITING_FOR_PATH)
            resting_.push_back(static_cast<int>(k));
    }
    if (resting_.size() < agents_.size()) {
        for (int k : resting_) agents_[static_cast<size_t>(k)]->active = false;
        for (int k : walkers_) agents_[static_cast<size_t>(k)]->state = DT_CROWDAGENT_STATE_OFFMESH;
        crowd.update(dt, nullptr);
        for (int k : walkers_) agents_[static_cast<size_t>(k)]->state = DT_CROWDAGENT_STATE_WALKING;
        for (int k : resting_) agents_[static_cast<size_t>(k)]->active = true;
    }
    optimizeTopology(q, filter, dt);
    const auto t1 = Clock::now();

    // Neighbours: the walls near each walker and the nearest agents in its range.
    const size_t n = agents_.size();
    buildGrid();
    nei_.resize(n * kNeighbours);
    neiCount_.assign(n, 0);
    for (int k : walkers_) {
        dtCrowdAgent* ag = agents_[static_cast<size_t>(k)];
        const float updateThr = ag->params.collisionQueryRange * 0.25f;
        if (dtVdist2DSqr(ag->npos, ag->boundary.getCenter()) > updateThr * updateThr ||
            (meshChanged && !ag->boundary.isValid(&q, &filter)))
            ag->boundary.update(ag->corridor.getFirstPoly(), ag->npos,
                                ag->params.collisionQueryRange, &q, &filter);
        findNeighbours(k);
    }
    const auto t2 = Clock::now();

    // Steering: corners ahead, shortcuts, the wanted velocity, the push away from neighbours.
    for (int k : walkers_) {
        const size_t kk = static_cast<size_t>(k);
        dtCrowdAgent* ag = agents_[kk];
        if (followsPath(*ag)) {
            ag->ncorners = ag->corridor.findCorners(ag->cornerVerts, ag->cornerFlags,
                                                    ag->cornerPolys, DT_CROWDAGENT_MAX_CORNERS,
                                                    &q, &filter);
            if ((ag->params.updateFlags & DT_CROWD_OPTIMIZE_VIS) && ag->ncorners > 0) {
                const float* target = &ag->cornerVerts[std::min(1, ag->ncorners - 1) * 3];
                ag->corridor.optimizePathVisibility(target, ag->params.pathOptimizationRange, &q,
                                                    &filter);
            }
        }
        if (ag->targetState == DT_CROWDAGENT_TARGET_NONE) continue;
        float dvel[3] = {0, 0, 0};
        if (ag->targetState == DT_CROWDAGENT_TARGET_VELOCITY) {
            dtVcopy(dvel, ag->targetPos);
            ag->desiredSpeed = dtVlen(ag->targetPos);
        } else {
            steerDirection(*ag, (ag->params.updateFlags & DT_CROWD_ANTICIPATE_TURNS) != 0, dvel);
            // Slow down over the last two radii of the path.
            const float slowDown = ag->params.radius * 2;
            const float scale = distanceToGoal(*ag, slowDown) / slowDown;
            ag->desiredSpeed = ag->params.maxSpeed;
            dtVscale(dvel, dvel, ag->desiredSpeed * scale);
        }
        if (ag->params.updateFlags & DT_CROWD_SEPARATION) {
            const float sepDist = ag->params.collisionQueryRange;
            const float invSep = 1.0f / sepDist;
            const float weight = ag->params.separationWeight;
            float w = 0, dispX = 0, dispZ = 0;
            const int* nb = &nei_[kk * kNeighbours];
            for (int j = 0; j < neiCount_[kk]; ++j) {
                const size_t o = static_cast<size_t>(nb[j]);
                float dx = x_[kk] - x_[o], dz = z_[kk] - z_[o];
                float d2 = dx * dx + dz * dz;
                if (d2 < 0.00001f || d2 > sepDist * sepDist) continue;
                float d = std::sqrt(d2);
                float wt = weight * (1.0f - (d * invSep) * (d * invSep));
                dispX += dx * wt / d;
                dispZ += dz * wt / d;
                w += 1.0f;
            }
            if (w > 0.0001f) {
                dvel[0] += dispX / w;
                dvel[2] += dispZ / w;
                const float speed2 = dvel[0] * dvel[0] + dvel[2] * dvel[2];
                const float desired2 = ag->desiredSpeed * ag->desiredSpeed;
                if (speed2 > desired2) dtVscale(dvel, dvel, desired2 / speed2);
            }
        }
        dtVcopy(ag->dvel, dvel);
        dvx_[kk] = dvel[0];
        dvz_[kk] = dvel[2];
    }
    const auto t3 = Clock::now();

    // Avoidance: the velocity that keeps clear of the neighbours and the walls.
    int blocked = 0;
    for (int k : walkers_) {
        const size_t kk = static_cast<size_t>(k);
        dtCrowdAgent* ag = agents_[kk];
        if (!(ag->params.updateFlags & DT_CROWD_OBSTACLE_AVOIDANCE)) {
            dtVcopy(ag->nvel, ag->dvel);
            continue;
        }
        Circle circles[kNeighbours];
        Segment segments[kMaxSegments];
        int nc = 0, ns = 0;
        const float px = ag->npos[0], py = ag->npos[1], pz = ag->npos[2];
        const int* nb = &nei_[kk * kNeighbours];
        for (int j = 0; j < neiCount_[kk]; ++j) {
            const size_t o = static_cast<size_t>(nb[j]);
            Circle& c = circles[nc++];
            c.px = x_[o] - px;
            c.pz = z_[o] - pz;
            c.rad = radius_[o];
            c.vx = vx_[o];
            c.vz = vz_[o];
            // Which side to pass on, from the direction to it (its height counts, as it
            // always has) and how their wanted velocities differ.
            const float dy = y_[o] - py;
            const float len = std::sqrt(c.px * c.px + dy * dy + c.pz * c.pz);
            c.dpx = len > 0 ? c.px / len : 0;
            c.dpz = len > 0 ? c.pz / len : 0;
            const float dvx = dvx_[o] - ag->dvel[0], dvz = dvz_[o] - ag->dvel[2];
            if (dvx * c.dpz - c.dpx * dvz < 0.01f) {
                c.npx = -c.dpz;
                c.npz = c.dpx;
            } else {
                c.npx = c.dpz;
                c.npz = -c.dpx;
            }
        }
        for (int j = 0; j < ag->boundary.getSegmentCount() && ns < kMaxSegments; ++j) {
            const float* sg = ag->boundary.getSegment(j);
            if (dtTriArea2D(ag->npos, sg, sg + 3) < 0.0f) continue;  // behind the wall
            Segment& g = segments[ns++];
            g.px = sg[0] - px;
            g.pz = sg[2] - pz;
            g.qx = sg[3] - px;
            g.qz = sg[5] - pz;
            float t;
            g.touch = dtDistancePtSegSqr2D(ag->npos, sg, sg + 3, t) < 0.01f * 0.01f;
        }
        if (nc == 0 && ns == 0) {
            // Nothing to avoid: the wanted velocity is safe.
            dtVcopy(ag->nvel, ag->dvel);
            continue;
        }
        const float vmax = ag->desiredSpeed;
        const size_t slot = static_cast<size_t>(slot_[kk]);
        if (slot >= blocked_.size()) blocked_.resize(slot + 1, 0);
        if (blocked_[slot]) {
            ++blocked;
            if ((steps_ + slot) % kBlockedResampleEvery != 0) continue;
        }
        Sampler sm{crowd.getObstacleAvoidanceParams(ag->params.obstacleAvoidanceType),
                   ag->params.radius,
                   ag->vel[0],
                   ag->vel[2],
                   ag->dvel[0],
                   ag->dvel[2],
                   vmax > 0 ? 1.0f / vmax : std::numeric_limits<float>::max(),
                   circles,
                   nc,
                   segments,
                   ns};
        sampleVelocity(sm, vmax, ag->nvel);
    }
    const auto t4 = Clock::now();

    // Integrate: the velocity follows the chosen one within the agent's acceleration.
    for (int k : walkers_) {
        const size_t kk = static_cast<size_t>(k);
        dtCrowdAgent* ag = agents_[kk];
        const float maxDelta = ag->params.maxAcceleration * dt;
        float dv[3];
        dtVsub(dv, ag->nvel, ag->vel);
        const float ds = dtVlen(dv);
        if (ds > maxDelta) dtVscale(dv, dv, maxDelta / ds);
        dtVadd(ag->vel, ag->vel, dv);
        if (dtVlen(ag->vel) > 0.0001f) {
            x_[kk] += ag->vel[0] * dt;
            y_[kk] += ag->vel[1] * dt;
            z_[kk] += ag->vel[2] * dt;
        } else {
            dtVset(ag->vel, 0, 0, 0);
        }
    }

    // Collisions: walkers that overlap a neighbour move apart, a share of the overlap at a time.
    dispX_.assign(n, 0);
    dispZ_.assign(n, 0);
    for (int iter = 0; iter < kCollisionIterations; ++iter) {
        for (int k : walkers_) {
            const size_t kk = static_cast<size_t>(k);
            const dtCrowdAgent* ag = agents_[kk];
            float dispX = 0, dispZ = 0, w = 0;
            const int* nb = &nei_[kk * kNeighbours];
            for (int j = 0; j < neiCount_[kk]; ++j) {
                const size_t o = static_cast<size_t>(nb[j]);
                float dx = x_[kk] - x_[o], dz = z_[kk] - z_[o];
                const float r = radius_[kk] + radius_[o];
                float d2 = dx * dx + dz * dz;
                if (d2 > r * r) continue;
                float d = std::sqrt(d2);
                float pen;
                if (d < 0.0001f) {
                    // On top of each other: part to either side of the wanted direction.
                    if (slot_[kk] > slot_[o]) {
                        dx = -ag->dvel[2];
                        dz = ag->dvel[0];
                    } else {
                        dx = ag->dvel[2];
                        dz = -ag->dvel[0];
                    }
                    pen = 0.01f;
                } else {
                    pen = (1.0f / d) * ((r - d) * 0.5f) * kCollisionResolve;
                }
                dispX += dx * pen;
                dispZ += dz * pen;
                w += 1.0f;
            }
            if (w > 0.0001f) {
                dispX /= w;
                dispZ /= w;
            }
            dispX_[kk] = dispX;
            dispZ_[kk] = dispZ;
        }
        for (int k : walkers_) {
            const size_t kk = static_cast<size_t>(k);
            x_[kk] += dispX_[kk];
            z_[kk] += dispZ_[kk];
        }
    }

    // Move along the mesh: the corridor keeps the new position on walkable ground.
    for (int k : walkers_) {
        const size_t kk = static_cast<size_t>(k);
        dtCrowdAgent* ag = agents_[kk];
        const float want[3] = {x_[kk], y_[kk], z_[kk]};
        ag->corridor.movePosition(want, &q, &filter);
        dtVcopy(ag->npos, ag->corridor.getPos());
        const size_t slot = static_cast<size_t>(slot_[kk]);
        if (slot >= blocked_.size()) blocked_.resize(slot + 1, 0);
        const float mx = ag->npos[0] - x0_[kk], mz = ag->npos[2] - z0_[kk];
        const float least = kBlockedShare * ag->params.maxSpeed * dt;
        blocked_[slot] = mx * mx + mz * mz < least * least;
        if (!followsPath(*ag)) {
            ag->corridor.reset(ag->corridor.getFirstPoly(), ag->npos);
            ag->partial = false;
        }
    }
    const auto t5 = Clock::now();
    times_ = {ms(t0, t1), ms(t1, t2), ms(t2, t3), ms(t3, t4), ms(t4, t5), blocked};
}

}  // namespace kelm

#include "platform/nav/nav_system.h"

#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMesh.h>
#include <DetourNavMeshQuery.h>
#include <DetourTileCache.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <limits>

#include "nav_crowd_step.h"
#include "nav_mesh_builder.h"
#include "platform/app/log.h"
#include "platform/nav/nav_mesh_surface.h"
#include "platform/nav/nav_obstacle.h"

namespace kelm {

namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
// The crowd's agent indices are 16-bit in places (the neighbour grid).
constexpr int kMaxCrowd = 65535;
constexpr double kNever = -1e9;
// An object further than this from where its agent last put it was moved by code.
constexpr float kMovedEpsSq = 1e-6f;
// A local retarget that lands within this of the wanted point needs no re-plan.
constexpr float kRetargetTolerance = 0.05f;
// Arrival hysteresis, kept inside the stopping distance: an agent comes to rest this much short
// of it and counts as arrived until its path grows past the stopping distance itself, so an
// arrived agent is always within reach of what it walked to and does not flicker at the edge.
constexpr float kArriveSlack = 0.05f;

float dist2D(const float* a, const float* b) {
    float dx = a[0] - b[0], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dz * dz);
}
Vec3 toVec(const float* p) {
    return {p[0], p[1], p[2]};
}
void toArr(Vec3 v, float* out) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}
std::string fmt(Vec3 p) {
    char buf[96];
    std::snprintf(buf, sizeof buf, "(%.2f, %.2f, %.2f)", p.x, p.y, p.z);
    return buf;
}
std::string who(const Component* c) {
    return c->owner() ? "'" + log::printable(c->owner()->path(), 80) + "'" : "(detached)";
}
bool nearlyEqual(Vec3 a, Vec3 b, float eps) {
    return distanceSq(a, b) <= eps * eps;
}
bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
float finiteOr(float v, float fallback) {
    return std::isfinite(v) ? v : fallback;
}
// Content coordinates beyond this are broken, not a big world.
constexpr float kWorldLimit = 1e6f;
bool sane(Vec3 v) {
    return finite(v) && std::fabs(v.x) < kWorldLimit && std::fabs(v.y) < kWorldLimit &&
           std::fabs(v.z) < kWorldLimit;
}

// One box of a component, in world space.
struct WorldBox {
    Vec3 corners[8];  // bit 0 = +x, bit 1 = +y, bit 2 = +z of the local box
    Vec3 center;
    Vec3 axisX, axisY, axisZ;  // world vectors from the centre to the +x, +y, +z faces
};
WorldBox worldBox(const SceneObject& o, Vec3 center, Vec3 size) {
    WorldBox b;
    Mat4 m = o.localToWorldMatrix();
    Vec3 h{std::fabs(size.x) * 0.5f, std::fabs(size.y) * 0.5f, std::fabs(size.z) * 0.5f};
    for (int i = 0; i < 8; ++i) {
        Vec3 l{center.x + ((i & 1) ? h.x : -h.x), center.y + ((i & 2) ? h.y : -h.y),
               center.z + ((i & 4) ? h.z : -h.z)};
        b.corners[i] = m.transformPoint(l);
    }
    b.center = m.transformPoint(center);
    b.axisX = (b.corners[1] - b.corners[0]) * 0.5f;
    b.axisY = (b.corners[2] - b.corners[0]) * 0.5f;
    b.axisZ = (b.corners[4] - b.corners[0]) * 0.5f;
    return b;
}

// The shape an obstacle cuts: a box standing upright, turned about y by `yaw` (radians), grown by
// the agent radius sideways and reaching an agent height below its bottom (a walker cannot pass
// under it either).
struct Cut {
    Vec3 center;
    Vec3 half;
    float yaw = 0;
    bool oriented = false;
};
Cut obstacleCut(const NavObstacle& ob, float agentRadius, float agentHeight) {
    WorldBox b = worldBox(ob.gameObject(), ob.center, ob.size);
    float ymin = kInf, ymax = -kInf;
    for (auto& c : b.corners) {
        ymin = std::min(ymin, c.y);
        ymax = std::max(ymax, c.y);
    }
    ymin -= agentHeight;
    Cut cut;
    Vec3 up = b.axisY.normalized();
    bool upright = b.axisY.lengthSq() < 1e-12f ? true : up.y > 0.9999f;
    if (upright) {
        float hx = Vec3{b.axisX.x, 0, b.axisX.z}.length();
        float hz = Vec3{b.axisZ.x, 0, b.axisZ.z}.length();
        cut.oriented = true;
        // The box's +x axis in world xz is (cos yaw, -sin yaw), the tile cache's convention.
        if (hx > 1e-6f)
            cut.yaw = std::atan2(-b.axisX.z, b.axisX.x);
        else if (hz > 1e-6f)
            cut.yaw = std::atan2(b.axisZ.x, b.axisZ.z);  // +z is (sin yaw, cos yaw)
        cut.half = {hx + agentRadius, 0, hz + agentRadius};
    } else {
        float xmin = kInf, xmax = -kInf, zmin = kInf, zmax = -kInf;
        for (auto& c : b.corners) {
            xmin = std::min(xmin, c.x);
            xmax = std::max(xmax, c.x);
            zmin = std::min(zmin, c.z);
            zmax = std::max(zmax, c.z);
        }
        cut.center = {(xmin + xmax) * 0.5f, 0, (zmin + zmax) * 0.5f};
        cut.half = {(xmax - xmin) * 0.5f + agentRadius, 0, (zmax - zmin) * 0.5f + agentRadius};
    }
    if (upright) cut.center = {b.center.x, 0, b.center.z};
    cut.center.y = (ymin + ymax) * 0.5f;
    cut.half.y = (ymax - ymin) * 0.5f;
    return cut;
}

// The passes over the agents visit, for each, a component, an object and a crowd slot scattered
// in memory: they ask for them this many agents ahead, straight from arrays in the pass's order
// (no load through a pointer that may itself miss), so that the misses overlap.
constexpr size_t kPrefetchAhead = 16;
// Of the component the passes read the designer fields and the link to the runtime, its first
// 96 bytes or so; the runtime itself lives in the system's array.
void prefetchAgent(const NavAgent* a) {
    const char* p = reinterpret_cast<const char*>(a);
    __builtin_prefetch(p, 1);
    __builtin_prefetch(p + 95, 1);
}
// A path's first and last polygons (its own allocation).
void prefetchPath(const dtPathCorridor& c) {
    const int n = c.getPathCount();
    if (n <= 0) return;
    __builtin_prefetch(c.getPath());
    __builtin_prefetch(c.getPath() + n - 1);
}
// The crowd slot's lines the passes read: state and corridor, position and velocities,
// parameters, corners, target.
void prefetchCrowdAgent(const dtCrowdAgent* ag) {
    __builtin_prefetch(ag, 1);
    __builtin_prefetch(ag->npos, 1);
    __builtin_prefetch(&ag->params, 1);
    __builtin_prefetch(ag->cornerVerts + 6, 1);
    __builtin_prefetch(&ag->targetState, 1);
}

}  // namespace

struct NavSystem::Impl {
    NavTiledMesh mesh;
    dtNavMeshQuery* query = nullptr;  // ours, for lookups and local retargets
    dtCrowd* crowd = nullptr;
    dtQueryFilter filter;
    std::vector<NavAgent*> agents;
    std::vector<NavAgent::Runtime> runtimes;  // in step with `agents`
    std::vector<NavObstacle*> obstacles;
    std::vector<dtObstacleRef> removals;  // waiting for room in the tile cache's queue
    double clock = 0;                     // simulated seconds, drives re-plan pacing
    size_t stepCount = 0;
    bool pendingChange = false;  // obstacle work handed to the tile cache, not yet built
    int crowdCapacity = 0;
    float crowdMaxRadius = 0;
    bool inStep = false;     // inside stepCrowd: the crowd must not be replaced
    // Steps left in which no agent sits out the crowd's update: after the mesh changed, every
    // agent needs one update that checks its path against the new tiles.
    int noParkSteps = 0;
    struct Stepped {
        SceneObject* object;
        int crowdIndex;
        int listIndex;    // its runtime
        float turnSpeed;  // angularSpeed, 0 when it does not turn: the write-back leaves the
                          // component alone (no code runs between the passes to change it)
    };
    std::vector<Stepped> stepped;  // this step's agents in the crowd
    std::vector<int> steppedSlots;  // ... their crowd slots, for the crowd's step
    NavCrowdStep step;
    bool warnedFull = false;  // the crowd is at its largest and an agent was left out

    ~Impl() { release(); }
    void release() {
        if (crowd) dtFreeCrowd(crowd);
        if (query) dtFreeNavMeshQuery(query);
        crowd = nullptr;
        query = nullptr;
    }
    dtNavMesh* nav() const { return mesh.navMesh(); }
    dtTileCache* cache() const { return mesh.tileCache(); }

    // Mesh space lies heightBias() above world space.
    Vec3 toNav(Vec3 w) const { return {w.x, w.y + mesh.heightBias(), w.z}; }
    Vec3 toWorld(Vec3 n) const { return {n.x, n.y - mesh.heightBias(), n.z}; }

    // The mesh point (mesh space) nearest to the world point p, in a box of the given half extents.
    bool nearest(Vec3 p, Vec3 ext, dtPolyRef& ref, Vec3& out) const {
        ref = 0;
        if (!query) return false;
        float pos[3], e[3], r[3];
        toArr(toNav(p), pos);
        toArr(ext, e);
        if (dtStatusFailed(query->findNearestPoly(pos, e, &filter, &ref, r)) || !ref) return false;
        out = toVec(r);
        return true;
    }
};

NavSystem::NavSystem() : impl_(std::make_unique<Impl>()) {
    impl_->filter.setIncludeFlags(kNavPolyWalk);
    impl_->filter.setExcludeFlags(0);
}

NavSystem::~NavSystem() {
    // Components may outlive the system only in a world's teardown, where they are freed without
    // callbacks; cut their links so nothing points back here.
    for (NavAgent* a : impl_->agents) {
        a->rt_.v = {};
        a->link_.v = {};
    }
    for (NavObstacle* o : impl_->obstacles) o->rt_.v = {};
}

// ---------------------------------------------------------------- settings

// Settings from code or a settings file: a value that is not a number falls back to the default,
// out-of-range ones are clamped where they are used.
void NavSystem::setBuildSettings(const NavBuildSettings& s) {
    const NavBuildSettings d;
    build_ = s;
    for (auto [v, def] : {std::pair{&build_.cellSize, d.cellSize},
                          {&build_.cellHeight, d.cellHeight},
                          {&build_.agentRadius, d.agentRadius},
                          {&build_.agentHeight, d.agentHeight},
                          {&build_.agentMaxClimb, d.agentMaxClimb},
                          {&build_.agentMaxSlope, d.agentMaxSlope},
                          {&build_.edgeMaxError, d.edgeMaxError}})
        if (!std::isfinite(*v)) *v = def;
    build_.agentRadius = clamp(build_.agentRadius, 0.0f, 10.0f);
    build_.agentHeight = clamp(build_.agentHeight, 0.1f, 100.0f);
    build_.agentMaxClimb = clamp(build_.agentMaxClimb, 0.0f, 100.0f);
}

namespace {
void configureAvoidance(dtCrowd* crowd, const NavCrowdSettings& cs) {
    // Presets from coarse to fine; slot i serves AvoidanceQuality i + 1.
    static const unsigned char kShape[4][3] = {{5, 2, 1}, {5, 2, 2}, {7, 2, 3}, {7, 3, 3}};
    for (int i = 0; i < 4; ++i) {
        // Slot 0 keeps the library's weights; only the sampling shape differs between slots.
        dtObstacleAvoidanceParams p = *crowd->getObstacleAvoidanceParams(0);
        p.velBias = 0.5f;
        p.adaptiveDivs = kShape[i][0];
        p.adaptiveRings = kShape[i][1];
        p.adaptiveDepth = kShape[i][2];
        if (cs.sampleDirections > 0)
            p.adaptiveDivs = static_cast<unsigned char>(std::clamp(cs.sampleDirections, 3, 32));
        if (cs.sampleRings > 0)
            p.adaptiveRings = static_cast<unsigned char>(std::clamp(cs.sampleRings, 1, 4));
        if (cs.sampleDepth > 0)
            p.adaptiveDepth = static_cast<unsigned char>(std::clamp(cs.sampleDepth, 1, 5));
        crowd->setObstacleAvoidanceParams(i, &p);
    }
}

unsigned char crowdFlags(const NavCrowdSettings& cs) {
    unsigned char flags = 0;
    if (cs.anticipateTurns) flags |= DT_CROWD_ANTICIPATE_TURNS;
    if (cs.avoidance != AvoidanceQuality::None) flags |= DT_CROWD_OBSTACLE_AVOIDANCE;
    if (cs.separationWeight > 0) flags |= DT_CROWD_SEPARATION;
    if (cs.optimizeVisibility) flags |= DT_CROWD_OPTIMIZE_VIS;
    if (cs.optimizeTopology) flags |= DT_CROWD_OPTIMIZE_TOPO;
    return flags;
}

dtCrowdAgentParams agentParams(const NavAgent& a, const NavCrowdSettings& cs, float maxRadius) {
    dtCrowdAgentParams p{};
    p.radius = clamp(finiteOr(a.radius, NavAgent::kDefaultRadius), NavAgent::kMinRadius,
                     std::max(maxRadius, NavAgent::kMinRadius));
    p.height = std::max(finiteOr(a.height, NavAgent::kDefaultHeight), NavAgent::kMinHeight);
    p.maxAcceleration = std::max(finiteOr(a.acceleration, NavAgent::kDefaultAcceleration),
                                 NavAgent::kMinAcceleration);
    p.maxSpeed = std::max(finiteOr(a.speed, 0.0f), 0.0f);
    p.collisionQueryRange = p.radius * std::max(cs.collisionQueryRange, 1.0f);
    p.pathOptimizationRange = p.radius * std::max(cs.pathOptimizationRange, 0.1f);
    p.separationWeight = std::max(cs.separationWeight, 0.0f);
    p.updateFlags = crowdFlags(cs);
    int q = static_cast<int>(cs.avoidance);
    p.obstacleAvoidanceType = static_cast<unsigned char>(std::clamp(q - 1, 0, 3));
    p.queryFilterType = 0;
    p.userData = const_cast<NavAgent*>(&a);
    return p;
}
}  // namespace

void NavSystem::setCrowdSettings(const NavCrowdSettings& s) {
    const NavCrowdSettings d;
    crowd_ = s;
    for (auto [v, def] : {std::pair{&crowd_.maxAgentRadius, d.maxAgentRadius},
                          {&crowd_.collisionQueryRange, d.collisionQueryRange},
                          {&crowd_.pathOptimizationRange, d.pathOptimizationRange},
                          {&crowd_.separationWeight, d.separationWeight},
                          {&crowd_.placementSearchRadius, d.placementSearchRadius},
                          {&crowd_.destinationSearchRadius, d.destinationSearchRadius},
                          {&crowd_.maxStepTime, d.maxStepTime},
                          {&crowd_.replanInterval, d.replanInterval}})
        if (!std::isfinite(*v)) *v = def;
    crowd_.avoidance =
        static_cast<AvoidanceQuality>(std::clamp(static_cast<int>(s.avoidance), 0, 4));
    if (!impl_->crowd) return;
    configureAvoidance(impl_->crowd, crowd_);
    for (NavAgent::Runtime& rt : impl_->runtimes) rt.appliedRadius = -1;  // re-send parameters
}

void NavSystem::setAvoidanceQuality(AvoidanceQuality q) {
    NavCrowdSettings s = crowd_;
    s.avoidance = q;
    setCrowdSettings(s);
}

// ---------------------------------------------------------------- building

bool NavSystem::build() {
    return build(World::current());
}

bool NavSystem::build(World& w) {
    auto t0 = std::chrono::steady_clock::now();
    clear();
    report_ = {};
    surfacesAppeared_ = false;

    NavGeometry geom;
    std::vector<NavMeshSurface*> surfaces;
    w.findObjectsOfExactType(surfaces);
    for (NavMeshSurface* s : surfaces) {
        if (!s->enabled()) continue;
        WorldBox b = worldBox(s->gameObject(), s->center, s->size);
        if (!std::all_of(std::begin(b.corners), std::end(b.corners), sane)) {
            log::warn("navigation: surface " + who(s) +
                      " has a broken size or transform; left out");
            continue;
        }
        geom.addBox(b.corners);
        ++report_.surfaces;
    }
    for (NavObstacle* o : impl_->obstacles) {
        if (!o->isStatic) {
            ++report_.dynamicObstacles;
            continue;
        }
        Cut c = obstacleCut(*o, 0.0f, build_.agentHeight);  // erosion adds the radius
        if (!sane(c.center) || !sane(c.half)) {
            log::warn("navigation: obstacle " + who(o) +
                      " has a broken size or transform; left out");
            continue;
        }
        NavGeometry::Cut gc;
        Vec3 ax{std::cos(c.yaw) * c.half.x, 0, -std::sin(c.yaw) * c.half.x};
        Vec3 az{std::sin(c.yaw) * c.half.z, 0, std::cos(c.yaw) * c.half.z};
        gc.corners[0] = c.center - ax - az;
        gc.corners[1] = c.center + ax - az;
        gc.corners[2] = c.center + ax + az;
        gc.corners[3] = c.center - ax + az;
        gc.ymin = c.center.y - c.half.y;
        gc.ymax = c.center.y + c.half.y;
        geom.cuts.push_back(gc);
        o->rt_.v.baked = true;
        ++report_.staticObstacles;
    }
    if (geom.empty()) {
        // A scene without walkable ground (menus) simply has no mesh.
        report_.error = "no walkable surface in the scene";
        for (NavObstacle* o : impl_->obstacles) o->rt_.v.baked = false;
        return false;
    }
    if (!impl_->mesh.build(geom, build_, report_)) {
        log::error("navigation: " + report_.error);
        for (NavObstacle* o : impl_->obstacles) o->rt_.v.baked = false;
        return false;
    }

    impl_->query = dtAllocNavMeshQuery();
    if (!impl_->query || dtStatusFailed(impl_->query->init(impl_->nav(), 4096))) {
        report_.ok = false;
        report_.error = "could not set up navigation queries";
        log::error("navigation: " + report_.error);
        clear();
        return false;
    }
    impl_->crowdMaxRadius = std::max(crowd_.maxAgentRadius, 0.05f);
    impl_->warnedFull = false;
    // Room for the scene's agents from the start, so a big scene does not grow in steps.
    int wanted = std::clamp(crowd_.maxAgents, 1, kMaxCrowd);
    if (crowd_.growCrowd)
        wanted = std::max(wanted, std::min(static_cast<int>(impl_->agents.size()), kMaxCrowd));
    impl_->crowd = makeCrowd(wanted);
    if (!impl_->crowd) {
        report_.ok = false;
        report_.error = "could not set up the crowd for " + std::to_string(wanted) + " agents";
        log::error("navigation: " + report_.error);
        clear();
        return false;
    }
    impl_->crowdCapacity = wanted;

    // Cut in the dynamic obstacles, feeding the tile cache as fast as its queue allows.
    // Ones that cannot go in (broken numbers, over the limit) stay pending for later frames.
    for (NavObstacle* o : impl_->obstacles) o->rt_.v.pending = !o->isStatic;
    for (bool progress = true; progress;) {
        progress = false;
        for (NavObstacle* o : impl_->obstacles)
            if (o->rt_.v.pending) {
                addObstacle(o, true);
                progress = progress || !o->rt_.v.pending;
            }
        flushObstacles();
    }
    impl_->pendingChange = false;

    for (NavAgent* a : impl_->agents) {
        runtimeOf(a).joinPending = true;
        ensureJoined(a);
    }
    report_.milliseconds =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    return true;
}

dtCrowd* NavSystem::makeCrowd(int capacity) {
    dtCrowd* c = dtAllocCrowd();
    if (!c || !c->init(capacity, impl_->crowdMaxRadius, impl_->nav())) {
        if (c) dtFreeCrowd(c);
        return nullptr;
    }
    configureAvoidance(c, crowd_);
    *c->getEditableFilter(0) = impl_->filter;
    return c;
}

bool NavSystem::growCrowd(int atLeast) {
    Impl& m = *impl_;
    if (!m.crowd || m.inStep || !crowd_.growCrowd || m.crowdCapacity >= kMaxCrowd) return false;
    int cap = m.crowdCapacity;
    while (cap < atLeast && cap < kMaxCrowd) cap = std::min(cap * 2, kMaxCrowd);
    if (cap <= m.crowdCapacity) return false;
    dtCrowd* fresh = makeCrowd(cap);
    if (!fresh) {
        log::error("navigation: could not grow the crowd to " + std::to_string(cap) + " agents");
        return false;
    }
    log::info("navigation: the crowd grows from " + std::to_string(m.crowdCapacity) + " to " +
              std::to_string(cap) + " agents");
    dtFreeCrowd(m.crowd);
    m.crowd = fresh;
    m.crowdCapacity = cap;
    // Everyone joins the new crowd where it stands and plans its path again.
    for (NavAgent* a : m.agents) {
        auto& rt = runtimeOf(a);
        if (rt.crowdIndex < 0) continue;
        rt.crowdIndex = -1;
        rt.joinPending = true;
    }
    for (NavAgent* a : m.agents) ensureJoined(a);
    return true;
}

bool NavSystem::hasNavMesh() const {
    return impl_->crowd != nullptr;
}

void NavSystem::clear() {
    impl_->release();
    impl_->mesh.release();
    impl_->pendingChange = false;
    impl_->removals.clear();
    for (NavAgent* a : impl_->agents) {
        auto& rt = runtimeOf(a);
        rt.crowdIndex = -1;
        rt.joinPending = true;
        rt.holding = false;
        rt.pathKnown = false;
        rt.destinationDirty = rt.destinationSet;
    }
    for (NavObstacle* o : impl_->obstacles) {
        o->rt_.v.refs.clear();
        o->rt_.v.pending = false;
        o->rt_.v.baked = false;
    }
}

void NavSystem::onSceneLoaded(World& w, const std::string&) {
    build(w);
}
void NavSystem::onSceneUnloading(World&) {
    clear();
}

// ---------------------------------------------------------------- obstacles

void NavSystem::addObstacle(NavObstacle* o, bool cutNow) {
    auto& rt = o->rt_.v;
    if (rt.listIndex < 0) {
        rt.system = this;
        rt.listIndex = static_cast<int>(impl_->obstacles.size());
        impl_->obstacles.push_back(o);
    }
    if (o->isStatic || !impl_->cache()) {
        rt.pending = false;
        return;
    }
    rt.pending = true;
    if (!rt.refs.empty()) return;
    // Cut on the next advance, once the code that enabled it has set its size.
    if (!cutNow) return;
    Cut c = obstacleCut(*o, build_.agentRadius, build_.agentHeight);
    if (!sane(c.center) || !sane(c.half) || !std::isfinite(c.yaw)) {
        if (!rt.warnedShape)
            log::warn("navigation: obstacle " + who(o) +
                      " has a broken size or transform; not cut in");
        rt.warnedShape = true;
        return;  // stays pending: cut in once its values make sense
    }
    rt.warnedShape = false;
    // The tile cache follows an obstacle into at most 8 tiles; cut long walls in tile-sized pieces.
    const float tileW =
        impl_->mesh.cellSize() * static_cast<float>(impl_->cache()->getParams()->width);
    int nx = std::clamp(static_cast<int>(std::ceil(2 * c.half.x / tileW)), 1, 64);
    int nz = std::clamp(static_cast<int>(std::ceil(2 * c.half.z / tileW)), 1, 64);
    Vec3 ax{std::cos(c.yaw), 0, -std::sin(c.yaw)};
    Vec3 az{std::sin(c.yaw), 0, std::cos(c.yaw)};
    Vec3 ph{c.half.x / nx, c.half.y, c.half.z / nz};
    std::vector<dtObstacleRef> refs;
    for (int ix = 0; ix < nx; ++ix) {
        for (int iz = 0; iz < nz; ++iz) {
            Vec3 pc = c.center + ax * (-c.half.x + (2 * ix + 1) * ph.x) +
                      az * (-c.half.z + (2 * iz + 1) * ph.z);
            float centre[3], half[3];
            toArr(pc, centre);
            toArr(ph, half);
            dtObstacleRef ref = 0;
            dtStatus st;
            if (c.oriented) {
                st = impl_->cache()->addBoxObstacle(centre, half, c.yaw, &ref);
            } else {
                float bmin[3] = {centre[0] - half[0], centre[1] - half[1], centre[2] - half[2]};
                float bmax[3] = {centre[0] + half[0], centre[1] + half[1], centre[2] + half[2]};
                st = impl_->cache()->addBoxObstacle(bmin, bmax, &ref);
            }
            if (dtStatusFailed(st)) {
                // Undo the pieces already queued; try again next frame (or give up when full).
                for (dtObstacleRef r : refs) impl_->removals.push_back(r);
                // Full: it waits (and cuts in once another obstacle goes).
                if (dtStatusDetail(st, DT_OUT_OF_MEMORY) && !rt.warnedLimit) {
                    log::warn("navigation: obstacle " + who(o) + " waits, the obstacle limit (" +
                              std::to_string(impl_->cache()->getParams()->maxObstacles) +
                              ") is reached");
                    rt.warnedLimit = true;
                }
                return;
            }
            refs.push_back(ref);
        }
    }
    rt.refs.assign(refs.begin(), refs.end());
    impl_->pendingChange = true;
    rt.shape[0] = c.center;
    rt.shape[1] = c.half;
    rt.shape[2] = {c.yaw, c.oriented ? 1.0f : 0.0f, 0};
    rt.pending = false;
    rt.warnedLimit = false;
}

void NavSystem::removeObstacle(NavObstacle* o) {
    auto& rt = o->rt_.v;
    for (uint32_t r : rt.refs) impl_->removals.push_back(r);
    rt.refs.clear();
    rt.pending = false;
    rt.baked = false;
    if (rt.listIndex >= 0) {
        auto& list = impl_->obstacles;
        NavObstacle* last = list.back();
        list[rt.listIndex] = last;
        last->rt_.v.listIndex = rt.listIndex;
        list.pop_back();
    }
    rt.listIndex = -1;
    rt.system = nullptr;
    // Hand the removals over at once when there is room, so a wall that falls opens this frame.
    if (impl_->cache())
        handOverRemovals();
    else
        impl_->removals.clear();
}

void NavSystem::handOverRemovals() {
    auto& rem = impl_->removals;
    size_t k = 0;
    for (; k < rem.size(); ++k) {
        dtStatus st = impl_->cache()->removeObstacle(rem[k]);
        if (dtStatusFailed(st) && dtStatusDetail(st, DT_BUFFER_TOO_SMALL)) break;
        impl_->pendingChange = true;
    }
    rem.erase(rem.begin(), rem.begin() + static_cast<long>(k));
}

void NavSystem::replanPartials() {
    for (NavAgent* a : impl_->agents) {
        auto& rt = runtimeOf(a);
        if (rt.destinationSet && (rt.partial || !rt.pathKnown)) {
            rt.destinationDirty = true;
            rt.lastFullRequest = kNever;
        }
    }
}

void NavSystem::flushObstacles() {
    dtTileCache* tc = impl_->cache();
    if (!tc) return;
    for (int i = 0; i < 100000; ++i) {
        handOverRemovals();
        bool upToDate = false;
        tc->update(0, impl_->nav(), &upToDate);
        if (upToDate && impl_->removals.empty()) break;
    }
    if (impl_->pendingChange) replanPartials();
    impl_->pendingChange = false;
    impl_->noParkSteps = 2;
}

bool NavSystem::obstaclesUpToDate() const {
    if (!impl_->cache()) return true;
    if (!impl_->removals.empty() || impl_->pendingChange) return false;
    for (NavObstacle* o : impl_->obstacles)
        if (o->rt_.v.pending) return false;
    return true;
}

int NavSystem::dynamicObstacleCount() const {
    int n = 0;
    for (NavObstacle* o : impl_->obstacles)
        if (!o->rt_.v.refs.empty()) ++n;
    return n;
}

// ---------------------------------------------------------------- agents

void NavSystem::addAgent(NavAgent* a) {
    auto& link = a->link_.v;
    if (link.listIndex >= 0) return;
    link.system = this;
    link.listIndex = static_cast<int>(impl_->agents.size());
    impl_->agents.push_back(a);
    impl_->runtimes.push_back(a->rt_.v);
    auto& rt = impl_->runtimes.back();
    rt.object = a->owner();
    rt.joinPending = true;
    rt.crowdIndex = -1;
}

void NavSystem::removeAgent(NavAgent* a) {
    auto& link = a->link_.v;
    if (link.listIndex >= 0) {
        // The runtime goes back to the component, which keeps it until it joins again.
        const size_t i = static_cast<size_t>(link.listIndex);
        auto& list = impl_->agents;
        auto& runtimes = impl_->runtimes;
        a->rt_.v = runtimes[i];
        NavAgent* last = list.back();
        list[i] = last;
        runtimes[i] = runtimes.back();
        last->link_.v.listIndex = link.listIndex;
        list.pop_back();
        runtimes.pop_back();
    }
    link = {};
    auto& rt = a->rt_.v;
    if (rt.crowdIndex >= 0 && impl_->crowd) impl_->crowd->removeAgent(rt.crowdIndex);
    rt.crowdIndex = -1;
    rt.object = nullptr;
    rt.joinPending = false;
    rt.holding = false;
    rt.arrived = false;
    rt.pathKnown = false;
    rt.destinationDirty = rt.destinationSet;  // re-planned when it joins again
}

namespace {
// Puts a crowd agent down at `pos` (already on the mesh) with no path.
void resetCrowdAgent(dtCrowdAgent* ag, dtPolyRef ref, Vec3 pos) {
    float p[3];
    toArr(pos, p);
    ag->corridor.reset(ref, p);
    ag->boundary.reset();
    ag->partial = false;
    ag->topologyOptTime = 0;
    ag->targetReplanTime = 0;
    ag->nneis = 0;
    ag->ncorners = 0;
    dtVset(ag->dvel, 0, 0, 0);
    dtVset(ag->nvel, 0, 0, 0);
    dtVset(ag->vel, 0, 0, 0);
    dtVcopy(ag->npos, p);
    ag->desiredSpeed = 0;
    ag->state = DT_CROWDAGENT_STATE_WALKING;
    ag->targetState = DT_CROWDAGENT_TARGET_NONE;
    ag->targetRef = 0;
}
}  // namespace

void NavSystem::ensureJoined(NavAgent* a) {
    auto& rt = runtimeOf(a);
    if (!rt.joinPending || !impl_->crowd || !a->owner()) return;
    rt.joinPending = false;
    SceneObject& obj = a->gameObject();
    Vec3 pos = obj.position();
    const float r = std::max(crowd_.placementSearchRadius, 0.1f);
    dtPolyRef ref = 0;
    Vec3 onMesh;
    if (!impl_->nearest(pos, {r, r, r}, ref, onMesh)) {
        if (!rt.warnedNoMesh)
            log::warn("navigation: agent " + who(a) + " at " + fmt(pos) +
                      " has no navigation mesh within " +
                      std::to_string(static_cast<int>(std::ceil(r))) + " units; it stays put");
        rt.warnedNoMesh = true;
        rt.lastWritten = pos;  // tried again once code moves it
        return;
    }
    rt.warnedNoMesh = false;
    // Standing within the eroded edge band, or a step above the floor, is normal; further is
    // content that put the agent somewhere it cannot walk.
    const Vec3 onGround = impl_->toWorld(onMesh);
    float horiz = Vec3{onGround.x - pos.x, 0, onGround.z - pos.z}.length();
    float vert = std::fabs(onGround.y - pos.y);
    if (horiz > build_.agentRadius + impl_->mesh.cellSize() ||
        vert > build_.agentMaxClimb + 2 * impl_->mesh.cellHeight() + 0.5f)
        log::warn("navigation: agent " + who(a) + " at " + fmt(pos) +
                  " is off the navigation mesh; placed at " + fmt(onGround));
    float p[3];
    toArr(onMesh, p);
    dtCrowdAgentParams params = agentParams(*a, crowd_, impl_->crowdMaxRadius);
    int idx = impl_->crowd->addAgent(p, &params);
    if (idx < 0) {
        rt.joinPending = true;  // growCrowd places every agent, this one included
        if (growCrowd(impl_->crowdCapacity + 1)) return;
        rt.joinPending = false;
    }
    if (idx < 0) {
        if (!impl_->warnedFull)
            log::warn("navigation: agent " + who(a) + " left out, the crowd is full (" +
                      std::to_string(impl_->crowdCapacity) +
                      " agents); agents beyond that stand still (logged once)");
        impl_->warnedFull = true;
        return;
    }
    rt.crowdIndex = idx;
    rt.appliedRadius = params.radius;
    rt.appliedHeight = params.height;
    rt.appliedAccel = params.maxAcceleration;
    dtCrowdAgent* ag = impl_->crowd->getEditableAgent(idx);
    resetCrowdAgent(ag, ref, onMesh);  // exact spot and ref, whatever the crowd's own search found
    if (!nearlyEqual(onGround, pos, 1e-4f)) obj.setPosition(onGround);
    rt.lastWritten = obj.position();
    rt.heldPosition = onMesh;
    rt.holding = a->stopped_;
    rt.arrived = false;
    rt.pathKnown = false;
    if (rt.destinationSet) {
        rt.destinationDirty = true;
        rt.lastFullRequest = kNever;
    }
}

bool NavSystem::warpAgent(NavAgent* a, Vec3 pos) {
    auto& rt = runtimeOf(a);
    SceneObject& obj = a->gameObject();
    if (!nearlyEqual(obj.position(), pos, 1e-6f)) obj.setPosition(pos);
    if (!impl_->crowd) return false;
    if (rt.crowdIndex < 0) {
        rt.joinPending = true;
        ensureJoined(a);
        return rt.crowdIndex >= 0;
    }
    const float r = std::max(crowd_.placementSearchRadius, 0.1f);
    dtPolyRef ref = 0;
    Vec3 onMesh;
    if (!impl_->nearest(pos, {r, r, r}, ref, onMesh)) {
        log::warn("navigation: agent " + who(a) + " was moved to " + fmt(pos) +
                  ", off the navigation mesh; it stays there until moved back");
        rt.warnedNoMesh = true;
        impl_->crowd->removeAgent(rt.crowdIndex);
        rt.crowdIndex = -1;
        rt.holding = false;
        rt.pathKnown = false;
        rt.destinationDirty = rt.destinationSet;
        rt.lastWritten = obj.position();
        return false;
    }
    resetCrowdAgent(impl_->crowd->getEditableAgent(rt.crowdIndex), ref, onMesh);
    const Vec3 onGround = impl_->toWorld(onMesh);
    if (!nearlyEqual(onGround, pos, 1e-4f)) obj.setPosition(onGround);
    rt.lastWritten = obj.position();
    rt.heldPosition = onMesh;
    rt.arrived = false;
    rt.pathKnown = false;
    if (rt.destinationSet) {
        rt.destinationDirty = true;
        rt.lastFullRequest = kNever;
    }
    return true;
}

void NavSystem::resetAgentPath(NavAgent* a) {
    auto& rt = runtimeOf(a);
    if (rt.crowdIndex >= 0 && impl_->crowd) impl_->crowd->resetMoveTarget(rt.crowdIndex);
}

NavAgent::Runtime& NavSystem::runtimeOf(const NavAgent* a) const {
    const int i = a->link_.v.listIndex;
    return i >= 0 ? impl_->runtimes[static_cast<size_t>(i)] : const_cast<NavAgent*>(a)->rt_.v;
}

const dtCrowdAgent* NavSystem::crowdAgentOf(const NavAgent* a) const {
    int idx = runtimeOf(a).crowdIndex;
    if (!impl_->crowd || idx < 0) return nullptr;
    return impl_->crowd->getAgent(idx);
}

int NavSystem::agentCount() const {
    return static_cast<int>(impl_->agents.size());
}
int NavSystem::crowdAgentCount() const {
    int n = 0;
    for (const NavAgent::Runtime& rt : impl_->runtimes)
        if (rt.crowdIndex >= 0) ++n;
    return n;
}

// ---------------------------------------------------------------- queries

bool NavSystem::samplePosition(Vec3 p, float maxDistance, Vec3& out) const {
    dtPolyRef ref;
    Vec3 r;
    float d = std::max(maxDistance, 0.0f);
    if (!impl_->nearest(p, {d, d, d}, ref, r)) return false;
    r = impl_->toWorld(r);
    if (distance(r, p) > d) return false;
    out = r;
    return true;
}

NavPathStatus NavSystem::calculatePath(Vec3 from, Vec3 to, std::vector<Vec3>* corners) const {
    if (corners) corners->clear();
    const float r = std::max(crowd_.destinationSearchRadius, 0.1f);
    dtPolyRef a, b;
    Vec3 pa, pb;
    if (!impl_->nearest(from, {r, r, r}, a, pa) || !impl_->nearest(to, {r, r, r}, b, pb))
        return NavPathStatus::Invalid;
    static constexpr int kMaxPolys = 2048;
    std::vector<dtPolyRef> path(kMaxPolys);
    int n = 0;
    float fa[3], fb[3];
    toArr(pa, fa);
    toArr(pb, fb);
    dtStatus st = impl_->query->findPath(a, b, fa, fb, &impl_->filter, path.data(), &n, kMaxPolys);
    if (dtStatusFailed(st) || n == 0) return NavPathStatus::Invalid;
    bool partial = path[n - 1] != b || dtStatusDetail(st, DT_PARTIAL_RESULT);
    float end[3];
    dtVcopy(end, fb);
    if (path[n - 1] != b) impl_->query->closestPointOnPoly(path[n - 1], fb, end, nullptr);
    if (corners) {
        std::vector<float> pts(kMaxPolys * 3);
        int nc = 0;
        impl_->query->findStraightPath(fa, end, path.data(), n, pts.data(), nullptr, nullptr, &nc,
                                       kMaxPolys);
        for (int i = 0; i < nc; ++i) corners->push_back(impl_->toWorld(toVec(&pts[i * 3])));
    }
    return partial ? NavPathStatus::Partial : NavPathStatus::Complete;
}

// ---------------------------------------------------------------- the frame

void NavSystem::onAdvance(World& w, float dt) {
    if (!impl_->crowd && surfacesAppeared_) build(w);
    surfacesAppeared_ = false;
    if (!impl_->crowd) return;
    dtTileCache* tc = impl_->cache();

    // Dynamic obstacles: queue what moved, what is waiting and what was removed.
    for (NavObstacle* o : impl_->obstacles) {
        if (o->isStatic) continue;
        auto& rt = o->rt_.v;
        if (!rt.refs.empty()) {
            Cut c = obstacleCut(*o, build_.agentRadius, build_.agentHeight);
            bool same = nearlyEqual(c.center, rt.shape[0], 0.01f) &&
                        nearlyEqual(c.half, rt.shape[1], 0.01f) &&
                        std::fabs(c.yaw - rt.shape[2].x) < 0.002f &&
                        (c.oriented == (rt.shape[2].y > 0.5f));
            if (same) continue;
            for (uint32_t r : rt.refs) impl_->removals.push_back(r);
            rt.refs.clear();
            rt.pending = true;
        }
        if (rt.pending) addObstacle(o, true);
    }
    handOverRemovals();
    bool upToDate = false;
    tc->update(0, impl_->nav(), &upToDate);
    if (!upToDate || impl_->pendingChange) impl_->noParkSteps = 2;
    if (upToDate && impl_->pendingChange) {
        // The mesh changed under the crowd: paths that fell short may now get through (a wall
        // fell). Paths through rebuilt tiles are re-planned by the crowd itself.
        replanPartials();
        impl_->pendingChange = false;
    }

    if (dt <= 0) return;  // time stands still
    const float maxStep = std::max(crowd_.maxStepTime, 0.001f);
    int steps =
        std::clamp(static_cast<int>(std::ceil(dt / maxStep)), 1, std::max(crowd_.maxSubsteps, 1));
    float h = dt / static_cast<float>(steps);
    for (int i = 0; i < steps; ++i) stepCrowd(w, h);
}

void NavSystem::handDestination(NavAgent* a, dtCrowdAgent* ag) {
    Impl& m = *impl_;
    dtCrowd& crowd = *m.crowd;
    auto& rt = runtimeOf(a);
    if (!rt.destinationDirty) return;
    float want[3];
    toArr(m.toNav(rt.requested), want);
    bool done = false;
    if (ag->targetState == DT_CROWDAGENT_TARGET_VALID && ag->corridor.getPathCount() > 0) {
        // A target that moved a little (a chased enemy) slides the end of the corridor
        // instead of re-planning; re-planning every frame would keep the agent on the
        // crowd's short first-guess paths and stall it at the first wall.
        if (ag->corridor.moveTargetPosition(want, m.query, &m.filter) &&
            dist2D(ag->corridor.getTarget(), want) <= kRetargetTolerance) {
            float t[3];
            dtVcopy(t, ag->corridor.getTarget());
            float hgt = t[1];
            if (dtStatusSucceed(m.query->getPolyHeight(ag->corridor.getLastPoly(), t, &hgt)))
                t[1] = hgt;
            ag->targetRef = ag->corridor.getLastPoly();
            dtVcopy(ag->targetPos, t);
            rt.resolved = m.toWorld(toVec(t));
            rt.resolvedKnown = true;
            rt.destinationDirty = false;
            done = true;
        }
    }
    if (!done && m.clock - rt.lastFullRequest >= crowd_.replanInterval) {
        const float r = std::max(crowd_.destinationSearchRadius, 0.1f);
        dtPolyRef ref = 0;
        Vec3 target;
        if (m.nearest(rt.requested, {2, 4, 2}, ref, target) ||
            m.nearest(rt.requested, {r, r, r}, ref, target)) {
            float tp[3];
            toArr(target, tp);
            crowd.requestMoveTarget(rt.crowdIndex, ref, tp);
            rt.resolved = m.toWorld(target);
            rt.resolvedKnown = true;
            rt.pathKnown = false;
            rt.arrived = false;
            rt.lastFullRequest = m.clock;
            rt.warnedDestination = false;
        } else if (!rt.warnedDestination) {
            log::warn("navigation: agent " + who(a) + " was sent to " + fmt(rt.requested) +
                      ", which has no navigation mesh within " +
                      std::to_string(static_cast<int>(std::ceil(r))) +
                      " units; it keeps its old path");
            rt.warnedDestination = true;
        }
        rt.destinationDirty = false;
    }
}

void NavSystem::updateArrival(NavAgent* a, dtCrowdAgent* ag, const dtCrowdAgentParams& p,
                              unsigned char flags, bool shortcutNow) {
    auto& rt = runtimeOf(a);
    // Arrival: the end of the path is among the next corners and within stopping distance.
    float maxSpeed = p.maxSpeed;
    bool arrived = false;
    bool finalApproach = false;
    if (rt.destinationSet && ag->targetState == DT_CROWDAGENT_TARGET_VALID &&
        ag->ncorners > 0 && (ag->cornerFlags[ag->ncorners - 1] & DT_STRAIGHTPATH_END)) {
        float rem = 0;
        const float* prev = ag->npos;
        for (int k = 0; k < ag->ncorners; ++k) {
            rem += dtVdist(prev, &ag->cornerVerts[k * 3]);
            prev = &ag->cornerVerts[k * 3];
        }
        const float stop = std::max(finiteOr(a->stoppingDistance, 0.0f), 0.0f);
        // A stopping distance too short for the hysteresis keeps it outside instead.
        const bool inside = stop >= 2 * kArriveSlack;
        const float rest = inside ? stop - kArriveSlack : stop;
        const float enter = inside ? stop - kArriveSlack / 2 : stop + kArriveSlack;
        const float leave = inside ? stop : stop + 2 * kArriveSlack;
        arrived = rem <= (rt.arrived ? leave : enter);
        finalApproach = rem - stop <= 2 * ag->params.radius;
        if (!arrived && stop > 0.01f) {
            // Brake so as to come to rest at the resting point, not past it.
            float slack = std::max(rem - rest, 0.0f);
            maxSpeed = std::min(maxSpeed, std::sqrt(2 * p.maxAcceleration * slack) + 0.05f);
        }
    }
    rt.arrived = arrived;
    bool hold = a->stopped_ || arrived;
    if (hold && !rt.holding) rt.heldPosition = toVec(ag->npos);
    rt.holding = hold;
    ag->params.maxSpeed = hold ? 0.0f : maxSpeed;
    // Standing agents need no avoidance; nor does the last stretch to the end of the path: the
    // avoidance keeps a radius from the mesh edge, which is already a radius from the walls,
    // and would leave an agent sent to the edge (a castle wall) hanging short of it. The
    // separation push goes too: near the end it balances the braking and holds an agent that
    // walks up to another agent (its target) just outside its stopping distance.
    unsigned char f = flags;
    if (hold || finalApproach)
        f &= static_cast<unsigned char>(~(DT_CROWD_OBSTACLE_AVOIDANCE | DT_CROWD_SEPARATION));
    if (!shortcutNow) f &= static_cast<unsigned char>(~DT_CROWD_OPTIMIZE_VIS);
    ag->params.updateFlags = f;
}

void NavSystem::writeBack(NavAgent::Runtime& rt, SceneObject& obj, dtCrowdAgent* ag,
                          float turnSpeed, float dt) {
    Impl& m = *impl_;
    if (rt.holding) {
        // Others may have pushed it; a stopped agent stays exactly where it stopped.
        toArr(rt.heldPosition, ag->npos);
        dtVset(ag->vel, 0, 0, 0);
        dtVset(ag->nvel, 0, 0, 0);
        dtVset(ag->dvel, 0, 0, 0);
    }
    if (ag->targetState == DT_CROWDAGENT_TARGET_VALID) {
        rt.pathKnown = true;
        rt.partial = ag->corridor.getLastPoly() != ag->targetRef ||
                     dist2D(ag->corridor.getTarget(), ag->targetPos) > kRetargetTolerance;
        if (rt.partial) {
            rt.resolved = m.toWorld(toVec(ag->corridor.getTarget()));
        }
    } else if (ag->targetState == DT_CROWDAGENT_TARGET_FAILED) {
        rt.pathKnown = false;
        rt.partial = false;
        if (rt.destinationSet)
            rt.destinationDirty = true;  // try again, paced by replanInterval
    }

    Vec3 np = m.toWorld(toVec(ag->npos));
    if (!nearlyEqual(np, rt.lastWritten, 1e-5f)) {
        obj.setPosition(np);
        rt.lastWritten = obj.position();
    }
    if (turnSpeed > 0) {
        float vx = ag->vel[0], vz = ag->vel[2];
        if (vx * vx + vz * vz > 0.01f * 0.01f) {
            Quat rot = obj.rotation();
            Vec3 f = rot * Vec3::forward();
            // Signed yaw from the facing to the walking direction (yaw turns +z towards +x).
            float crossY = vx * f.z - vz * f.x;
            float dotXZ = vx * f.x + vz * f.z;
            float fLen = std::sqrt(f.x * f.x + f.z * f.z);
            bool aligned =
                dotXZ > 0 && std::fabs(crossY) < 1e-5f * fLen * std::sqrt(vx * vx + vz * vz);
            if (!aligned) {
                float delta = std::atan2(crossY, dotXZ) * kRad2Deg;
                float maxTurn = turnSpeed * dt;
                delta = clamp(delta, -maxTurn, maxTurn);
                obj.setRotation(Quat::angleAxis(delta, Vec3::up()) * rot);
            }
        }
    }
}

// One step, in order: 1. grow the crowd to fit, 2. per agent: join, follow moves by code, send
// changed parameters, hand over the destination, arrival and the update flags, 3. the crowd's
// update, 4. per agent: pin held ones, path state, position and heading back to the object.
void NavSystem::stepCrowd(World&, float dt) {
    Impl& m = *impl_;
    if (!m.crowd || dt <= 0) return;
    m.clock += dt;

    using Clock = std::chrono::steady_clock;
    auto ms = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    const auto t0 = Clock::now();
    // Room for every agent before the pass (the pass holds on to the crowd).
    if (static_cast<int>(m.agents.size()) > m.crowdCapacity) growCrowd(static_cast<int>(m.agents.size()));
    dtCrowd& crowd = *m.crowd;
    m.inStep = true;
    const unsigned char flags = crowdFlags(crowd_);
    const int shortcutEvery = std::clamp(crowd_.shortcutEvery, 1, 60);
    ++m.stepCount;
    const bool mayPark = m.noParkSteps == 0;
    if (m.noParkSteps > 0) --m.noParkSteps;
    int held = 0;

    // The agents in the crowd this step, in list order, with their crowd slots: the write-back
    // walks this instead of looking each one up again.
    m.stepped.clear();
    const size_t count = m.agents.size();
    for (size_t i = 0; i < count; ++i) {
        // The runtimes lie in order; the component, the object and the crowd slot do not.
        if (i + kPrefetchAhead < count) {
            const NavAgent::Runtime& next = m.runtimes[i + kPrefetchAhead];
            prefetchAgent(m.agents[i + kPrefetchAhead]);
            if (next.object) next.object->prefetchTransform();
            if (next.crowdIndex >= 0) prefetchCrowdAgent(crowd.getAgent(next.crowdIndex));
        }
        if (i + kPrefetchAhead / 2 < count) {
            // The path (its own allocation): its start for a parked agent's corners, its end for
            // a moved target, now that the crowd slot pointing to it is in.
            const int near = m.runtimes[i + kPrefetchAhead / 2].crowdIndex;
            if (near >= 0) prefetchPath(crowd.getAgent(near)->corridor);
        }
        NavAgent* a = m.agents[i];
        dtCrowdAgent* ag = joinAndFollow(a);
        if (!ag) continue;
        dtCrowdAgentParams p = agentParams(*a, crowd_, m.crowdMaxRadius);
        auto& rt = m.runtimes[i];
        if (p.radius != rt.appliedRadius || p.height != rt.appliedHeight ||
            p.maxAcceleration != rt.appliedAccel) {
            crowd.updateAgentParameters(rt.crowdIndex, &p);
            rt.appliedRadius = p.radius;
            rt.appliedHeight = p.height;
            rt.appliedAccel = p.maxAcceleration;
        }
        handDestination(a, ag);
        // A parked agent's corners were not refreshed by the last update; arrival needs them.
        if (rt.parked && ag->targetState != DT_CROWDAGENT_TARGET_NONE &&
            ag->targetState != DT_CROWDAGENT_TARGET_VELOCITY)
            ag->ncorners = ag->corridor.findCorners(ag->cornerVerts, ag->cornerFlags,
                                                    ag->cornerPolys, DT_CROWDAGENT_MAX_CORNERS,
                                                    m.query, &m.filter);
        // Path shortcuts cast a ray per agent; spread over the crowd, each agent gets one every
        // few steps.
        const bool shortcutNow = (m.stepCount + i) % static_cast<size_t>(shortcutEvery) == 0;
        updateArrival(a, ag, p, flags, shortcutNow);
        // A standing agent sits out the crowd's update (the crowd skips agents that are not
        // walking): no neighbour search, steering, collisions or move along the mesh, which it
        // would undo anyway by staying pinned. It stays in the neighbour grid, so the others
        // still walk around it and push off it.
        rt.parked = rt.holding && mayPark;
        if (rt.parked) {
            ag->state = DT_CROWDAGENT_STATE_OFFMESH;
            ++held;
        }
        const bool turns =
            a->updateRotation && a->angularSpeed > 0 && std::isfinite(a->angularSpeed);
        m.stepped.push_back(
            {rt.object, rt.crowdIndex, static_cast<int>(i), turns ? a->angularSpeed : 0.0f});
    }

    const auto t1 = Clock::now();
    m.steppedSlots.clear();
    for (const Impl::Stepped& st : m.stepped) m.steppedSlots.push_back(st.crowdIndex);
    m.step.run(crowd, *m.query, m.filter, m.steppedSlots.data(),
               static_cast<int>(m.steppedSlots.size()), dt, !mayPark);
    const auto t2 = Clock::now();

    const size_t nStepped = m.stepped.size();
    for (size_t i = 0; i < nStepped; ++i) {
        if (i + kPrefetchAhead < nStepped) {
            const Impl::Stepped& next = m.stepped[i + kPrefetchAhead];
            next.object->prefetchTransform();
            prefetchCrowdAgent(crowd.getAgent(next.crowdIndex));
        }
        if (i + kPrefetchAhead / 2 < nStepped) {
            // The path's end (its own allocation), now that the crowd slot pointing to it is in.
            const Impl::Stepped& near = m.stepped[i + kPrefetchAhead / 2];
            const dtPathCorridor& c = crowd.getAgent(near.crowdIndex)->corridor;
            if (c.getPathCount() > 0) __builtin_prefetch(c.getPath() + c.getPathCount() - 1);
        }
        const Impl::Stepped& st = m.stepped[i];
        // A handler cannot run between the passes, so the slots are still the agents'.
        dtCrowdAgent* ag = crowd.getEditableAgent(st.crowdIndex);
        if (ag->state == DT_CROWDAGENT_STATE_OFFMESH) ag->state = DT_CROWDAGENT_STATE_WALKING;
        if (ag->state == DT_CROWDAGENT_STATE_INVALID) continue;
        writeBack(m.runtimes[static_cast<size_t>(st.listIndex)], *st.object, ag, st.turnSpeed, dt);
    }
    m.inStep = false;
    const NavCrowdStep::Times& parts = m.step.lastTimes();
    stepTimes_ = {ms(t0, t1),       ms(t1, t2),        ms(t2, Clock::now()),
                  parts.paths,      parts.neighbours,  parts.steer,
                  parts.avoid,      parts.move,        static_cast<int>(m.stepped.size()),
                  held,             parts.blocked};
}

dtCrowdAgent* NavSystem::joinAndFollow(NavAgent* a) {
    Impl& m = *impl_;
    dtCrowd& crowd = *m.crowd;
    auto& rt = runtimeOf(a);
    if (rt.joinPending) ensureJoined(a);
    SceneObject& obj = a->gameObject();
    if (rt.crowdIndex < 0) {
        // Off the mesh: try again once code has moved it.
        if (!rt.joinPending && distanceSq(obj.position(), rt.lastWritten) > kMovedEpsSq) {
            rt.joinPending = true;
            ensureJoined(a);
        }
        if (rt.crowdIndex < 0) return nullptr;
    }
    dtCrowdAgent* ag = crowd.getEditableAgent(rt.crowdIndex);
    Vec3 pos = obj.position();
    if (distanceSq(pos, rt.lastWritten) > kMovedEpsSq || ag->state == DT_CROWDAGENT_STATE_INVALID) {
        warpAgent(a, pos);
        if (rt.crowdIndex < 0) return nullptr;
        ag = crowd.getEditableAgent(rt.crowdIndex);
    }
    return ag;
}

}  // namespace kelm

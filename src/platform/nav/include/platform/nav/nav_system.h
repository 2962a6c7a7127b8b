// The navigation service of a world: builds the navigation mesh from the scene's NavMeshSurface
// and NavObstacle components, keeps dynamic obstacles cut into it, and moves every NavAgent as one
// crowd with local avoidance.
//
// The mesh is built on every scene load (onSceneLoaded), on build(), and on the first advance after
// a NavMeshSurface appears while there is no mesh, so scenes made in code need no call.
//
// Frame work (onAdvance, scaled dt, nothing at time scale 0): pending agent joins, destination
// requests, one tile-cache update (obstacle changes, one tile per frame), then the crowd step,
// then each agent writes its object's position and yaw.
//
// The mesh is tiled and layered: the ground may overlap itself (bridges, ramps over ground).
// Nothing here depends on physics; surfaces and obstacles give their own boxes.
//
// What it cannot do: no off-mesh links, no area costs, a single agent size for the mesh, no
// streaming of very large worlds (the whole mesh is built at once; a 200 x 80 battlefield takes
// a few tens of milliseconds). Not thread-safe: main thread only, like the rest of the world.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/world.h"
#include "platform/nav/nav_agent.h"

struct dtCrowdAgent;
struct dtCrowdAgentParams;
class dtCrowd;

namespace kelm {

class NavMeshSurface;
class NavObstacle;

// Mesh build parameters. Distances in world units, angles in degrees.
struct NavBuildSettings {
    float cellSize = 0.3f;        // horizontal voxel size [0.05 .. 2]; smaller = finer, slower
    float cellHeight = 0.2f;      // vertical voxel size [0.05 .. 2]; walkers stand on the lowest
                                  // surface exactly, on others within half of this
    float agentRadius = 0.5f;     // walls and obstacles are kept this far away [>= 0]
    float agentHeight = 2.0f;     // head room needed [> 0]
    float agentMaxClimb = 0.6f;   // highest step walkable [>= 0]
    float agentMaxSlope = 45.0f;  // steepest walkable slope [0 .. 90)
    int tileSize = 48;            // tile width in cells [16 .. about 240]; a tile is the unit
                                  // that an obstacle change rebuilds
    float edgeMaxError = 1.3f;    // how far mesh edges may stray from the true outline, cells
    int maxObstacles = 1024;      // dynamic obstacles at once [1 .. 65535]
    int maxLayersPerTile = 8;     // overlapping floors per tile [1 .. 32]
};

// Avoidance presets, from none (agents only push apart when they touch) to high. Higher quality
// samples more candidate velocities per agent per frame and costs proportionally more.
enum class AvoidanceQuality { None = 0, Low = 1, Medium = 2, Good = 3, High = 4 };

// Cost (bench/nav, two armies of 1,000 walking through each other on a 200 x 80 field, one crowd
// step): about 5.5 ms with the defaults before the crowd step became our own (see bench/nav for
// today's figures). Agents that stand (stopped or arrived) skip the sampling and the steering, so
// a battle where most units fight costs well below the walking figures. In the battle benchmark
// (bench/battle, one pinned core, medians) the whole crowd step takes about 2.4 ms at 2,000
// units and 6.8 ms at 5,000; the library's own update took about twice that.
//
// The crowd's step (neighbour search, steering, avoidance, collisions, the move along the mesh)
// is our own; the library keeps the mesh, the path planning and the corridors. Each walking
// agent avoids the 6 nearest agents within collisionQueryRange radii (and the walls within it):
// a larger range costs more search and finds the same 6 in a dense crowd. The neighbour grid
// spans the agents' own bounds each step, so groups far apart cost nothing to each other.
struct NavCrowdSettings {
    int maxAgents = 2500;         // crowd capacity at build [1 .. 65535]; the crowd grows
                                  // (doubling, up to 65535) when more agents join, and all of
                                  // them plan again then; applied on the next build
    bool growCrowd = true;        // false: the crowd keeps maxAgents; agents beyond it stand
                                  // still (logged once)
    float maxAgentRadius = 0.8f;  // largest agent radius (larger ones are clamped; the shipped
                                  // units reach 0.8); applied on the next build
    AvoidanceQuality avoidance = AvoidanceQuality::Low;
    // Fine control of the velocity sampling (0 = the preset's value). Each agent tries
    // 1 + directions x rings candidate velocities, refined `depth` times: the cost of avoidance.
    // Presets: Low 5 x 2 x 1, Medium 5 x 2 x 2, Good 7 x 2 x 3, High 7 x 3 x 3.
    int sampleDirections = 0;               // [3 .. 32]
    int sampleRings = 0;                    // [1 .. 4]
    int sampleDepth = 0;                    // [1 .. 5]
    float collisionQueryRange = 3.0f;       // range in which other agents and walls are avoided, in
                                            // agent radii [> 1]
    float pathOptimizationRange = 30.0f;    // path shortcut range, in agent radii [> 0]
    float separationWeight = 2.0f;          // push between close agents; 0 = none
    bool anticipateTurns = true;            // round corners instead of stopping at them
    bool optimizeVisibility = true;         // shortcut the path where the way ahead is clear ...
    int shortcutEvery = 4;                  // ... each agent every this many steps [1 .. 60]
    bool optimizeTopology = true;           // occasionally re-plan the near path locally
    float placementSearchRadius = 4.0f;     // an agent snaps to mesh within this distance
    float destinationSearchRadius = 20.0f;  // a destination snaps to mesh within this distance
    float maxStepTime = 0.05f;     // longer frames are split into steps of at most this [s]
    int maxSubsteps = 4;           // ... but into no more than this many
    float replanInterval = 0.25f;  // a moving destination re-plans in full at most this often [s]
};

// What the last build produced.
struct NavBuildReport {
    bool ok = false;
    int surfaces = 0;
    int staticObstacles = 0;
    int dynamicObstacles = 0;
    int tiles = 0;  // compressed layers in the tile cache
    int polygons = 0;
    Vec3 boundsMin{}, boundsMax{};
    double milliseconds = 0;
    std::string error;  // why it failed, when !ok
};

class NavSystem : public WorldSystem {
public:
    NavSystem();
    ~NavSystem() override;
    NavSystem(const NavSystem&) = delete;
    NavSystem& operator=(const NavSystem&) = delete;

    // --- WorldSystem ---
    void onAdvance(World& w, float dt) override;
    void onSceneLoaded(World& w, const std::string& sceneName) override;
    void onSceneUnloading(World& w) override;

    // --- settings (build settings apply on the next build, crowd settings at once unless noted)
    // ---
    const NavBuildSettings& buildSettings() const { return build_; }
    void setBuildSettings(const NavBuildSettings& s);
    const NavCrowdSettings& crowdSettings() const { return crowd_; }
    void setCrowdSettings(const NavCrowdSettings& s);
    void setAvoidanceQuality(AvoidanceQuality q);
    AvoidanceQuality avoidanceQuality() const { return crowd_.avoidance; }

    // --- building ---
    // Builds the mesh from the active, enabled surfaces and obstacles of `w` (or the current
    // world), cuts in the dynamic obstacles and (re)places every enabled agent. Replaces any
    // previous mesh. With no surface, or on failure, there is no mesh afterwards and every agent
    // reads isOnNavMesh() false; the reason is logged and in lastBuild().error.
    bool build();
    bool build(World& w);
    const NavBuildReport& lastBuild() const { return report_; }
    bool hasNavMesh() const;
    // Drops the mesh and the crowd; agents stay where they are, off the mesh.
    void clear();

    // Runs tile-cache updates until every obstacle change is in the mesh (tests, loading screens).
    void flushObstacles();
    // No obstacle change is waiting.
    bool obstaclesUpToDate() const;

    // --- queries (world units; false or Invalid without a mesh) ---
    // The mesh point nearest to `p` within `maxDistance`.
    bool samplePosition(Vec3 p, float maxDistance, Vec3& out) const;
    // Plans a path from the mesh point nearest to `from` to the one nearest to `to`. `corners`,
    // when given, receives the path's corner points from start to end.
    NavPathStatus calculatePath(Vec3 from, Vec3 to, std::vector<Vec3>* corners = nullptr) const;

    // --- the crowd ---
    // One crowd step of `dt` seconds and the write-back to the objects, without the tile cache;
    // onAdvance calls it (split by maxStepTime). Public for benchmarks.
    void stepCrowd(World& w, float dt);
    // Where the last crowd step spent its time, milliseconds: the pass over the agents before the
    // crowd update (joins, retargets, arrival), the crowd's own update, the write-back to objects.
    // The crowd's update in parts: path checks and planning, the neighbour search (grid and
    // walls), steering (corners, shortcuts, separation), avoidance sampling, and moving
    // (acceleration, collisions, the move along the mesh). Also how many agents were in the
    // crowd, how many of them stood (held, out of the crowd's own update), and how many walked
    // blocked (hardly moved in the step before; they sample a new velocity only every few steps).
    struct StepTimes {
        double prepare = 0, crowd = 0, writeBack = 0;
        double paths = 0, neighbours = 0, steering = 0, avoidance = 0, moving = 0;
        int agents = 0, standing = 0, blocked = 0;
    };
    const StepTimes& lastStepTimes() const { return stepTimes_; }
    int agentCount() const;       // enabled agents known to the system
    int crowdAgentCount() const;  // of which on the mesh
    int dynamicObstacleCount() const;

private:
    friend class NavAgent;
    friend class NavObstacle;
    friend class NavMeshSurface;
    struct Impl;

    // A crowd of `capacity` agents on the current mesh, set up with the settings; null on failure.
    dtCrowd* makeCrowd(int capacity);
    // Replaces the crowd by one of at least `atLeast` agents (doubling) and places every agent
    // in it again. False when it cannot (at the limit, inside a crowd step, out of memory).
    bool growCrowd(int atLeast);
    // The steps of stepCrowd for one agent. Joins it (or re-places it after a move by code);
    // its crowd agent, or null when it is not on the mesh.
    dtCrowdAgent* joinAndFollow(NavAgent* a);
    // Hands a changed destination to the crowd: a small move slides the path's end, else a full
    // plan (paced by replanInterval).
    void handDestination(NavAgent* a, dtCrowdAgent* ag);
    // Arrival and holding, the speed limit that brakes at the stopping distance, the update flags.
    void updateArrival(NavAgent* a, dtCrowdAgent* ag, const dtCrowdAgentParams& p,
                       unsigned char flags, bool shortcutNow);
    // After the crowd's update: pins a held agent, the path state, position and heading back.
    // `turnSpeed`: the agent's angularSpeed as the pass before the crowd's update read it, or 0
    // when it does not turn its object.
    void writeBack(NavAgent::Runtime& rt, SceneObject& obj, dtCrowdAgent* ag, float turnSpeed,
                   float dt);
    void addAgent(NavAgent* a);
    void removeAgent(NavAgent* a);
    void addObstacle(NavObstacle* o, bool cutNow = false);
    void removeObstacle(NavObstacle* o);
    // A surface was enabled: with no mesh yet, the next advance builds one.
    void surfaceAppeared() { surfacesAppeared_ = true; }
    // Places a join-pending agent now (agents ask before answering questions).
    void ensureJoined(NavAgent* a);
    bool warpAgent(NavAgent* a, Vec3 position);
    void resetAgentPath(NavAgent* a);
    const dtCrowdAgent* crowdAgentOf(const NavAgent* a) const;
    // The agent's runtime: in this system's array while it is in the list, else its own.
    NavAgent::Runtime& runtimeOf(const NavAgent* a) const;
    // After the mesh changed: plans that fell short get another try.
    void replanPartials();
    void handOverRemovals();

    NavBuildSettings build_;
    NavCrowdSettings crowd_;
    NavBuildReport report_;
    StepTimes stepTimes_;
    bool surfacesAppeared_ = false;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelm

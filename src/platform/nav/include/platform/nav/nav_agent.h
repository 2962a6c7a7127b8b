// A walker on the navigation mesh: plans a path to a destination and moves its scene object
// along it, steering around other agents and obstacles.
//
// The agent moves its object's position every frame in the engine-advance phase (after the
// behaviours' update, before lateUpdate), by scaled time: nothing moves at time scale 0. It turns
// the object about the vertical axis only, towards the direction it walks, at `angularSpeed`.
// Designer fields are plain values read every frame, so code may change them at any time
// (a unit shortening its stopping distance takes effect on the next advance).
//
// Life on the mesh:
//   - An enabled agent joins the crowd of the world's NavSystem at the position of its object,
//     at the latest on the next advance (or at once when code asks it something). With no
//     navigation mesh within NavCrowdSettings::placementSearchRadius it logs a warning and stays
//     put with isOnNavMesh() false; a later build(), warp() or re-enable tries again.
//   - A disabled agent (setEnabled(false), or its object inactive) leaves the crowd and never
//     touches its object, so other code (a network follower) may move it. Re-enabling joins
//     again from the object's current position and resumes the last destination, if any.
//   - Moving the object from code while the agent is enabled is allowed: the agent continues from
//     the new spot (as if warped, keeping its destination).
//
// Avoidance: a walking agent steers clear of the 6 agents nearest to it within the crowd's
// collisionQueryRange (in radii) and of the walls in that range, and is pushed out of any of
// those 6 it overlaps. An agent pressed by more than 6 others can still overlap the rest for a
// while; a standing agent is an obstacle to the others but is not pushed. A walker that hardly
// moved in its last step (blocked in a press) chooses a new velocity only every fourth step, so
// it may take up to 3 steps (50 ms at 60 frames a second) to start off once the way clears.
//
// What it cannot do: it has no off-mesh links (jumps, ladders), no per-area costs, and one mesh
// serves every agent (the mesh is built for NavBuildSettings::agentRadius; `radius` here is the
// avoidance radius). `avoidancePriority` is kept and copied but the crowd treats all agents
// alike when they avoid each other.
#pragma once

#include <cstdint>
#include <limits>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/nav/runtime_slot.h"

namespace kelm {

class NavSystem;

// How far a planned path gets.
enum class NavPathStatus {
    Complete,  // ends at the destination (or at its nearest point on the mesh)
    Partial,   // the destination cannot be reached; the path ends at the closest reachable point
    Invalid,   // no path: no destination, not on the mesh, or planning failed
};

class NavAgent : public Component {
public:
    static void describe(TypeBuilder<NavAgent>& t);  // its content fields and methods
    // Defaults of the designer fields. The crowd also uses them in place of a non-finite radius,
    // height or acceleration (a non-finite speed stands the agent still), and raises a smaller
    // value to the minimum below.
    static constexpr float kDefaultSpeed = 3.5f;
    static constexpr float kDefaultAngularSpeed = 120.0f;
    static constexpr float kDefaultAcceleration = 8.0f;
    static constexpr float kDefaultRadius = 0.5f;
    static constexpr float kDefaultHeight = 2.0f;
    static constexpr float kMinRadius = 0.05f;
    static constexpr float kMinHeight = 0.1f;
    static constexpr float kMinAcceleration = 0.01f;

    // --- designer fields ---
    float speed = kDefaultSpeed;                // top walking speed, world units per second [>= 0]
    float angularSpeed = kDefaultAngularSpeed;  // degrees per second [>= 0]; 0 = never turns
    float acceleration = kDefaultAcceleration;  // units per second squared [> 0]; also the braking
    float stoppingDistance = 0.0f;  // stops once the path's remaining length is at most this [>= 0]
    float radius = kDefaultRadius;  // avoidance radius, world units [> 0, up to maxAgentRadius]
    float height = kDefaultHeight;  // world units [> 0]
    int avoidancePriority = 50;     // 0 (most important) .. 99; see the note above
    bool updateRotation = true;     // false: the agent never turns its object

    NavAgent() = default;
    // Copies the designer fields and the stopped flag; a copy has no path and is not in a crowd.
    NavAgent(const NavAgent& o);
    ~NavAgent() override;

    // Asks for a path to `target`. A target off the mesh resolves to the nearest point of the mesh
    // within NavCrowdSettings::destinationSearchRadius; an unreachable one to the closest point
    // the agent can reach (pathStatus() Partial). Planning finishes during a later advance;
    // calling this every frame with a moving target is cheap and does not stall the agent.
    // Returns false (and keeps the target for when it joins) when the agent is not on the mesh.
    bool setDestination(Vec3 target);
    // The destination: its resolved point on the mesh once planning has seen it, the requested
    // point before that; the object's position when none was ever set.
    Vec3 destination() const;
    bool hasDestination() const;
    // Forgets the destination and the path; the agent brakes and stands.
    void resetPath();

    // The stopped flag: a stopped agent keeps its destination and path but does not move (others
    // walk around it). Clearing it resumes the walk.
    bool isStopped() const;
    void setIsStopped(bool stopped);

    // Moves the agent (and its object) to the mesh point nearest to `position`, keeping the
    // destination. False, with the object moved to `position` anyway, when no mesh is near.
    bool warp(Vec3 position);

    // Current velocity, world units per second (zero when not on the mesh).
    Vec3 velocity() const;
    // Length of the remaining path, world units: exact through the next four corners, then the
    // straight line to the path's end. 0 without a destination; infinity while no path is known
    // (the first plan is pending, or the agent is off the mesh).
    float remainingDistance() const;
    // A path exists or is being planned (possibly partial), also while stopped or arrived.
    bool hasPath() const;
    // A destination was set and its full plan has not come back yet (the agent already walks
    // towards it meanwhile).
    bool pathPending() const;
    // Complete or Partial once planned (Partial also while pending); Invalid without a path.
    NavPathStatus pathStatus() const;
    bool isOnNavMesh() const;

    void awake() override;
    void onEnable() override;
    void onDisable() override;
    void onDestroy() override;

    // Where setDestination() and the other frame calls read first: the link to the system and
    // the runtime record (in the system's array while in one). For a prefetch a frame later;
    // never read through.
    const void* linkData() const { return &link_; }
    const void* runtimeData() const { return &rt(); }

private:
    friend class NavSystem;

    struct Link {
        NavSystem* system = nullptr;
        int listIndex = -1;  // slot in the system's agent list (and its runtime array)
    };

    // Crowd bookkeeping; never copied with the component. While the agent is in a system the
    // system holds it, in an array in the order of its agent list, so that the passes over the
    // crowd each frame read it in order instead of from components scattered in memory; rt_
    // keeps it while the agent is in none (a destination set before it joins).
    struct Runtime {
        SceneObject* object = nullptr;  // the owner, while in a system
        int crowdIndex = -1;       // slot in the crowd, -1 when not in it
        bool joinPending = false;  // enabled but not placed yet
        bool destinationSet = false;
        bool destinationDirty = false;  // setDestination() not yet handed to the crowd
        bool resolvedKnown = false;     // `resolved` holds the destination's point on the mesh
        bool pathKnown = false;         // a full plan for the current destination came back
        bool partial = false;           // ... and it stops short of the destination
        bool arrived = false;           // within stopping distance of the path's end
        bool holding = false;           // stopped or arrived: pinned to heldPosition
        bool parked = false;            // sat out the last crowd update (held)
        bool warnedDestination = false;
        bool warnedNoMesh = false;
        Vec3 requested{};    // what code asked for
        Vec3 resolved{};     // where the path ends
        Vec3 lastWritten{};  // the position the agent last gave its object
        Vec3 heldPosition{};
        double lastFullRequest = -1e9;  // nav clock of the last full re-plan, seconds
        float appliedRadius = -1, appliedHeight = -1, appliedAccel = -1;
    };

    NavSystem* systemForQueries() const;
    Runtime& rt();
    const Runtime& rt() const;

    bool stopped_ = false;
    RuntimeSlot<Link> link_;
    RuntimeSlot<Runtime> rt_;  // the runtime while in no system
};

}  // namespace kelm

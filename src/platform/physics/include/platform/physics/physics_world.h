// The physics system of one World: steps the simulation in the fixed steps, keeps colliders in
// line with their objects, answers ray casts and delivers trigger contacts.
//
// Get it with `world.system<PhysicsWorld>()`; colliders and rigid bodies register with it on
// their own. The Physics class (physics.h) is the shortcut to the current world's system.
//
// One fixed step (onFixedStep, before the behaviours' fixedUpdate of the same step):
//   1. sync: every collider and kinematic body is compared with its object's world pose,
//      size and flags; only what changed is moved or rebuilt;
//   2. queued forces, drag and gravity; one simulation step of dt (0.02 scaled seconds);
//   3. the pose of every non-kinematic body is written back to its object;
//   4. trigger contacts that began in this step are delivered.
//
// Triggers: a pair of colliders of which at least one is a trigger "touches" while their shapes
// overlap. When a pair starts touching, the behaviours on each collider's object (and on the
// object of its Rigidbody, if that is another object) get onTriggerEnter(the other collider's
// object), once; a pair that stays in contact reports nothing more; a pair that separates and
// touches again reports again. No Rigidbody is needed on either side, because units are moved
// by their transforms. Colliders of one object or one body never report each other. Overlaps
// are found at the poses of the start of the step, so a report can come one step late.
// Handlers may destroy, deactivate or re-parent objects; later reports of the same step whose
// objects are gone are dropped.
//
// Ray casts walk a grid over the ground plane (ray_grid.h), not the contact broadphase: on a
// field of 2,000 walking units, 10,000 casts take about 3 ms on a desktop core including the
// sync (bench/physics). Contacts use the collision library's tree; plain colliders never pair
// with each other there, so a crowd costs only the pairs that involve a trigger or a body.
//
// Determinism: the same calls in the same order give the same results (single-threaded
// simulation, no time-of-day input).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/world.h"
#include "platform/physics/physics.h"

namespace kelm {

class PhysicsWorld final : public WorldSystem {
public:
    PhysicsWorld();
    ~PhysicsWorld() override;
    PhysicsWorld(const PhysicsWorld&) = delete;
    PhysicsWorld& operator=(const PhysicsWorld&) = delete;

    void onFixedStep(World& world, float dt) override;
    // Physics runs before other systems' fixed steps.
    int order() const override { return -100; }

    // --- queries (see physics.h for the rules) ---
    bool raycast(const Ray& ray, RaycastHit& out, float maxDistance = Physics::kInfinity,
                 bool hitTriggers = false);
    size_t raycastAll(const Ray& ray, std::vector<RaycastHit>& out,
                      float maxDistance = Physics::kInfinity, bool hitTriggers = false);

    // Compares every collider and kinematic body with its object now.
    void syncTransforms();
    bool autoSyncTransforms = false;

    Vec3 gravity() const;
    void setGravity(Vec3 g);

    struct Stats {
        size_t colliders = 0;        // registered colliders
        size_t bodies = 0;           // registered rigid bodies
        size_t touchingPairs = 0;    // trigger pairs in contact after the last step
        uint64_t steps = 0;          // fixed steps simulated
        uint64_t triggerEnters = 0;  // contact starts reported so far
        size_t offTree = 0;          // moving static colliders kept out of the contact tree
                                     // (no solid dynamic body to meet them)
    };
    Stats stats() const;

private:
    friend class Collider;
    friend class Rigidbody;
    void addCollider(Collider* c);
    void removeCollider(Collider* c);
    void addBody(Rigidbody* rb);
    void removeBody(Rigidbody* rb);
    Rigidbody* bodyOf(const Collider* c) const;
    bool raycastCollider(const Collider& c, const Ray& ray, RaycastHit& out, float maxDistance);
    void syncIfStale();

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace kelm

/*
 * Keeps a Bullet world and a separate ray index in step with the scene's collider and rigidbody
 * components, steps the simulation, reports new trigger contacts and answers ray casts. Components
 * register a slot each; a fixed step syncs components into slots, finds the touches of colliders
 * held out of the library world, applies pending velocity changes, steps, writes poses back and
 * then delivers trigger entries. Bodies sync before colliders, because a compound part is stored
 * relative to its body's pose. Ray casts bring the slots up to date when they are stale, then walk
 * the ray index with exact shape tests.
 */
#include "platform/physics/physics_world.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

#include "physics_internal.h"
#include "platform/app/log.h"
#include "platform/core/prefetch.h"

namespace kelm {

using namespace physics_detail;

namespace {

// Given to bodies and stand-alone colliders alike. The library multiplies the two frictions of a
// contact, so a body on a static collider slides with 0.6 * 0.6 = 0.36.
constexpr float kFriction = 0.6f;
// Hits this close count as equally near; the tie-break decides between them.
constexpr float kTieDistance = 1e-5f;
// A compound part is moved when its offset from the body changes by more than this.
constexpr float kChildMoveEpsilon = 1e-5f;
// Floor for body masses: the library reads a mass of 0 as a static body, so a dynamic one must
// never get there.
constexpr float kMinMass = 1e-7f;
// In world units on each side: a box spanning x 0 to 1 is filed as -0.5 to 1.5, so its collider
// can move up to 0.5 along an axis before the broadphase hears of it.
constexpr float kStaticFatMargin = 0.5f;

btTransform btPose(Vec3 p, Quat q) {
    return btTransform(bt(q), bt(p));
}

bool samePose(const btTransform& a, const btTransform& b) {
    // Squared lengths are compared, which saves the square root: the limit is 1e-5 squared, 1e-10.
    if ((a.getOrigin() - b.getOrigin()).length2() > kChildMoveEpsilon * kChildMoveEpsilon)
        return false;
    btQuaternion qa = a.getRotation(), qb = b.getRotation();
    return std::fabs(qa.dot(qb)) > 1 - 1e-9f;
}

bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Makes one key of two collider ids, whichever way round they come: the smaller id goes in the
// upper 32 bits. Ids 7 and 3 give 3 * 2^32 + 7, as do 3 and 7, so a pair found twice in a step
// collapses to one entry. findTriggerContacts splits the key again to get back to the slots.
uint64_t pairKey(uint32_t a, uint32_t b) {
    if (a > b) std::swap(a, b);
    return (static_cast<uint64_t>(a) << 32) | b;
}

}  // namespace

struct PhysicsWorld::Impl {
    // The order of these members matters: the dispatcher is given the configuration, and the world
    // is given all the others, so each must be constructed before its users and destroyed after
    // them. The slots are declared further down, so their library objects die while the world
    // still exists.
    btDefaultCollisionConfiguration config;
    btCollisionDispatcher dispatcher{&config};
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld dyn{&dispatcher, &broadphase, &solver, &config};
    RayGrid grid;  // ray casts; the library's broadphase only finds contact pairs

    std::vector<std::unique_ptr<ColliderSlot>> colliders;
    // What the sync reads of colliders[i], side by side in one array: the pass asks the cache
    // for a collider well ahead straight from here, without reading the slot it is in first.
    struct Ahead {
        const ColliderSlot* slot;
        const Collider* collider;
        const SceneObject* object;
    };
    // Runs parallel to colliders: ahead[i] belongs to colliders[i], so both arrays must be grown
    // and shrunk together with the same swap (addCollider, removeCollider). The slot pointers stay
    // good when the vectors reallocate, since each slot is its own heap allocation.
    std::vector<Ahead> ahead;
    std::vector<std::unique_ptr<BodySlot>> bodies;
    std::unordered_map<uint32_t, ColliderSlot*> byId;
    uint32_t nextId = 1;
    Vec3 gravity{0, -9.81f, 0};
    World* world = nullptr;
    // Starts at a value no real frame count reaches, so the first ray cast syncs even in frame 0.
    uint64_t lastSyncFrame = std::numeric_limits<uint64_t>::max();

    // Trigger bookkeeping, reused every step.
    std::vector<uint64_t> touching, found, entered;
    // One new contact waiting to be delivered. It holds Refs rather than slots or raw pointers
    // because a handler run for an earlier entry may destroy any of these objects. aBody and bBody
    // are set only when the body sits on a different object than the collider.
    struct Enter {
        Ref<SceneObject> a, aBody, b, bBody;
    };
    std::vector<Enter> enters;
    // Triggers in the library world, and what touches the static colliders kept out of it.
    std::vector<ColliderSlot*> triggers;
    // Sorted into the library's own contacts by findTriggerContacts. It is filled before the step,
    // while the poses are still those the library detects its contacts with.
    std::vector<uint64_t> offTreeTouches;
    size_t offTreeCount = 0;
    bool staticsNeeded = false;  // a solid dynamic body exists: every static stays in the tree
    uint64_t steps = 0;
    uint64_t triggerEnters = 0;

    Impl() {
        dyn.setGravity(bt(gravity));
        // Static colliders are moved one by one when they change; only bodies and triggers are
        // refreshed by the library every step.
        dyn.setForceUpdateAllAabbs(false);
        // Pairs of moved proxies are found tree against tree in the step, not one query per
        // moved collider at sync time: syncing 2,000 walking units would cost most of a frame.
        broadphase.m_deferedcollide = true;
    }

    ~Impl() {
        // Colliders go first: unplace takes parts out of their body's compound and refreshes its
        // mass, so the bodies must still be whole. Clearing the components' pointers lets a
        // component that outlives this world call removeCollider or removeBody later and have it
        // return at once.
        for (auto& c : colliders) {
            unplace(*c);
            c->collider->slot_.p = nullptr;
            c->collider->world_.p = nullptr;
        }
        for (auto& b : bodies) {
            if (b->inWorld) dyn.removeRigidBody(b->body.get());
            b->rb->slot_.p = nullptr;
            b->rb->world_.p = nullptr;
        }
    }

    // The world is learned from the first component registered or the first step; until then the
    // frame counts as 0.
    uint64_t frame() const { return world ? world->time().frameCount : 0; }

    // ---------------------------------------------------------------- shapes

    void readInputs(const Collider& c, ColliderSlot& s, Vec3 scale) {
        // Stores the values inputsChanged compares with. The two must cover the same fields for
        // each kind: a field copied here but not compared there would change without the shape
        // being rebuilt.
        ShapeInputs& in = s.in;
        in.isTrigger = c.isTrigger;
        in.center = c.center;
        in.scale = scale;
        switch (c.kind()) {
            case ColliderKind::Box:
                in.size = static_cast<const BoxCollider&>(c).size;
                break;
            case ColliderKind::Sphere:
                in.size = {static_cast<const SphereCollider&>(c).radius, 0, 0};
                break;
            case ColliderKind::Capsule: {
                auto& cap = static_cast<const CapsuleCollider&>(c);
                // Direction is kept as a float to share the Vec3 with radius and height; small
                // enum values survive the conversion exactly, so the comparison in inputsChanged
                // is reliable.
                in.size = {cap.radius, cap.height, static_cast<float>(cap.direction)};
                break;
            }
            case ColliderKind::Mesh: {
                auto& m = static_cast<const MeshCollider&>(c);
                MeshInputs& mi = s.meshIn;
                mi.meshSize = m.size;
                mi.columns = m.columns;
                mi.heights = m.heights;
                mi.vertices = m.vertices;
                mi.triangles = m.triangles;
                break;
            }
        }
    }

    // Tells whether the shape must be rebuilt. Position and rotation are left out, as they move
    // the finished shape and do not alter it; scale is in, because the library shapes are built at
    // world size. A NaN radius differs from itself, so such a collider counts as changed at every
    // sync.
    static bool inputsChanged(const Collider& c, const ColliderSlot& s, Vec3 scale) {
        const ShapeInputs& in = s.in;
        if (c.isTrigger != in.isTrigger || !(c.center == in.center) || !(scale == in.scale))
            return true;
        switch (c.kind()) {
            case ColliderKind::Box:
                return !(static_cast<const BoxCollider&>(c).size == in.size);
            case ColliderKind::Sphere:
                return static_cast<const SphereCollider&>(c).radius != in.size.x;
            case ColliderKind::Capsule: {
                auto& cap = static_cast<const CapsuleCollider&>(c);
                return cap.radius != in.size.x || cap.height != in.size.y ||
                       static_cast<float>(cap.direction) != in.size.z;
            }
            case ColliderKind::Mesh: {
                auto& m = static_cast<const MeshCollider&>(c);
                const MeshInputs& mi = s.meshIn;
                // The arrays are compared element by element when their lengths agree, so an
                // unchanged mesh costs time in proportion to its size at each sync.
                return !(m.size == mi.meshSize) || m.columns != mi.columns ||
                       m.heights != mi.heights || m.vertices != mi.vertices ||
                       m.triangles != mi.triangles;
            }
        }
        return false;
    }

    // Builds the library shape from the slot's inputs (scale applied), or marks it invalid.
    void buildShape(ColliderSlot& s) {
        // The collider must be out of the library world by now: its object or its body's compound
        // holds a plain pointer to the old shape, which is freed here. syncCollider therefore
        // calls unplace first. The triangle shape in turn points into the mesh data, so it is
        // released before the mesh.
        const Collider& c = *s.collider;
        s.shape.reset();
        s.mesh.reset();
        std::string why = c.validationError();
        if (why.empty() && !finite(s.in.scale)) why = "its object's scale is not finite";
        if (!why.empty()) {
            s.valid = false;
            // The flag is cleared by a successful build, so a collider that stays broken through
            // several edits logs once, and one that is repaired and broken again logs anew.
            if (!s.errorLogged) {
                log::error(c.typeName() + " on '" + c.owner()->path() +
                           "' is left out of physics: " + why);
                s.errorLogged = true;
            }
            return;
        }
        s.valid = true;
        s.errorLogged = false;
        if (c.kind() == ColliderKind::Mesh) {
            auto& m = static_cast<const MeshCollider&>(c);
            std::vector<Vec3> tris = m.buildTriangles();
            s.mesh = std::make_unique<btTriangleMesh>(true, false);
            for (size_t i = 0; i + 2 < tris.size(); i += 3) {
                auto v = [&](size_t k) {
                    // The centre offset is added before scaling, so it scales with the object.
                    // Rotation and position are not baked in; shapePose supplies them, which lets
                    // the mesh move without a rebuild.
                    return bt(kelm::scale(tris[i + k] + m.center, s.in.scale));
                };
                s.mesh->addTriangle(v(0), v(1), v(2), false);
            }
            s.shape = std::make_unique<btBvhTriangleMeshShape>(s.mesh.get(), true, true);
            return;
        }
        // Library shapes are built at world size; the primitive is placed at the origin here
        // only to read its dimensions.
        Primitive p = makePrimitive(c, {}, Quat::identity(), s.in.scale);
        switch (c.kind()) {
            case ColliderKind::Box: {
                auto box = std::make_unique<btBoxShape>(bt(p.halfExtents));
                // The library keeps the collision margin inside the box, so it has to stay well
                // below the thinnest half extent. A half extent of 0.1 gives a margin of 0.02;
                // from 0.2 upwards the cap of 0.04 applies. The outer size of the box does not
                // change.
                float smallest = std::min({p.halfExtents.x, p.halfExtents.y, p.halfExtents.z});
                box->setMargin(std::min(0.04f, smallest * 0.2f));
                s.shape = std::move(box);
                break;
            }
            case ColliderKind::Sphere:
                s.shape = std::make_unique<btSphereShape>(p.radius);
                break;
            case ColliderKind::Capsule: {
                auto& cap = static_cast<const CapsuleCollider&>(c);
                // The library wants the length of the cylinder between the two cap centres, not
                // the total height: radius 0.5 with a half segment of 0.5 gives a cylinder of 1
                // and a capsule 2 tall.
                float cyl = 2 * p.halfSegment;
                if (cap.direction == CapsuleDirection::X)
                    s.shape = std::make_unique<btCapsuleShapeX>(p.radius, cyl);
                else if (cap.direction == CapsuleDirection::Z)
                    s.shape = std::make_unique<btCapsuleShapeZ>(p.radius, cyl);
                else
                    s.shape = std::make_unique<btCapsuleShape>(p.radius, cyl);
                break;
            }
            case ColliderKind::Mesh:
                break;
        }
    }

    // World pose of the library object: the shape's centre and the object's rotation. Meshes
    // carry their centre offset in their vertices.
    btTransform shapePose(const ColliderSlot& s) const {
        if (s.collider->kind() == ColliderKind::Mesh) return btPose(s.pos, s.rot);
        return btPose(s.prim.center, s.rot);
    }

    // Recomputes the world primitive and files the collider in the ray index.
    void updatePrimitive(ColliderSlot& s) {
        // Must run after the pose or scale in the slot changes and before the collider is placed:
        // shapePose takes the centre from this primitive, and fatten takes the box from the grid
        // entry. An invalid collider leaves the ray index, so rays and off-tree tests no longer
        // meet it.
        s.prim = makePrimitive(*s.collider, s.pos, s.rot, s.in.scale);
        if (!s.valid) {
            grid.remove(s.grid);
            return;
        }
        Vec3 mn, mx;
        if (s.collider->kind() != ColliderKind::Mesh || s.prim.plane) {
            primitiveBounds(s.prim, mn, mx);
        } else {
            // A mesh has no primitive to measure, so its box comes from the library shape at the
            // current pose.
            btVector3 a, b;
            s.shape->getAabb(shapePose(s), a, b);
            mn = fromBt(a);
            mx = fromBt(b);
        }
        grid.update(&s, s.grid, mn, mx);
    }

    // ---------------------------------------------------------------- placing colliders

    // A static collider's box in the contact broadphase is its true box grown by
    // kStaticFatMargin, and is only renewed when the collider leaves it: a walking unit then
    // costs the broadphase one update every few frames instead of every frame. Contacts are
    // still exact, since the narrow phase reads the real pose.
    static bool inside(Vec3 mn, Vec3 mx, Vec3 fmn, Vec3 fmx) {
        return mn.x >= fmn.x && mn.y >= fmn.y && mn.z >= fmn.z && mx.x <= fmx.x && mx.y <= fmx.y &&
               mx.z <= fmx.z;
    }
    void fatten(ColliderSlot& s) {
        Vec3 m{kStaticFatMargin, kStaticFatMargin, kStaticFatMargin};
        // Works from the grid entry, so updatePrimitive must have run for the current pose, and
        // the object must already be in the library world, since it has no broadphase handle
        // otherwise.
        s.fatMin = s.grid.mn - m;
        s.fatMax = s.grid.mx + m;
        broadphase.setAabb(s.object->getBroadphaseHandle(), bt(s.fatMin), bt(s.fatMax),
                           &dispatcher);
    }

    // Solid convex colliders with a body become parts of its compound. Triggers keep an object of
    // their own, as the no-response flag applies to a whole object, and meshes stay separate
    // static objects.
    bool wantsChild(const ColliderSlot& s) const {
        return s.valid && s.body && !s.in.isTrigger && s.collider->kind() != ColliderKind::Mesh;
    }

    // Takes the collider out of the library world (stand-alone object or compound part).
    void unplace(ColliderSlot& s) {
        if (s.object) {
            // An off-tree object is already out of the library world, so only the count needs
            // correcting. Otherwise it has to be removed before it is freed, because the world
            // holds a plain pointer to it.
            if (s.offTree) {
                s.offTree = false;
                --offTreeCount;
            } else {
                dyn.removeCollisionObject(s.object.get());
            }
            if (s.objectGroup == kGroupTrigger)
                triggers.erase(std::remove(triggers.begin(), triggers.end(), &s), triggers.end());
            s.object.reset();
        }
        if (s.child >= 0 && s.body) {
            BodySlot& b = *s.body;
            int i = s.child;
            b.compound->removeChildShapeByIndex(i);  // moves the last part into slot i
            // Repeats the library's swap so that children[i] stays compound child i, which partOf
            // relies on. With parts A, B, C and B removed, C moves to index 1 and its child field
            // follows. When s is itself the last part, the line below writes i into s.child again,
            // so -1 has to be set after the swap.
            b.children[i] = b.children.back();
            b.children[i]->child = i;
            b.children.pop_back();
            s.child = -1;
            refreshBodyMass(b);
        }
    }

    // Puts the collider into the library world according to its current state.
    void place(ColliderSlot& s) {
        // Starting with unplace makes this callable at any time: a collider already placed is
        // taken out and put back according to its new state. An invalid one stays out.
        unplace(s);
        if (!s.valid) return;
        if (wantsChild(s)) {
            BodySlot& b = *s.body;
            // The part's pose relative to the body, from the pose the slot last saw and not the
            // library's. Both b.pos and s.pos must therefore belong to the same sync.
            s.childLocal = btPose(b.pos, b.rot).inverse() * shapePose(s);
            s.child = static_cast<int>(b.children.size());
            b.children.push_back(&s);
            b.compound->addChildShape(s.childLocal, s.shape.get());
            refreshBodyMass(b);
            return;
        }
        if (s.body && !s.in.isTrigger && s.collider->kind() == ColliderKind::Mesh &&
            !s.body->kinematic)
            log::error("MeshCollider on '" + s.collider->owner()->path() +
                       "' cannot move with a non-kinematic Rigidbody; it stays a static collider");
        s.object = std::make_unique<btCollisionObject>();
        btCollisionObject& o = *s.object;
        o.setCollisionShape(s.shape.get());
        o.setWorldTransform(shapePose(s));
        // partOf and isTriggerObject cast this pointer back according to the user index, so the
        // two have to be set together. The slot's address stays fixed for its whole life.
        o.setUserPointer(&s);
        o.setUserIndex(kObjCollider);
        o.setFriction(kFriction);
        o.setRestitution(0);
        int group, mask;
        if (s.in.isTrigger) {
            // Contacts with a trigger are still found and kept, but the solver does not push
            // anything apart because of them.
            o.setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT |
                                btCollisionObject::CF_NO_CONTACT_RESPONSE);
            // The dispatcher skips a pair in which neither object is active. Static colliders are
            // put to sleep below, so it is the trigger staying awake that lets the two be tested
            // against each other.
            o.forceActivationState(DISABLE_DEACTIVATION);
            group = kGroupTrigger;
            mask = kMaskTrigger;
        } else {
            o.setCollisionFlags(btCollisionObject::CF_STATIC_OBJECT);
            // Asleep, so the library does not refresh its bounds every step; sync moves it.
            o.forceActivationState(ISLAND_SLEEPING);
            group = kGroupStatic;
            mask = kMaskStatic;
        }
        s.objectGroup = group;
        dyn.addCollisionObject(&o, group, mask);
        if (s.in.isTrigger) triggers.push_back(&s);
        if (!s.in.isTrigger) fatten(s);
    }

    // Static colliders never pair with each other, only with dynamic bodies and triggers, yet
    // the library's tree tests every moving one against every other (a battle of walking units
    // made that most of the step, growing faster than the units). So while no solid dynamic
    // body exists, a static collider that moves leaves the library world; its trigger contacts
    // are found through the ray index instead (findOffTreeTouches). A solid body appearing
    // puts them all back.
    void moveOffTree(ColliderSlot& s) {
        // The object and its shape are kept, so coming back only takes a new entry in the
        // broadphase. From here on its stored pose goes stale, which is why findOffTreeTouches
        // sets it before each test.
        dyn.removeCollisionObject(s.object.get());
        s.offTree = true;
        ++offTreeCount;
    }
    void putBackOnTree(ColliderSlot& s) {
        // The pose goes in first because adding the object makes its broadphase entry from it;
        // fatten comes last because it needs that entry's handle.
        s.object->setWorldTransform(shapePose(s));
        dyn.addCollisionObject(s.object.get(), kGroupStatic, kMaskStatic);
        s.offTree = false;
        --offTreeCount;
        fatten(s);
    }
    // A body with no solid parts does not count: it has nothing for a static collider to stop, so
    // the statics may stay out of the tree.
    bool solidDynamicBodyExists() const {
        for (auto& b : bodies)
            if (b->inWorld && !b->kinematic && !b->children.empty()) return true;
        return false;
    }

    // Trigger contacts of the colliders out of the tree, with the poses the library's own
    // contacts of this step use.
    struct TouchTest : btCollisionWorld::ContactResultCallback {
        bool touching = false;
        btScalar addSingleResult(btManifoldPoint& cp, const btCollisionObjectWrapper*, int, int,
                                 const btCollisionObjectWrapper*, int, int) override {
            // The library also reports points that are merely close, with a positive distance;
            // touching means zero or overlapping.
            if (cp.getDistance() <= 0) touching = true;
            return 0;
        }
    };
    void findOffTreeTouches() {
        offTreeTouches.clear();
        if (offTreeCount == 0) return;
        for (ColliderSlot* t : triggers) {
            if (!t->valid || !t->object || !t->grid.present) continue;
            const Vec3 mn = t->grid.mn, mx = t->grid.mx;
            // Gathers candidates by the trigger's box, drops those whose own boxes do not overlap
            // it, and leaves the exact and costlier pair test for the rest. No check for a shared
            // body is needed as in findTriggerContacts: a collider is moved off the tree only
            // while it has no body, and setBody takes it out of that state first.
            grid.overlap(mn, mx, [&](ColliderSlot* c) {
                if (!c->offTree || !c->grid.present) return;
                const GridEntry& e = c->grid;
                if (e.mx.x < mn.x || e.mn.x > mx.x || e.mx.y < mn.y || e.mn.y > mx.y ||
                    e.mx.z < mn.z || e.mn.z > mx.z)
                    return;
                if (c->collider->owner() == t->collider->owner()) return;
                TouchTest test;
                c->object->setWorldTransform(shapePose(*c));
                dyn.contactPairTest(t->object.get(), c->object.get(), test);
                if (test.touching) offTreeTouches.push_back(pairKey(t->id, c->id));
            });
        }
    }

    // Changes which body a collider belongs to and leaves it out of the library world; the caller
    // must call place afterwards. The unplace has to come before s.body changes, since it uses the
    // old body to find the compound the part is in.
    void setBody(ColliderSlot& s, BodySlot* b) {
        if (s.body == b) return;
        unplace(s);
        if (s.body) {
            auto& m = s.body->members;
            m.erase(std::remove(m.begin(), m.end(), &s), m.end());
        }
        s.body = b;
        if (b) b->members.push_back(&s);
    }

    // ---------------------------------------------------------------- bodies

    void refreshBodyMass(BodySlot& b) {
        btRigidBody& body = *b.body;
        if (b.kinematic) {
            body.setMassProps(0, btVector3(0, 0, 0));
        } else {
            btVector3 inertia(0, 0, 0);
            // Without solid parts the inertia stays zero, which the library treats as no turning
            // response to torque at all. The centre of mass is the body object's origin, wherever
            // the parts are, because the compound is not recentred.
            if (b.compound->getNumChildShapes() > 0)
                b.compound->calculateLocalInertia(b.mass, inertia);
            body.setMassProps(b.mass, inertia);
        }
        // setMassProps changes only the local inertia. The world-space tensor, which applyPending
        // multiplies torque by, is recomputed here.
        body.updateInertiaTensor();
        if (b.inWorld) dyn.updateSingleAabb(&body);
    }

    void addToWorld(BodySlot& b) {
        btRigidBody& body = *b.body;
        // Both flags are cleared first so that a body switched from kinematic to dynamic does not
        // keep either of them. Group and mask are fixed when a body is added, which is why such a
        // switch means removing and adding it again.
        int flags = body.getCollisionFlags() &
                    ~(btCollisionObject::CF_KINEMATIC_OBJECT | btCollisionObject::CF_STATIC_OBJECT);
        if (b.kinematic) flags |= btCollisionObject::CF_KINEMATIC_OBJECT;
        body.setCollisionFlags(flags);
        refreshBodyMass(b);
        body.setGravity(b.gravity && !b.kinematic ? bt(gravity) : btVector3(0, 0, 0));
        body.forceActivationState(DISABLE_DEACTIVATION);
        if (b.kinematic)
            dyn.addRigidBody(&body, kGroupKinematic, kMaskKinematic);
        else
            dyn.addRigidBody(&body, kGroupDynamic, kMaskDynamic);
        // addRigidBody may reset gravity from the world; ours is per body.
        body.setGravity(b.gravity && !b.kinematic ? bt(gravity) : btVector3(0, 0, 0));
        b.inWorld = true;
    }

    void removeFromWorld(BodySlot& b) {
        if (!b.inWorld) return;
        dyn.removeRigidBody(b.body.get());
        b.inWorld = false;
    }

    static float usableMass(const Rigidbody& rb) {
        // Zero, negative, NaN and infinite masses all become kMinMass, so a dynamic body keeps a
        // finite, non-zero mass whatever the designer typed.
        return std::isfinite(rb.mass) && rb.mass > kMinMass ? rb.mass : kMinMass;
    }

    // ---------------------------------------------------------------- sync

    void syncBody(BodySlot& b) {
        Rigidbody& rb = *b.rb;
        SceneObject* o = rb.owner();
        float mass = usableMass(rb);
        if (rb.isKinematic != b.kinematic) {
            removeFromWorld(b);
            b.kinematic = rb.isKinematic;
            b.mass = mass;
            b.gravity = rb.useGravity;
            if (!b.kinematic) {
                // writeBack stores a kinematic body's motion in the component, so a body that is
                // carried and then released goes on at the speed it was being moved.
                b.body->setLinearVelocity(bt(rb.velocity_));
                b.body->setAngularVelocity(bt(rb.angularVelocity_));
            }
            addToWorld(b);
            // Parts of a mesh collider change between logged and not; re-place them.
            for (ColliderSlot* m : b.members)
                if (m->collider->kind() == ColliderKind::Mesh) place(*m);
        }
        if (mass != b.mass) {
            b.mass = mass;
            refreshBodyMass(b);
        }
        if (rb.useGravity != b.gravity) {
            b.gravity = rb.useGravity;
            b.body->setGravity(b.gravity && !b.kinematic ? bt(gravity) : btVector3(0, 0, 0));
        }
        Vec3 p = o->position();
        Quat q = o->rotation();
        // The stored pose is the one writeBack read back after the last step. If nothing else has
        // moved the object, the body returns here and the library's own pose is left untouched;
        // any difference is treated as a teleport, which keeps the body's velocity.
        if (p == b.pos && q == b.rot) return;
        b.pos = p;
        b.rot = q;
        btTransform t = btPose(p, q);
        b.body->setWorldTransform(t);
        // A kinematic body's velocity comes from how far it moved since the last step, so only
        // its current pose is set; a teleported dynamic body starts from the new pose.
        if (!b.kinematic) b.body->setInterpolationWorldTransform(t);
        dyn.updateSingleAabb(b.body.get());
    }

    void syncCollider(ColliderSlot& s) {
        Collider& c = *s.collider;
        SceneObject* o = c.owner();
        // A collider moved out from under its body falls back to the next one up.
        if (s.body) {
            SceneObject* bo = s.body->rb->owner();
            if (o != bo && !o->isChildOf(bo)) {
                setBody(s, nearestBodyOf(o));
                place(s);
            }
        }
        Vec3 p = o->position();
        Quat q = o->rotation();
        Vec3 sc = o->lossyScale();
        // Compared before the pose: a rebuild handles the new pose as well and returns. Its order
        // is fixed: unplace while the old shape lives, read the inputs, build, update the
        // primitive, then place.
        if (inputsChanged(c, s, sc)) {
            unplace(s);
            readInputs(c, s, sc);
            s.pos = p;
            s.rot = q;
            buildShape(s);
            updatePrimitive(s);
            place(s);
            return;
        }
        if (p == s.pos && q == s.rot) return;
        s.pos = p;
        s.rot = q;
        updatePrimitive(s);
        if (s.object) {
            // Mesh colliders never leave the library world here. rayOne casts against their
            // library object's pose, which would be out of date if they did.
            if (!s.in.isTrigger && !s.body && s.collider->kind() != ColliderKind::Mesh &&
                !staticsNeeded) {
                // Out of the library world its object's pose waits until it is asked for.
                if (!s.offTree) moveOffTree(s);
                return;
            }
            s.object->setWorldTransform(shapePose(s));
            if (s.in.isTrigger) {
                dyn.updateSingleAabb(s.object.get());
            } else if (!s.offTree && !inside(s.grid.mn, s.grid.mx, s.fatMin, s.fatMax)) {
                // Between renewals the object's pose is current but its broadphase box is not,
                // which is harmless because the wider box still encloses it.
                fatten(s);
            }
        } else if (s.child >= 0) {
            BodySlot& b = *s.body;
            // syncAll has already handled the bodies, so b.pos is this sync's pose and not the
            // last one's.
            btTransform local = btPose(b.pos, b.rot).inverse() * shapePose(s);
            if (!samePose(local, s.childLocal)) {
                s.childLocal = local;
                b.compound->updateChildTransform(s.child, local, true);
                if (b.inWorld) dyn.updateSingleAabb(b.body.get());
            }
        }
    }

    // The slots, their components and objects lie scattered in memory, thousands of them in a
    // big battle: the passes ask for them ahead (slot, then component, then object, each read
    // from the one before), so that the cache misses overlap instead of coming one at a time.
    static constexpr size_t kAhead = 4;
    static constexpr size_t kColliderAhead = 8;
    static void prefetchLines(const void* p, size_t bytes) {
        prefetchSpan(p, static_cast<const char*>(p) + bytes);
    }
    // A slot type without kHotBytes is fetched whole, as BodySlot is.
    template <class S>
    static constexpr size_t hotBytes() {
        if constexpr (requires { S::kHotBytes; }) return S::kHotBytes;
        else return sizeof(S);
    }
    template <class Slots, class Part>
    static void prefetchAhead(const Slots& slots, size_t i, Part part) {
        const size_t n = slots.size();
        // Three stages at different distances: at index i the slot of i + 12 is requested, the
        // component of i + 8 and the object of i + 4. Each stage reads a pointer from what the
        // earlier one fetched four steps before. The bounds checks make the stages drop out one
        // after another near the end.
        if (i + 3 * kAhead < n) {
            using S = std::remove_reference_t<decltype(*slots[i])>;
            prefetchLines(slots[i + 3 * kAhead].get(), std::min(sizeof(S), hotBytes<S>()));
        }
        if (i + 2 * kAhead < n) prefetchLines(part(*slots[i + 2 * kAhead]), 128);
        if (i + kAhead < n)
            if (const SceneObject* o = part(*slots[i + kAhead])->owner()) o->prefetchTransform();
    }

    void syncAll() {
        for (size_t i = 0; i < bodies.size(); ++i) {
            prefetchAhead(bodies, i, [](const BodySlot& b) { return b.rb; });
            syncBody(*bodies[i]);
        }
        // Settled after the bodies and before the colliders, so that syncCollider sees this sync's
        // answer. When a solid body appears, the colliders off the tree all return at once, before
        // the step can need them. When the last one goes, nothing is moved here; colliders leave
        // one by one as they next move.
        const bool needed = solidDynamicBodyExists();
        if (needed && !staticsNeeded && offTreeCount > 0)
            for (auto& c : colliders)
                if (c->offTree) putBackOnTree(*c);
        staticsNeeded = needed;
        const size_t n = colliders.size();
        for (size_t i = 0; i < n; ++i) {
            if (i + kColliderAhead < n) {
                const Ahead& a = ahead[i + kColliderAhead];
                prefetchLines(a.slot, ColliderSlot::kHotBytes);
                prefetchLines(a.collider, 128);
                a.object->prefetchTransform();
            }
            syncCollider(*colliders[i]);
        }
        lastSyncFrame = frame();
    }

    BodySlot* nearestBodyOf(SceneObject* o) {
        // Walks from the object itself up to the root and takes the first registered Rigidbody.
        // The slot test matters in removeBody, which clears the component's slot first so that
        // this search passes over the body being removed.
        for (SceneObject* cur = o; cur; cur = cur->parent())
            for (auto& comp : cur->components())
                if (auto* rb = dynamic_cast<Rigidbody*>(comp.get()))
                    if (rb->slot_.p && rb->world_.p && rb->slot_.p->rb == rb) return rb->slot_.p;
        return nullptr;
    }

    // ---------------------------------------------------------------- stepping

    void applyPending(float dt) {
        for (auto& bp : bodies) {
            BodySlot& b = *bp;
            Rigidbody& rb = *b.rb;
            if (b.kinematic) {
                // Pushes given to a kinematic body are dropped, so they do not pile up and go off
                // all at once when it turns dynamic.
                rb.pendingDv_ = {};
                rb.pendingDw_ = {};
                rb.pendingTorqueImpulse_ = {};
                continue;
            }
            btRigidBody& body = *b.body;
            Vec3 v = fromBt(body.getLinearVelocity()) + rb.pendingDv_;
            // The pending velocity changes are added as they are, while the torque impulse first
            // goes through the inverse inertia, so a heavy or long body turns less from it.
            Vec3 w = fromBt(body.getAngularVelocity()) + rb.pendingDw_ +
                     fromBt(body.getInvInertiaTensorWorld() * bt(rb.pendingTorqueImpulse_));
            rb.pendingDv_ = {};
            rb.pendingDw_ = {};
            rb.pendingTorqueImpulse_ = {};
            float drag = std::isfinite(rb.drag) && rb.drag > 0 ? rb.drag : 0;
            float angularDrag =
                std::isfinite(rb.angularDrag) && rb.angularDrag > 0 ? rb.angularDrag : 0;
            // Dividing instead of multiplying by 1 - drag * dt slows the body without ever
            // reversing it, however large the drag. With drag 2 and dt 0.02, a speed of 10 becomes
            // 10 / 1.04, about 9.62. Library damping is set to 0 in addBody so that drag is not
            // applied twice.
            if (drag > 0) v = v / (1 + drag * dt);
            if (angularDrag > 0) w = w / (1 + angularDrag * dt);
            body.setLinearVelocity(bt(v));
            body.setAngularVelocity(bt(w));
        }
    }

    void writeBack() {
        for (auto& bp : bodies) {
            BodySlot& b = *bp;
            if (b.kinematic) {
                // The library derives this from how far the body moved since the last step. Its
                // object's pose is not written, as game code is what moves it.
                b.rb->velocity_ = fromBt(b.body->getLinearVelocity());
                b.rb->angularVelocity_ = fromBt(b.body->getAngularVelocity());
                continue;
            }
            const btTransform& t = b.body->getWorldTransform();
            SceneObject* o = b.rb->owner();
            o->setPosition(fromBt(t.getOrigin()));
            o->setRotation(fromBt(t.getRotation()));
            // Read back rather than copied from the library: going through a parent's transform
            // can round the values, and the exact comparison in syncBody would then take the
            // difference for a teleport at the next sync.
            b.pos = o->position();
            b.rot = o->rotation();
            b.rb->velocity_ = fromBt(b.body->getLinearVelocity());
            b.rb->angularVelocity_ = fromBt(b.body->getAngularVelocity());
        }
        // The bodies' colliders moved with their objects.
        for (auto& bp : bodies)
            if (!bp->kinematic)
                for (ColliderSlot* m : bp->members) syncCollider(*m);
    }

    // Finds the collider a contact point belongs to. For a body, the point's index is the compound
    // child that was hit, which matches children; an index outside the list falls back to the
    // first part. Null means an object of neither kind or a body without parts.
    ColliderSlot* partOf(const btCollisionObject* co, int index) const {
        if (co->getUserIndex() == kObjCollider)
            return static_cast<ColliderSlot*>(co->getUserPointer());
        if (co->getUserIndex() != kObjBody) return nullptr;
        auto* b = static_cast<BodySlot*>(co->getUserPointer());
        if (b->children.empty()) return nullptr;
        if (index >= 0 && index < static_cast<int>(b->children.size())) return b->children[index];
        return b->children.front();
    }

    static bool isTriggerObject(const btCollisionObject* co) {
        return co->getUserIndex() == kObjCollider &&
               static_cast<ColliderSlot*>(co->getUserPointer())->in.isTrigger;
    }

    void findTriggerContacts() {
        found.clear();
        int n = dispatcher.getNumManifolds();
        for (int i = 0; i < n; ++i) {
            btPersistentManifold* m = dispatcher.getManifoldByIndexInternal(i);
            int pts = m->getNumContacts();
            if (pts == 0) continue;
            const btCollisionObject* a = m->getBody0();
            const btCollisionObject* b = m->getBody1();
            if (!isTriggerObject(a) && !isTriggerObject(b)) continue;
            for (int j = 0; j < pts; ++j) {
                const btManifoldPoint& pt = m->getContactPoint(j);
                // A contact manifold outlives actual touching by a small distance, so points that
                // are still apart do not count.
                if (pt.getDistance() > 0) continue;
                ColliderSlot* ca = partOf(a, pt.m_index0);
                ColliderSlot* cb = partOf(b, pt.m_index1);
                if (!ca || !cb || ca == cb) continue;
                // Colliders on one object, or moving with the same body, would touch permanently
                // and are not reported to each other.
                if (ca->collider->owner() == cb->collider->owner()) continue;
                if (ca->body && ca->body == cb->body) continue;
                found.push_back(pairKey(ca->id, cb->id));
            }
        }
        found.insert(found.end(), offTreeTouches.begin(), offTreeTouches.end());
        // set_difference needs both lists sorted. touching already is, being the sorted list of
        // the step before.
        std::sort(found.begin(), found.end());
        found.erase(std::unique(found.begin(), found.end()), found.end());
        entered.clear();
        // Keeps the pairs that touch now and did not in the last step: with touching {A, B} and
        // found {B, C}, only C is entered. A is forgotten, so it counts as new if it touches
        // again. A collider that is removed and added again gets a new id and therefore enters
        // anew.
        std::set_difference(found.begin(), found.end(), touching.begin(), touching.end(),
                            std::back_inserter(entered));
        touching.swap(found);

        enters.clear();
        for (uint64_t k : entered) {
            auto ia = byId.find(static_cast<uint32_t>(k >> 32));
            auto ib = byId.find(static_cast<uint32_t>(k & 0xffffffffu));
            if (ia == byId.end() || ib == byId.end()) continue;
            ColliderSlot* a = ia->second;
            ColliderSlot* b = ib->second;
            Enter e;
            e.a = a->collider->owner();
            e.b = b->collider->owner();
            // When the body is on the collider's own object, aBody stays empty, as that object
            // would otherwise be told twice.
            if (a->body && a->body->rb->owner() != a->collider->owner())
                e.aBody = a->body->rb->owner();
            if (b->body && b->body->rb->owner() != b->collider->owner())
                e.bBody = b->body->rb->owner();
            enters.push_back(e);
        }
    }

    static void deliver(const Ref<SceneObject>& to, const Ref<SceneObject>& other) {
        // Goes by index and checks the size each time round, because a handler may add or remove
        // components and so invalidate an iterator.
        for (size_t i = 0;; ++i) {
            // Handlers may destroy or deactivate either object; look both up again each time.
            SceneObject* r = to.get();
            SceneObject* o = other.get();
            if (!r || !o || !r->activeInHierarchy() || i >= r->components().size()) return;
            auto* b = dynamic_cast<Behaviour*>(r->components()[i].get());
            if (b && b->isActiveAndEnabled()) b->onTriggerEnter(*o);
        }
    }

    void deliverEnters() {
        // Handlers may start new contacts (by enabling colliders); those wait for the next step.
        std::vector<Enter> batch;
        // Taken out of enters first, so the list being walked cannot change while handlers run.
        batch.swap(enters);
        for (const Enter& e : batch) {
            ++triggerEnters;
            // For each pair the order is fixed: the collider with the lower id, its body's object,
            // then the other collider and its body's object. The argument passed is the other
            // collider's object, even when that collider moves with a body further up.
            deliver(e.a, e.b);
            if (e.aBody) deliver(e.aBody, e.b);
            deliver(e.b, e.a);
            if (e.bBody) deliver(e.bBody, e.a);
        }
        batch.clear();
        if (enters.empty()) enters.swap(batch);  // keep the capacity
    }
};

// ==================================================================== PhysicsWorld

PhysicsWorld::PhysicsWorld() : impl_(std::make_unique<Impl>()) {}
PhysicsWorld::~PhysicsWorld() = default;

Vec3 PhysicsWorld::gravity() const {
    return impl_->gravity;
}

void PhysicsWorld::setGravity(Vec3 g) {
    if (!finite(g)) {
        log::error("physics gravity must be finite");
        return;
    }
    impl_->gravity = g;
    // The bodies carry a flag that makes them ignore the world's gravity, so the loop below is
    // what changes them, leaving out kinematic ones and those with gravity switched off.
    impl_->dyn.setGravity(bt(g));
    for (auto& b : impl_->bodies)
        b->body->setGravity(b->gravity && !b->kinematic ? bt(g) : btVector3(0, 0, 0));
}

PhysicsWorld::Stats PhysicsWorld::stats() const {
    Stats s;
    s.colliders = 0;
    // Colliders rejected by buildShape stay registered but are not counted.
    for (auto& c : impl_->colliders)
        if (c->valid) ++s.colliders;
    s.bodies = impl_->bodies.size();
    s.touchingPairs = impl_->touching.size();
    s.steps = impl_->steps;
    s.triggerEnters = impl_->triggerEnters;
    s.offTree = impl_->offTreeCount;
    return s;
}

void PhysicsWorld::syncTransforms() {
    impl_->syncAll();
}

void PhysicsWorld::syncIfStale() {
    // Without autoSyncTransforms the first query of a frame syncs and the later ones reuse it.
    // Objects moved after that sync, or after a fixed step in the same frame, are then seen where
    // they were until syncTransforms or the next frame.
    if (autoSyncTransforms || impl_->lastSyncFrame != impl_->frame()) impl_->syncAll();
}

void PhysicsWorld::onFixedStep(World& world, float dt) {
    Impl& m = *impl_;
    m.world = &world;
    m.syncAll();
    m.findOffTreeTouches();
    m.applyPending(dt);
    // Zero sub-steps means one single step of exactly dt; the library neither splits it nor
    // carries time over to the next call.
    m.dyn.stepSimulation(dt, 0, dt);
    m.writeBack();
    // writeBack has just refreshed the slots, so a ray cast later in this frame need not sync
    // again.
    m.lastSyncFrame = m.frame();
    ++m.steps;
    m.findTriggerContacts();
    m.deliverEnters();
}

// ---------------------------------------------------------------- registration

void PhysicsWorld::addCollider(Collider* c) {
    Impl& m = *impl_;
    // A collider that already has a slot is left as it is, so registering twice does no harm.
    if (c->slot_.p) return;
    m.world = &c->world();
    auto slot = std::make_unique<ColliderSlot>();
    ColliderSlot& s = *slot;
    s.collider = c;
    s.id = m.nextId++;
    s.ownerSerial = c->owner()->serial();
    s.index = m.colliders.size();
    SceneObject* o = c->owner();
    s.pos = o->position();
    s.rot = o->rotation();
    m.readInputs(*c, s, o->lossyScale());
    m.buildShape(s);
    m.updatePrimitive(s);
    c->slot_.p = &s;
    c->world_.p = this;
    m.byId[s.id] = &s;
    m.colliders.push_back(std::move(slot));
    m.ahead.push_back({&s, c, o});
    // The body is attached only after the shape and primitive exist, and placing comes last, since
    // it needs all three to choose between a compound part and an object of its own.
    BodySlot* b = m.nearestBodyOf(o);
    if (b) m.setBody(s, b);
    m.place(s);
}

void PhysicsWorld::removeCollider(Collider* c) {
    Impl& m = *impl_;
    ColliderSlot* s = c->slot_.p;
    if (!s) return;
    m.unplace(*s);
    m.setBody(*s, nullptr);
    m.grid.remove(s->grid);
    m.byId.erase(s->id);
    size_t i = s->index;
    c->slot_.p = nullptr;
    c->world_.p = nullptr;
    // The last slot moves into the gap, so removal costs the same wherever the collider is. Unless
    // it was the last one itself, s is freed by this line, which is why its index was copied and
    // its other records were cleared first.
    m.colliders[i] = std::move(m.colliders.back());
    m.colliders[i]->index = i;
    m.colliders.pop_back();
    m.ahead[i] = m.ahead.back();
    m.ahead.pop_back();
}

void PhysicsWorld::addBody(Rigidbody* rb) {
    Impl& m = *impl_;
    if (rb->slot_.p) return;
    m.world = &rb->world();
    auto slot = std::make_unique<BodySlot>();
    BodySlot& b = *slot;
    b.rb = rb;
    b.index = m.bodies.size();
    SceneObject* o = rb->owner();
    b.pos = o->position();
    b.rot = o->rotation();
    b.mass = Impl::usableMass(*rb);
    b.kinematic = rb->isKinematic;
    b.gravity = rb->useGravity;
    // The rigid body only borrows this shape. BodySlot declares compound before body, so the body
    // is destroyed first and never points at a freed shape.
    b.compound = std::make_unique<btCompoundShape>(true, 0);
    // There is no motion state: poses go in through syncBody and come out in writeBack. The
    // inertia is filled in by refreshBodyMass once the body is added to the world.
    btRigidBody::btRigidBodyConstructionInfo info(b.kinematic ? 0 : b.mass, nullptr,
                                                  b.compound.get());
    info.m_friction = kFriction;
    info.m_restitution = 0;
    info.m_linearDamping = 0;
    info.m_angularDamping = 0;
    info.m_linearSleepingThreshold = 0;
    info.m_angularSleepingThreshold = 0;
    info.m_startWorldTransform = btPose(b.pos, b.rot);
    b.body = std::make_unique<btRigidBody>(info);
    b.body->setUserPointer(&b);
    b.body->setUserIndex(kObjBody);
    // Gravity is set body by body, so that useGravity can switch it off for one of them; a change
    // of the world's gravity must not overwrite that.
    b.body->setFlags(b.body->getFlags() | BT_DISABLE_WORLD_GRAVITY);
    if (!b.kinematic) {
        b.body->setLinearVelocity(bt(rb->velocity_));
        b.body->setAngularVelocity(bt(rb->angularVelocity_));
    }
    rb->slot_.p = &b;
    rb->world_.p = this;
    m.bodies.push_back(std::move(slot));
    m.addToWorld(b);
    // Colliders below that now move with this body.
    for (Collider* c : o->getComponentsInChildren<Collider>()) {
        ColliderSlot* s = c->slot_.p;
        if (!s) continue;
        // Looked up for each collider rather than set to the new body: one below a second
        // Rigidbody further down keeps that nearer body and is not touched.
        BodySlot* want = m.nearestBodyOf(c->owner());
        if (want != s->body) {
            m.setBody(*s, want);
            m.place(*s);
        }
    }
}

void PhysicsWorld::removeBody(Rigidbody* rb) {
    Impl& m = *impl_;
    BodySlot* b = rb->slot_.p;
    if (!b) return;
    // Called from onDisable (hierarchy intact: parts go to the next body up) or from the
    // component's destructor at teardown (hierarchy half gone: parts just stand alone).
    bool rehome = rb->owner() && !rb->owner()->isDestroyed();
    if (!b->kinematic) {
        // Saved in the component, from which addBody restores it, so a body that is disabled and
        // enabled again keeps its motion.
        rb->velocity_ = fromBt(b->body->getLinearVelocity());
        rb->angularVelocity_ = fromBt(b->body->getAngularVelocity());
    }
    // A copy, because setBody erases from members while the loop runs and the slot itself is gone
    // before the second loop.
    std::vector<ColliderSlot*> parts = b->members;
    for (ColliderSlot* s : parts) m.setBody(*s, nullptr);
    m.removeFromWorld(*b);
    // Has to happen before the parts look for a new body below, or nearestBodyOf would hand them
    // this one again.
    rb->slot_.p = nullptr;
    rb->world_.p = nullptr;
    size_t i = b->index;
    // Frees b unless it is the last slot, in which case pop_back does. Its parts were detached and
    // its body taken out of the library world above.
    m.bodies[i] = std::move(m.bodies.back());
    m.bodies[i]->index = i;
    m.bodies.pop_back();
    for (ColliderSlot* s : parts) {
        if (rehome) m.setBody(*s, m.nearestBodyOf(s->collider->owner()));
        m.place(*s);
    }
}

Rigidbody* PhysicsWorld::bodyOf(const Collider* c) const {
    ColliderSlot* s = c->slot_.p;
    return s && s->body ? s->body->rb : nullptr;
}

// ---------------------------------------------------------------- ray casts

namespace {

// Exact ray test against one collider. d must have length 1, so that t is a distance. t and n are
// meaningful only when it returns true.
bool rayOne(const ColliderSlot& s, Vec3 o, Vec3 d, float tMax, float& t, Vec3& n) {
    // Flat ground planes are solved exactly like the primitives; other meshes go to the library.
    if (s.collider->kind() != ColliderKind::Mesh || s.prim.plane)
        return rayPrimitive(s.prim, o, d, tMax, t, n);
    if (!s.object || !s.shape) return false;
    btVector3 from = bt(o), to = bt(o + d * tMax);
    btCollisionWorld::ClosestRayResultCallback cb(from, to);
    btTransform tf, tt;
    tf.setIdentity();
    tt.setIdentity();
    tf.setOrigin(from);
    tt.setOrigin(to);
    btCollisionWorld::rayTestSingle(tf, tt, s.object.get(), s.shape.get(),
                                    s.object->getWorldTransform(), cb);
    if (!cb.hasHit()) return false;
    // The library gives the hit as a fraction of the segment, which is tMax long: 0.2 of a 50 unit
    // ray is a distance of 10.
    t = cb.m_closestHitFraction * tMax;
    n = fromBt(cb.m_hitNormalWorld).normalized();
    // The normal is turned to face back along the ray, whichever side of the triangle was hit.
    if (dot(n, d) > 0) n = -n;
    return true;
}

struct RayQuery {
    Vec3 o, d;
    float tMax;
    bool hitTriggers;
    std::vector<RaycastHit>* all = nullptr;  // null: nearest only
    float bestT = std::numeric_limits<float>::infinity();
    Vec3 bestN{};
    ColliderSlot* best = nullptr;

    RayQuery(Vec3 origin, Vec3 dir, float maxT, bool triggers)
        : o(origin), d(dir), tMax(maxT), hitTriggers(triggers) {}

    // What the ray index asks after each collider: how far hits still matter.
    float limit() const { return all || !best ? tMax : bestT + kTieDistance; }

    // Decides whether hit s at distance t replaces the best so far. Beyond kTieDistance the nearer
    // one wins; within it, the object created first, then the collider registered first. With the
    // best at 2, a hit at 1.9 wins outright and one at 2.000005 is a tie. This keeps the result
    // from hanging on the order in which the ray index offers colliders.
    static bool before(float t, const ColliderSlot* s, float bt, const ColliderSlot* b) {
        if (!b) return true;
        if (t < bt - kTieDistance) return true;
        if (t > bt + kTieDistance) return false;
        if (s->ownerSerial != b->ownerSerial) return s->ownerSerial < b->ownerSerial;
        return s->id < b->id;
    }

    void test(ColliderSlot* s) {
        if (!s->valid || (s->in.isTrigger && !hitTriggers)) return;
        float limit = all || !best ? tMax : std::min(tMax, bestT + kTieDistance);
        float t;
        Vec3 n;
        if (!rayOne(*s, o, d, limit, t, n)) return;
        if (all) {
            RaycastHit h;
            h.point = o + d * t;
            h.normal = n;
            h.distance = t;
            h.collider = s->collider;
            all->push_back(h);
            return;
        }
        if (before(t, s, bestT, best)) {
            bestT = t;
            bestN = n;
            best = s;
        }
    }
};

}  // namespace

namespace {
bool prepareRay(const Ray& ray, float maxDistance, Vec3& o, Vec3& d, float& tMax) {
    o = ray.origin;
    d = ray.direction;
    if (!finite(o) || !finite(d) || std::isnan(maxDistance) || maxDistance <= 0) return false;
    float len = d.length();
    // Written as a negated comparison so that a NaN length is refused along with a zero one.
    if (!(len > 1e-12f)) return false;
    d = d / len;
    // An infinite maxDistance is accepted and cut to this length, which keeps the end point of the
    // mesh segment finite.
    tMax = std::min(maxDistance, Physics::kMaxRayLength);
    return true;
}
}  // namespace

bool PhysicsWorld::raycast(const Ray& ray, RaycastHit& out, float maxDistance, bool hitTriggers) {
    out = RaycastHit{};
    Vec3 o, d;
    float tMax;
    if (!prepareRay(ray, maxDistance, o, d, tMax)) return false;
    syncIfStale();
    RayQuery q(o, d, tMax, hitTriggers);
    impl_->grid.query(o, d, tMax, [&q](ColliderSlot* s) {
        q.test(s);
        return q.limit();
    });
    if (!q.best) return false;
    out.point = o + d * q.bestT;
    out.normal = q.bestN;
    out.distance = q.bestT;
    out.collider = q.best->collider;
    return true;
}

size_t PhysicsWorld::raycastAll(const Ray& ray, std::vector<RaycastHit>& out, float maxDistance,
                                bool hitTriggers) {
    out.clear();
    Vec3 o, d;
    float tMax;
    if (!prepareRay(ray, maxDistance, o, d, tMax)) return 0;
    syncIfStale();
    RayQuery q(o, d, tMax, hitTriggers);
    q.all = &out;
    impl_->grid.query(o, d, tMax, [&q](ColliderSlot* s) {
        q.test(s);
        return q.limit();
    });
    std::sort(out.begin(), out.end(), [](const RaycastHit& a, const RaycastHit& b) {
        // Distances are compared exactly here, without kTieDistance: near-equality is not
        // transitive, and std::sort needs a consistent order. The slots are still there, since
        // nothing is unregistered between the query and the sort.
        if (a.distance != b.distance) return a.distance < b.distance;
        const ColliderSlot* sa = a.collider->slot_.p;
        const ColliderSlot* sb = b.collider->slot_.p;
        if (sa->ownerSerial != sb->ownerSerial) return sa->ownerSerial < sb->ownerSerial;
        return sa->id < sb->id;
    });
    return out.size();
}

bool PhysicsWorld::raycastCollider(const Collider& c, const Ray& ray, RaycastHit& out,
                                   float maxDistance) {
    out = RaycastHit{};
    Vec3 o, d;
    float tMax;
    if (!prepareRay(ray, maxDistance, o, d, tMax)) return false;
    syncIfStale();
    // Read after the sync, so validity and pose are current. Triggers are not filtered out: a
    // caller who names a collider gets it tested whatever its kind.
    ColliderSlot* s = c.slot_.p;
    if (!s || !s->valid) return false;
    float t;
    Vec3 n;
    if (!rayOne(*s, o, d, tMax, t, n)) return false;
    out.point = o + d * t;
    out.normal = n;
    out.distance = t;
    out.collider = const_cast<Collider*>(&c);
    return true;
}

}  // namespace kelm

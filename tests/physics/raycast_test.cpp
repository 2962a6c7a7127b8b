/*
 * Casts rays through small scenes and compares the hits with distances and normals worked out by
 * hand. The Physics queries take no world argument, so tests that build a World of their own
 * expect the queries to find the objects in it. Moves and changed sizes reach the queries through
 * a world step, an explicit sync or auto-sync, and the tests follow that order. The largest test
 * checks the ray index against casting at the colliders one by one.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "physics_fixture.h"
#include "platform/render/camera.h"
#include "test_support/expect_near.h"

namespace kelm::testing_physics {
namespace {

using RaycastTest = PhysicsTest;

// An absolute tolerance in world units. The screen test uses a wider one and the index test a
// tighter one.
constexpr float kEps = 1e-4f;

using test::expectNear;

// Three overlapping colliders on the z axis: a unit box at z = 5 (front face 4.5), a sphere
// of radius 1 at z = 5.8 (front 4.8) and a capsule along z from 3.9 to 6.1. Which one a ray
// meets first depends on where it enters.
TEST_F(RaycastTest, NearestOfOverlappingCollidersWithItsTag) {
    box(object("Crate", {0, 0, 5}, "Crate"), {1, 1, 1});
    sphere(object("Ball", {0, 0, 5.8f}, "Ball"), 1);
    // The height includes the round caps: 5 - 2.2 / 2 = 3.9 is the tip, and the radius adds
    // nothing to it.
    add<CapsuleCollider>(object("Pill", {0, 0, 5}, "Pill"), [](CapsuleCollider& c) {
        c.radius = 0.3f;
        c.height = 2.2f;
        c.direction = CapsuleDirection::Z;
    });

    struct Row {
        const char* what;
        Vec3 origin, dir;
        const char* tag;
        float distance;
        Vec3 normal;
    };
    // At y = 0.45 the ray clears the capsule's radius of 0.3 and meets the box at 4.5, before the
    // sphere's curved front at about 4.91. From z = 10 backwards the sphere's far side at 6.8
    // gives 3.2, ahead of the capsule's end at 6.1.
    const Row rows[] = {
        {"along the axis the capsule tip comes first",
         {0, 0, 0},
         {0, 0, 1},
         "Pill",
         3.9f,
         {0, 0, -1}},
        {"off the capsule the box face comes first",
         {0, 0.45f, 0},
         {0, 0, 1},
         "Crate",
         4.5f,
         {0, 0, -1}},
        {"from behind the sphere comes first", {0, 0, 10}, {0, 0, -1}, "Ball", 3.2f, {0, 0, 1}},
        {"from above the sphere top is highest", {0, 10, 5.8f}, {0, -1, 0}, "Ball", 9, {0, 1, 0}},
        {"a non-unit direction is normalised", {0, 0.45f, 0}, {0, 0, 7}, "Crate", 4.5f, {0, 0, -1}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        RaycastHit hit;
        ASSERT_TRUE(Physics::raycast(Ray{r.origin, r.dir}, hit));
        EXPECT_EQ(hit.tag(), r.tag);
        EXPECT_NEAR(hit.distance, r.distance, kEps);
        // The distance is in world units along the normalised direction, so the row with length 7
        // must still report 4.5 and not 4.5 / 7.
        expectNear(hit.point, r.origin + r.dir.normalized() * r.distance);
        expectNear(hit.normal, r.normal);
        EXPECT_EQ(hit.object(), hit.collider->owner());
    }

    // raycastAll lists every collider once, nearest first.
    auto all = Physics::raycastAll(Ray{{0, 0, 0}, {0, 0, 1}});
    // Along the axis the three fronts lie at 3.9, 4.5 and 4.8. The capsule's and the box's far
    // sides must not add entries.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].tag(), "Pill");
    EXPECT_EQ(all[1].tag(), "Crate");
    EXPECT_EQ(all[2].tag(), "Ball");
    EXPECT_LT(all[0].distance, all[1].distance);
    EXPECT_LT(all[1].distance, all[2].distance);
}

// Exact distances and normals for rotated, scaled and offset primitives.
TEST_F(RaycastTest, PrimitivesFollowRotationScaleAndCentre) {
    struct Row {
        const char* what;
        ColliderKind kind;
        Vec3 pos, euler, scale, center;
        Ray ray;
        float distance;  // < 0: miss
        Vec3 normal;
    };
    // Half the diagonal of a unit square is r2 / 2, about 0.707, so the turned box has its edge at
    // 9.293. The face falls back at 45 degrees, so 0.2 to the side costs another 0.2: 9.493.
    const float r2 = std::sqrt(2.0f);
    // The shapes keep their default sizes, so the distances follow from the scale. The box offset
    // row has its centre at 1 * 2 = 2 and half a height of 1, so its top is at 3 and the ray from
    // 10 travels 7. The sphere takes the largest scale: 0.5 * 3 = 1.5. The capsule of height 2
    // scaled by 3 reaches up to 3.
    const Row rows[] = {
        // A unit box turned 45° about y shows an edge to a ray along z; 0.2 to the right of the
        // edge the ray meets the face whose normal points right and back.
        {"box turned 45 degrees",
         ColliderKind::Box,
         {0, 0, 10},
         {0, 45, 0},
         {1, 1, 1},
         {},
         {{0.2f, 0, 0}, {0, 0, 1}},
         10 - r2 / 2 + 0.2f,
         {1 / r2, 0, -1 / r2}},
        {"box scaled 4 in x",
         ColliderKind::Box,
         {0, 0, 0},
         {},
         {4, 1, 1},
         {},
         {{-10, 0, 0}, {1, 0, 0}},
         8,
         {-1, 0, 0}},
        {"box centre offset is scaled",
         ColliderKind::Box,
         {0, 0, 0},
         {},
         {2, 2, 2},
         {0, 1, 0},
         {{0, 10, 0}, {0, -1, 0}},
         10 - 3,
         {0, 1, 0}},
        {"box grazing past misses",
         ColliderKind::Box,
         {0, 0, 10},
         {},
         {1, 1, 1},
         {},
         {{0.51f, 0, 0}, {0, 0, 1}},
         -1,
         {}},
        {"sphere radius scales with the largest axis",
         ColliderKind::Sphere,
         {0, 0, 10},
         {},
         {1, 3, 2},
         {},
         {{0, 0, 0}, {0, 0, 1}},
         10 - 1.5f,
         {0, 0, -1}},
        {"capsule side",
         ColliderKind::Capsule,
         {0, 0, 10},
         {},
         {1, 1, 1},
         {},
         {{0, 0.2f, 0}, {0, 0, 1}},
         9.5f,
         {0, 0, -1}},
        {"capsule cap",
         ColliderKind::Capsule,
         {0, 0, 0},
         {},
         {1, 1, 1},
         {},
         {{0, 10, 0}, {0, -1, 0}},
         9,
         {0, 1, 0}},
        {"capsule lying along x after a 90 degree roll",
         ColliderKind::Capsule,
         {0, 0, 0},
         {0, 0, 90},
         {1, 1, 1},
         {},
         {{10, 0, 0}, {-1, 0, 0}},
         9,
         {1, 0, 0}},
        {"capsule height scales with its axis",
         ColliderKind::Capsule,
         {0, 0, 0},
         {},
         {1, 3, 1},
         {},
         {{0, 10, 0}, {0, -1, 0}},
         7,
         {0, 1, 0}},
        {"ray pointing away misses",
         ColliderKind::Sphere,
         {0, 0, 10},
         {},
         {1, 1, 1},
         {},
         {{0, 0, 0}, {0, 0, -1}},
         -1,
         {}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // A new world per row keeps the shapes of earlier rows out of the ray's way.
        World fresh;
        SceneObject* o = fresh.createObject("Shape");
        o->setPosition(r.pos);
        o->setRotation(Quat::euler(r.euler));
        o->setLocalScale(r.scale);
        Collider* c = nullptr;
        // The row's centre is applied to boxes alone; a centre given in a sphere or capsule row
        // would have no effect.
        if (r.kind == ColliderKind::Box) {
            auto b = std::make_unique<BoxCollider>();
            b->center = r.center;
            c = static_cast<Collider*>(o->attach(std::move(b)));
        } else if (r.kind == ColliderKind::Sphere) {
            auto s = std::make_unique<SphereCollider>();
            c = static_cast<Collider*>(o->attach(std::move(s)));
        } else {
            auto k = std::make_unique<CapsuleCollider>();  // radius 0.5, height 2, along y
            c = static_cast<Collider*>(o->attach(std::move(k)));
        }
        RaycastHit hit;
        bool got = Physics::raycast(r.ray, hit);
        RaycastHit own;
        // The collider is asked directly as well, so a wrong shape test can be told from a wrong
        // search through the world. The limit of 100 must stay above the distances in the table.
        bool gotOwn = c->raycast(r.ray, own, 100);
        if (r.distance < 0) {
            EXPECT_FALSE(got);
            EXPECT_FALSE(gotOwn);
            // A miss must leave no collider in the hit, since callers may look at it without the
            // return value.
            EXPECT_EQ(hit.collider, nullptr);
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(hit.collider, c);
        EXPECT_NEAR(hit.distance, r.distance, kEps);
        expectNear(hit.normal, r.normal);
        ASSERT_TRUE(gotOwn);
        EXPECT_NEAR(own.distance, r.distance, kEps);
    }
}

TEST_F(RaycastTest, StraightDownOntoGroundAndMisses) {
    // A flat ground, a height grid rising from 0 at z = -10 to 4 at z = +10, and a triangle
    // list ramp: the down ray's point must lie on the surface.
    SceneObject* flat = object("Flat", {0, 0, 0}, "Battle ground");
    add<MeshCollider>(flat, [](MeshCollider& m) { m.size = {20, 20}; });
    SceneObject* hills = object("Hills", {100, 0, 0}, "Battle ground");
    // Both columns have equal heights in each row, so the surface slopes along z alone.
    add<MeshCollider>(hills, [](MeshCollider& m) {
        m.size = {20, 20};
        m.columns = 2;
        m.heights = {0, 0, 2, 2, 4, 4};  // three rows: z = -10, 0, +10
    });
    // The object's own y of 1 is added to the vertices, which rise from 0 to 5.
    SceneObject* ramp = object("Ramp", {-100, 1, 0}, "Ramp");
    add<MeshCollider>(ramp, [](MeshCollider& m) {
        m.vertices = {{-5, 0, -5}, {5, 0, -5}, {5, 5, 5}, {-5, 5, 5}};
        m.triangles = {0, 1, 2, 0, 2, 3};
    });

    struct Row {
        const char* what;
        Vec3 origin;
        float maxDistance;
        const char* tag;  // nullptr: miss
        float y;
    };
    // At z = 5 the grid is halfway between the rows at 2 and 4, so it stands at 3. The ramp's
    // middle is 2.5 above its object: 3.5. x = 50 lies between the flat ground, which ends at 10,
    // and the hills, which begin at 90. The two limited rays stand 50 above the ground, just out
    // of reach and just within it.
    const Row rows[] = {
        {"flat ground from high above", {3, 50, -4}, Physics::kInfinity, "Battle ground", 0},
        {"grid between rows is interpolated", {102, 50, 5}, Physics::kInfinity, "Battle ground", 3},
        {"ramp halfway up", {-100, 20, 0}, Physics::kInfinity, "Ramp", 1 + 2.5f},
        {"beside the ground", {50, 50, 0}, Physics::kInfinity, nullptr, 0},
        {"too short to reach", {0, 50, 0}, 49.9f, nullptr, 0},
        {"just long enough", {0, 50, 0}, 50.01f, "Battle ground", 0},
        {"from below the two-sided ground", {0, -5, 0}, Physics::kInfinity, nullptr, 0},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        RaycastHit hit;
        bool got = Physics::raycastDown(r.origin, hit, r.maxDistance);
        // After a miss, tag() and object() must still be callable and come back empty.
        if (!r.tag) {
            EXPECT_FALSE(got);
            EXPECT_EQ(hit.collider, nullptr);
            EXPECT_EQ(hit.tag(), "");
            EXPECT_EQ(hit.object(), nullptr);
            continue;
        }
        ASSERT_TRUE(got);
        EXPECT_EQ(hit.tag(), r.tag);
        EXPECT_NEAR(hit.point.y, r.y, kEps);
        EXPECT_NEAR(hit.point.x, r.origin.x, kEps);
        EXPECT_NEAR(hit.point.z, r.origin.z, kEps);
        // The bound leaves room for slopes: the ramp climbs 5 over 10, which gives its normal a y
        // of about 0.89.
        EXPECT_GT(hit.normal.y, 0.5f);  // faces the ray, which comes from above
    }
    // Upwards from below the flat ground hits its underside with a downward normal.
    RaycastHit up;
    // The same ground that a downward ray from below never meets is hit from underneath, and the
    // normal turns to face the ray.
    ASSERT_TRUE(Physics::raycast(Ray{{0, -5, 0}, {0, 1, 0}}, up));
    EXPECT_NEAR(up.distance, 5, kEps);
    expectNear(up.normal, {0, -1, 0});
}

TEST_F(RaycastTest, TriggersAreSkippedUnlessAsked) {
    ground();
    // The zone's top is at 1 + 2 / 2 = 2, so a ray from y = 10 that counts triggers stops after 8,
    // before the ground.
    box(object("Zone", {0, 1, 0}, "Zone"), {4, 2, 4}, /*trigger=*/true);
    RaycastHit hit;
    ASSERT_TRUE(Physics::raycastDown({0, 10, 0}, hit));
    EXPECT_EQ(hit.tag(), "Battle ground");
    ASSERT_TRUE(Physics::raycastDown({0, 10, 0}, hit, Physics::kInfinity, /*hitTriggers=*/true));
    EXPECT_EQ(hit.tag(), "Zone");
    EXPECT_NEAR(hit.distance, 8, kEps);
    // The zone is left out of the list by default, and joins the ground when triggers are asked
    // for.
    EXPECT_EQ(Physics::raycastAll(Ray{{0, 10, 0}, {0, -1, 0}}).size(), 1u);
    EXPECT_EQ(Physics::raycastAll(Ray{{0, 10, 0}, {0, -1, 0}}, Physics::kInfinity, true).size(),
              2u);
}

TEST_F(RaycastTest, RayStartingInsideSkipsThatColliderOnly) {
    // The room spans -5 to 5 around the ray's start. Its far wall at z = 5 must not count as a
    // hit, so the ray goes on to the other box, whose front is at 20 - 0.5 = 19.5.
    box(object("Room", {0, 0, 0}), {10, 10, 10});
    box(object("Wall", {0, 0, 20}), {10, 10, 1});
    RaycastHit hit;
    ASSERT_TRUE(Physics::raycast(Ray{{0, 0, 0}, {0, 0, 1}}, hit));
    EXPECT_EQ(hit.object()->name(), "Wall");
    EXPECT_NEAR(hit.distance, 19.5f, kEps);
}

TEST_F(RaycastTest, TiesGoToTheObjectCreatedFirst) {
    // Two equal boxes in the same place: whichever is created first wins, every time.
    for (int order = 0; order < 2; ++order) {
        World fresh;
        // The second pass creates B before A. A tie settled by name would pass the first time and
        // fail here.
        const char* names[2] = {order ? "B" : "A", order ? "A" : "B"};
        for (const char* n : names) {
            SceneObject* o = fresh.createObject(n);
            o->setPosition({0, 0, 5});
            o->attach(std::make_unique<BoxCollider>());
        }
        // Repeated so that nothing a query leaves behind can change the winner.
        for (int again = 0; again < 3; ++again) {
            RaycastHit hit;
            ASSERT_TRUE(Physics::raycast(Ray{{0, 0, 0}, {0, 0, 1}}, hit));
            EXPECT_EQ(hit.object()->name(), names[0]);
        }
    }
}

TEST_F(RaycastTest, OnlyActiveEnabledAndValidCollidersAreHit) {
    SceneObject* a = object("A", {0, 0, 5});
    BoxCollider* ca = box(a, {1, 1, 1});
    SceneObject* b = object("B", {0, 0, 10});
    box(b, {1, 1, 1});
    RaycastHit hit;
    // Gives the name of the nearest object on the axis, so the checks below read as a sequence of
    // states: A stands in front of B, and B shows when A is out.
    auto first = [&] {
        return Physics::raycast(Ray{{0, 0, 0}, {0, 0, 1}}, hit) ? hit.object()->name() : "none";
    };
    EXPECT_EQ(first(), "A");
    ca->setEnabled(false);
    EXPECT_EQ(first(), "B");
    // Disabling takes the collider out of the physics world at once; no step or sync comes between
    // the call and the query.
    EXPECT_FALSE(ca->isRegistered());
    ca->setEnabled(true);
    EXPECT_EQ(first(), "A");
    a->setActive(false);
    EXPECT_EQ(first(), "B");
    a->setActive(true);
    EXPECT_EQ(first(), "A");
    // From here on neither a nor ca may be used: the object is gone and its collider with it.
    w.destroyImmediate(a);
    EXPECT_EQ(first(), "B");
    w.destroyImmediate(b);
    EXPECT_EQ(first(), "none");
}

TEST_F(RaycastTest, CollidersFollowMovingObjectsAndChildren) {
    // A unit with its collider on a child, offset from the root.
    SceneObject* unit = object("Unit", {0, 0, 0}, "Knight");
    // The collider's object sits at y = 1 and the box is 2 high, so its top is at 2.
    SceneObject* body = object("Body", {0, 1, 0}, "Knight", unit);
    box(body, {1, 2, 1});
    RaycastHit hit;
    ASSERT_TRUE(Physics::raycastDown({0, 10, 0}, hit));
    EXPECT_NEAR(hit.point.y, 2, kEps);

    // Moved, turned and scaled between frames: the next frame's first query sees it.
    unit->setPosition({10, 0, 0});
    unit->setLocalScale({1, 2, 1});
    // The step starts a new frame, and the first query after it takes in the move and the new
    // scale. The old place must be empty, too.
    w.step(0.016f);
    EXPECT_FALSE(Physics::raycastDown({0, 10, 0}, hit));
    ASSERT_TRUE(Physics::raycastDown({10, 10, 0}, hit));
    EXPECT_NEAR(hit.point.y, 4, kEps);  // child at y 2 with half height 2 after scaling

    // Within a frame a move is seen after an explicit sync.
    unit->setPosition({20, 0, 0});
    Physics::syncTransforms();
    ASSERT_TRUE(Physics::raycastDown({20, 10, 0}, hit));
    // The hit names the object that owns the collider, here the child, and not the unit above it.
    EXPECT_EQ(hit.object(), body);

    // Designer values changed from code are picked up too.
    body->getComponent<BoxCollider>()->size = {1, 4, 1};
    body->getComponent<BoxCollider>()->center = {0, 1, 0};
    Physics::syncTransforms();
    ASSERT_TRUE(Physics::raycastDown({20, 10, 0}, hit));
    EXPECT_NEAR(hit.point.y, 2 + (1 + 2) * 2, kEps);

    // With auto-sync on every query sees the current pose.
    Physics::setAutoSyncTransforms(true);
    unit->setPosition({30, 0, 0});
    // An EXPECT and not an ASSERT: a failed ASSERT would leave the test before auto-sync is
    // switched off again.
    EXPECT_TRUE(Physics::raycastDown({30, 10, 0}, hit));
    Physics::setAutoSyncTransforms(false);
}

TEST_F(RaycastTest, BadRaysMissAndResetTheHit) {
    box(object("A", {0, 0, 5}), {1, 1, 1});
    const float nan = std::nanf("");
    // A direction of zero length, NaN in the direction, NaN in the origin, and an infinite origin.
    // None of them gives a distance that could be compared.
    const Ray rays[] = {
        {{0, 0, 0}, {0, 0, 0}},
        {{0, 0, 0}, {nan, 0, 1}},
        {{nan, 0, 0}, {0, 0, 1}},
        {{0, 0, Physics::kInfinity}, {0, 0, -1}},
    };
    for (const Ray& r : rays) {
        RaycastHit hit;
        // A good cast fills the hit first. The null collider below then shows that the failed cast
        // cleared it, rather than that it had never been set.
        ASSERT_TRUE(Physics::raycast(Ray{{0, 0, 0}, {0, 0, 1}}, hit));
        EXPECT_FALSE(Physics::raycast(r, hit));
        EXPECT_EQ(hit.collider, nullptr);
    }
    RaycastHit hit;
    // The box stands 4.5 ahead, so the limits of zero, below zero and NaN are what turns these
    // casts into misses.
    EXPECT_FALSE(Physics::raycast(Ray{{0, 0, 0}, {0, 0, 1}}, hit, 0));
    EXPECT_FALSE(Physics::raycast(Ray{{0, 0, 0}, {0, 0, 1}}, hit, -3));
    EXPECT_FALSE(Physics::raycast(Ray{{0, 0, 0}, {0, 0, 1}}, hit, nan));
}

TEST_F(RaycastTest, ScreenPointThroughCameraHitsTheColliderUnderIt) {
    ground();
    // From 30 up and 30 back the camera looks down at 45 degrees, so the ground and both boxes are
    // in view.
    SceneObject* cam = object("Main Camera", {0, 30, -30}, "MainCamera");
    cam->lookAt({0, 0, 0});
    Camera* camera = add<Camera>(cam);
    box(object("Tower", {-8, 2, 6}, "Player Castle"), {2, 4, 2});
    box(object("Gate", {8, 1.5f, -4}, "Enemy Castle"), {3, 3, 1});

    struct Row {
        const char* what;
        Vec3 aim;  // world point whose screen position is clicked
        const char* tag;
    };
    const Row rows[] = {
        {"the tower's middle", {-8, 2, 6}, "Player Castle"},
        {"the gate's middle", {8, 1.5f, -4}, "Enemy Castle"},
        {"open ground", {0, 0, 10}, "Battle ground"},
        {"open ground near the camera", {5, 0, -15}, "Battle ground"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        // Goes from a world point to the screen and back through a ray, so the two conversions
        // must agree.
        Vec3 s = camera->worldToScreenPoint(r.aim);
        RaycastHit hit;
        ASSERT_TRUE(Physics::raycastFromScreen(*camera, {s.x, s.y}, hit));
        EXPECT_EQ(hit.tag(), r.tag);
        // On the ground the ray should end at the point aimed at. For the boxes the aim is the
        // centre, while the ray stops at the surface, so only the tag is compared.
        if (std::string(r.tag) == "Battle ground") {
            EXPECT_NEAR(hit.point.x, r.aim.x, 1e-2f);
            EXPECT_NEAR(hit.point.z, r.aim.z, 1e-2f);
        }
        // The main-camera shortcut gives the same answer.
        RaycastHit viaMain;
        ASSERT_TRUE(Physics::raycastFromScreen(Vec2{s.x, s.y}, viaMain));
        EXPECT_EQ(viaMain.collider, hit.collider);
    }
    // The sky above the horizon: nothing.
    RaycastHit sky;
    // The ground ends at z = 50, which this camera sees about 20.6 degrees below the horizontal.
    // The ray through the top row has to pass above that edge to miss.
    Rect px = camera->pixelRect();
    EXPECT_FALSE(Physics::raycastFromScreen(*camera, {px.width / 2, px.height - 1}, sky));
}

// The ray index must never lose a hit: every cast agrees with trying every collider in turn,
// for rays in all directions (axis-aligned and vertical ones too) through a scattered scene
// of rotated, scaled and nested colliders that keep moving (so the index regrows and refiles).
TEST_F(RaycastTest, IndexAgreesWithTryingEveryCollider) {
    // A fixed seed repeats the same scene and rays on each run, so the round and ray numbers in a
    // failure can be used to find it again.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> u(-1, 1);
    // Reaches 150 to each side, so the objects spread out to 140 still start above it.
    ground({300, 300});
    std::vector<SceneObject*> roots;
    std::vector<Collider*> all;
    for (int i = 0; i < 300; ++i) {
        // A few far-flung ones make the grid grow; most crowd the middle.
        float spread = i % 50 == 0 ? 140.0f : 30.0f;
        float y =
            i % 2 ? 0.6f + 0.5f * u(rng) : 3 + u(rng) * 3;  // half of them stand on the ground
        SceneObject* o = object("Obj " + std::to_string(i), {u(rng) * spread, y, u(rng) * spread});
        o->setRotation(Quat::euler(u(rng) * 180, u(rng) * 180, u(rng) * 180));
        // The factors stay around 1, between 0.5 and 1.5, so no shape is flattened or mirrored.
        o->setLocalScale({1 + 0.5f * u(rng), 1 + 0.5f * u(rng), 1 + 0.5f * u(rng)});
        // Every third object carries its collider on a child, which puts the parent's turn and
        // uneven scale into the collider's pose.
        SceneObject* holder = i % 3 == 0 ? object("Part", {u(rng), u(rng), u(rng)}, "", o) : o;
        // 7 shares no factor with the 3 that picks the shape, so triggers turn up among boxes,
        // spheres and capsules.
        bool trig = i % 7 == 0;
        if (i % 3 == 0)
            all.push_back(
                box(holder, {1 + u(rng), 1 + u(rng) * 0.5f, 2 + u(rng)}, trig, {u(rng), 0, 0}));
        else if (i % 3 == 1)
            all.push_back(sphere(holder, 0.5f + 0.4f * u(rng), trig));
        else
            all.push_back(add<CapsuleCollider>(holder, [&](CapsuleCollider& c) {
                c.radius = 0.4f + 0.2f * u(rng);
                c.height = 2 + u(rng);
                c.direction = static_cast<CapsuleDirection>(i % 3);
                c.isTrigger = trig;
            }));
        roots.push_back(o);
    }
    // The world's queries see the ground as well, so the list tried one by one must hold it or the
    // counts would differ.
    all.push_back(w.find("Ground")->getComponent<MeshCollider>());

    std::vector<RaycastHit> hits;
    for (int round = 0; round < 4; ++round) {
        for (int k = 0; k < 400; ++k) {
            Vec3 origin{u(rng) * 60, 2 + u(rng) * 12, u(rng) * 60};
            Vec3 dir{u(rng), u(rng), u(rng)};
            // Of ten rays, three follow an axis, two are random and five are picking rays. Rays
            // along an axis have zeros in their direction, a special case for stepping through a
            // grid.
            if (k % 10 == 0) dir = {0, -1, 0};
            if (k % 10 == 1) dir = {1, 0, 0};
            if (k % 10 == 2) dir = {0, 0, -1};
            if (k % 10 >= 5) {  // picking rays from high up onto the crowded ground
                origin = {u(rng) * 10, 20 + u(rng) * 5, -50 + u(rng) * 10};
                dir = Vec3{u(rng) * 30, 0, u(rng) * 30} - origin;
            }
            // A direction this short has no dependable heading after normalising.
            if (dir.lengthSq() < 1e-6f) continue;
            // The limit and the trigger flag change on different beats, 4 and 5, so the
            // combinations of the two occur.
            float maxDistance = k % 4 == 0 ? 25.0f : Physics::kInfinity;
            bool triggers = k % 5 == 0;
            Ray ray{origin, dir.normalized()};
            // Every collider on its own.
            float best = Physics::kInfinity;
            size_t count = 0;
            for (Collider* c : all) {
                // This loop must filter triggers itself in the same way as the query, since it
                // calls the colliders directly.
                if (c->isTrigger && !triggers) continue;
                RaycastHit h;
                if (c->raycast(ray, h, maxDistance)) {
                    best = std::min(best, h.distance);
                    ++count;
                }
            }
            RaycastHit hit;
            bool got = Physics::raycast(ray, hit, maxDistance, triggers);
            // best stays infinite when no collider was hit, so the comparison doubles as
            // "something was hit".
            ASSERT_EQ(got, best < Physics::kInfinity) << "round " << round << " ray " << k;
            if (got) {
                // Distances are compared and not colliders, because two shapes can lie almost
                // equally far along a ray.
                ASSERT_NEAR(hit.distance, best, 2e-5f) << "round " << round << " ray " << k;
            }
            // The count catches a collider that is lost or listed twice behind the nearest one,
            // which the single cast would not show.
            ASSERT_EQ(Physics::raycastAll(ray, hits, maxDistance, triggers), count)
                << "round " << round << " ray " << k;
        }
        // Everything moves; some fly far out.
        for (size_t i = 0; i < roots.size(); ++i) {
            // One object in forty may move up to 80 in x and z, far enough to leave the area
            // filled so far; the others shift by up to 2.
            float jump = i % 40 == 0 ? 80.0f : 2.0f;
            roots[i]->translate({u(rng) * jump, u(rng), u(rng) * jump}, Space::World);
            roots[i]->rotate({u(rng) * 30, u(rng) * 30, 0});
        }
        // The next round needs the new poses in the index and in the colliders alike, and no step
        // runs here to bring them in.
        Physics::syncTransforms();
    }
}

TEST_F(RaycastTest, NoWorldOrNoPhysicsMeansMiss) {
    RaycastHit hit;
    // A stale value, so that the 0 below shows the miss reset the hit. The fixture's world exists
    // but holds no objects.
    hit.distance = 5;
    EXPECT_FALSE(Physics::raycast(Ray{{0, 0, 0}, {0, 0, 1}}, hit));
    EXPECT_EQ(hit.distance, 0);
    EXPECT_FALSE(Physics::raycastFromScreen(Vec2{10, 10}, hit));  // no main camera
}

}  // namespace
}  // namespace kelm::testing_physics

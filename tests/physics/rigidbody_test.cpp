#include <gtest/gtest.h>

#include <cmath>

#include "physics_fixture.h"
#include "test_support/expect_near.h"

namespace kelm::testing_physics {
namespace {

using RigidbodyTest = PhysicsTest;

constexpr float kDt = 0.02f;
constexpr float kG = 9.81f;

using test::expectNear;

TEST_F(RigidbodyTest, ForceModesChangeVelocityOnTheNextStep) {
    struct Row {
        const char* what;
        float mass;
        bool gravity;
        Vec3 force;
        ForceMode mode;
        int calls;
        Vec3 dv;  // expected velocity change from the push alone
    };
    const Row rows[] = {
        {"archer shot, default mode, 1 kg",
         1,
         true,
         {0, 120, 550},
         ForceMode::Force,
         1,
         {0, 2.4f, 11}},
        {"archer shot, default mode, 2.5 kg",
         2.5f,
         true,
         {0, 120, 550},
         ForceMode::Force,
         1,
         {0, 0.96f, 4.4f}},
        {"without gravity", 1, false, {0, 120, 550}, ForceMode::Force, 1, {0, 2.4f, 11}},
        {"two half pushes add up", 1, true, {0, 60, 275}, ForceMode::Force, 2, {0, 2.4f, 11}},
        {"impulse divides by mass only", 2, true, {0, 10, 0}, ForceMode::Impulse, 1, {0, 5, 0}},
        {"acceleration ignores mass", 7, true, {0, 0, 50}, ForceMode::Acceleration, 1, {0, 0, 1}},
        {"velocity change is taken as is",
         7,
         true,
         {3, 0, 0},
         ForceMode::VelocityChange,
         1,
         {3, 0, 0}},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        World fresh;
        SceneObject* o = fresh.createObject("Arrow");
        auto rbOwned = std::make_unique<Rigidbody>();
        rbOwned->mass = r.mass;
        rbOwned->useGravity = r.gravity;
        auto* rb = static_cast<Rigidbody*>(o->attach(std::move(rbOwned)));
        for (int i = 0; i < r.calls; ++i) rb->addForce(r.force, r.mode);
        expectNear(rb->velocity(), {}, 0);  // nothing happens before the step
        fresh.step(kDt);
        Vec3 v = r.dv + Vec3{0, r.gravity ? -kG * kDt : 0, 0};
        expectNear(rb->velocity(), v, 1e-5f);
        // Semi-implicit step: the new velocity moves the body for the whole step.
        expectNear(o->position(), v * kDt, 1e-6f);
        // Applied once: the next step only adds gravity.
        fresh.step(kDt);
        expectNear(rb->velocity(), v + Vec3{0, r.gravity ? -kG * kDt : 0, 0}, 1e-5f);
    }
}

// Records where the body was when its trigger first touched the ground.
struct Landing : Behaviour {
    bool landed = false;
    Vec3 at{};
    void onTriggerEnter(SceneObject& other) override {
        if (!landed && other.compareTag("Battle ground")) {
            landed = true;
            at = gameObject().position();
        }
    }
};

TEST_F(RigidbodyTest, ArrowPushedWithTheDefaultForceLandsWhereBallisticsPutIt) {
    ground();
    SceneObject* arrow = object("Arrow", {0, 1, 0});
    sphere(arrow, 0.05f, /*trigger=*/true);
    auto* rb = add<Rigidbody>(arrow);
    auto* landing = add<Landing>(arrow);
    rb->addForce({0, 120, 550});  // Δv = F · 0.02 / 1 kg = (0, 2.4, 11)

    for (int i = 0; i < 100 && !landing->landed; ++i) steps(1);
    ASSERT_TRUE(landing->landed);

    // Continuous flight: y(t) = 1 + 2.4 t - g t²/2 reaches the sphere radius 0.05 at t ≈ 0.748 s.
    const float vy = 2.4f, vz = 11, y0 = 1 - 0.05f;
    float t = (vy + std::sqrt(vy * vy + 2 * kG * y0)) / kG;
    float expectedZ = vz * t;
    // Tolerance: 0.02 s steps with a semi-implicit integrator land about 0.16 m short of the
    // continuous curve, and a contact is found at the poses of the start of a step and reported
    // after it, i.e. 0 to 2 steps (0.22 m each) past the discrete touch. Two steps of travel
    // (0.44 m) cover both; a wrong push (mass or step time ignored, applied every step) misses
    // by metres.
    const float tolerance = 2 * vz * kDt;
    EXPECT_NEAR(landing->at.z, expectedZ, tolerance);
    EXPECT_NEAR(landing->at.x, 0, 1e-5f);
    EXPECT_LT(landing->at.y, 0.3f);
    EXPECT_NEAR(rb->velocity().z, vz, 1e-4f);  // nothing slows it sideways (no drag, a trigger)
}

TEST_F(RigidbodyTest, KinematicBodyStaysPutAndIsMovedByItsTransform) {
    SceneObject* platform = object("Platform", {0, 5, 0});
    box(platform, {4, 1, 4});
    auto* prb = add<Rigidbody>(platform, [](Rigidbody& r) { r.isKinematic = true; });
    prb->addForce({0, 1000, 0});
    prb->addForce({50, 0, 0}, ForceMode::VelocityChange);
    SceneObject* crate = object("Crate", {0, 8, 0});
    box(crate, {1, 1, 1});
    add<Rigidbody>(crate);

    steps(100);  // 2 s: the crate falls onto the platform and rests there
    EXPECT_EQ(platform->position(), (Vec3{0, 5, 0}));
    expectNear(prb->velocity(), {}, 0);
    expectNear(crate->position(), {0, 6, 0}, 0.05f);

    // Moving the platform's transform moves its collider and carries the crate up.
    for (int i = 0; i < 50; ++i) {
        platform->setPosition({0, 5 + 0.02f * (i + 1), 0});  // 1 m/s up
        steps(1);
    }
    EXPECT_NEAR(platform->position().y, 6, 1e-5f);
    EXPECT_NEAR(prb->velocity().y, 1, 1e-3f);  // measured from its motion
    expectNear(crate->position(), {0, 7, 0}, 0.1f);
    RaycastHit hit;
    ASSERT_TRUE(Physics::raycastDown({1.8f, 20, 1.8f}, hit));
    EXPECT_EQ(hit.object(), platform);
    EXPECT_NEAR(hit.point.y, 6.5f, 1e-4f);
}

TEST_F(RigidbodyTest, BodyFallsAndRestsOnTheGround) {
    ground();
    SceneObject* crate = object("Crate", {2, 3, -1});
    box(crate, {1, 1, 1});
    auto* rb = add<Rigidbody>(crate);
    steps(20);
    EXPECT_LT(crate->position().y,
              3 - 0.5f * kG * 0.3f * 0.3f);  // fell at least as far as 0.3 s allows
    steps(130);
    expectNear(crate->position(), {2, 0.5f, -1}, 0.05f);
    EXPECT_LT(rb->velocity().length(), 0.05f);
    RaycastHit hit;
    ASSERT_TRUE(Physics::raycastDown({2, 10, -1}, hit));
    EXPECT_EQ(hit.object(), crate);
}

TEST_F(RigidbodyTest, DragTorqueTeleportAndTimeScale) {
    SceneObject* o = object("Puck", {0, 0, 0});
    sphere(o, 0.5f);
    auto* rb = add<Rigidbody>(o, [](Rigidbody& r) {
        r.useGravity = false;
        r.drag = 5;
        r.angularDrag = 0;
    });
    rb->setVelocity({10, 0, 0});
    steps(1);
    EXPECT_NEAR(rb->velocity().x, 10 / (1 + 5 * kDt), 1e-4f);

    rb->drag = 0;
    rb->addTorque({0, 2, 0}, ForceMode::VelocityChange);
    steps(1);
    expectNear(rb->angularVelocity(), {0, 2, 0}, 1e-5f);

    // Moving the object from code teleports the body and keeps its velocity.
    rb->setAngularVelocity({});
    o->setPosition({100, 0, 0});
    float vx = rb->velocity().x;
    steps(1);
    EXPECT_NEAR(o->position().x, 100 + vx * kDt, 1e-4f);
    EXPECT_NEAR(rb->velocity().x, vx, 1e-5f);

    // Frozen time runs no fixed steps: nothing moves.
    Time::setTimeScale(0);
    Vec3 before = o->position();
    for (int i = 0; i < 10; ++i) w.step(kDt);
    EXPECT_EQ(o->position(), before);
    Time::setTimeScale(1);
}

TEST_F(RigidbodyTest, ChildCollidersMoveWithTheBody) {
    SceneObject* cart = object("Cart", {0, 0, 0});
    SceneObject* side = object("Side", {2, 0, 0}, "", cart);
    box(side, {1, 1, 1});
    auto* rb = add<Rigidbody>(cart, [](Rigidbody& r) { r.useGravity = false; });
    ASSERT_TRUE(side->getComponent<BoxCollider>()->isRegistered());
    EXPECT_EQ(side->getComponent<BoxCollider>()->attachedRigidbody(), rb);
    rb->setVelocity({1, 0, 0});
    steps(50);
    EXPECT_NEAR(cart->position().x, 1, 1e-4f);
    RaycastHit hit;
    ASSERT_TRUE(Physics::raycastDown({3, 10, 0}, hit));
    EXPECT_EQ(hit.object(), side);
    EXPECT_EQ(hit.rigidbody(), rb);
    EXPECT_FALSE(Physics::raycastDown({2, 10, 0.9f}, hit));

    // Without its body the collider is static where it stands.
    w.destroy(rb);
    steps(1);
    EXPECT_EQ(side->getComponent<BoxCollider>()->attachedRigidbody(), nullptr);
    float x = cart->position().x;
    steps(10);
    EXPECT_EQ(cart->position().x, x);
    ASSERT_TRUE(Physics::raycastDown({x + 2, 10, 0}, hit));
    EXPECT_EQ(hit.object(), side);
}

// The same scene run twice gives bit-identical poses and the same reports in the same order.
TEST_F(RigidbodyTest, SameCallsGiveTheSameResults) {
    auto run = [](std::vector<Vec3>& poses, std::vector<std::string>& reports) {
        World world;
        SceneObject* g = world.createObject("Ground");
        g->setTag("Battle ground");
        auto plane = std::make_unique<MeshCollider>();
        plane->size = {40, 40};
        g->attach(std::move(plane));
        std::vector<SceneObject*> crates;
        for (int i = 0; i < 12; ++i) {
            SceneObject* c = world.createObject("Crate " + std::to_string(i));
            c->setPosition({0.3f * (i % 3), 1 + 1.1f * i, 0.2f * (i % 2)});
            c->setRotation(Quat::euler(10.0f * i, 7.0f * i, 0));
            auto b = std::make_unique<BoxCollider>();
            c->attach(std::move(b));
            auto t = std::make_unique<SphereCollider>();
            t->isTrigger = true;
            t->radius = 0.7f;
            c->attach(std::move(t));
            c->attach(std::make_unique<Rigidbody>());
            auto log = std::make_unique<TriggerLog>();
            c->attach(std::move(log));
            crates.push_back(c);
        }
        for (int i = 0; i < 150; ++i) world.step(0.02f);
        for (SceneObject* c : crates) {
            poses.push_back(c->position());
            Quat q = c->rotation();
            poses.push_back({q.x, q.y, q.z});
            for (auto& o : c->getComponent<TriggerLog>()->others)
                reports.push_back(c->name() + "<-" + o);
        }
    };
    std::vector<Vec3> a, b;
    std::vector<std::string> ra, rb;
    run(a, ra);
    run(b, rb);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); ++i) EXPECT_EQ(a[i], b[i]) << i;
    EXPECT_EQ(ra, rb);
    EXPECT_GT(ra.size(), 12u);  // the stack did touch: each crate at least met the ground
}

TEST_F(RigidbodyTest, BadValuesFromCodeAreClampedOrIgnored) {
    SceneObject* o = object("Odd", {0, 0, 0});
    sphere(o, 0.5f);
    auto* rb = add<Rigidbody>(o, [](Rigidbody& r) {
        r.mass = -3;
        r.drag = -1;
        r.useGravity = false;
    });
    EXPECT_FALSE(rb->validationError().empty());
    const float nan = std::nanf("");
    rb->addForce({nan, 0, 0});
    rb->setVelocity({0, nan, 0});
    rb->addForce({0, 0, 1}, ForceMode::VelocityChange);
    steps(3);
    Vec3 v = rb->velocity();
    EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
    EXPECT_NEAR(v.z, 1, 1e-5f);
    EXPECT_TRUE(std::isfinite(o->position().z));
}

}  // namespace
}  // namespace kelm::testing_physics

#include <gtest/gtest.h>

#include "physics_fixture.h"

namespace kelm::testing_physics {
namespace {

using TriggerTest = PhysicsTest;

// A mover walks along x through a 2 m trigger box at the origin, 0.1 m per step, by one of
// several means. Each pass through reports exactly one entry to each side.
TEST_F(TriggerTest, OneEntryPerContactNotPerStep) {
    enum class Mover { Transform, KinematicBody, DynamicBody, TriggerOnMover };
    struct Row {
        const char* what;
        Mover mover;
    };
    const Row rows[] = {
        {"plain collider moved by its transform (a unit)", Mover::Transform},
        {"kinematic body moved by its transform", Mover::KinematicBody},
        {"dynamic body flying at 5 m/s", Mover::DynamicBody},
        {"the trigger moves, the solid box stands", Mover::TriggerOnMover},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        World fresh;
        SceneObject* zone = fresh.createObject("Zone");
        SceneObject* mover = fresh.createObject("Mover");
        mover->setPosition({-5, 0, 0});
        auto zb = std::make_unique<BoxCollider>();
        zb->size = {2, 2, 2};
        zb->isTrigger = r.mover != Mover::TriggerOnMover;
        zone->attach(std::move(zb));
        auto ms = std::make_unique<SphereCollider>();
        ms->radius = 0.25f;
        ms->isTrigger = r.mover == Mover::TriggerOnMover;
        mover->attach(std::move(ms));
        Rigidbody* rb = nullptr;
        if (r.mover == Mover::KinematicBody || r.mover == Mover::DynamicBody) {
            auto b = std::make_unique<Rigidbody>();
            b->isKinematic = r.mover == Mover::KinematicBody;
            b->useGravity = false;
            rb = static_cast<Rigidbody*>(mover->attach(std::move(b)));
            if (r.mover == Mover::DynamicBody) rb->setVelocity({5, 0, 0});
        }
        auto* zoneLog = static_cast<TriggerLog*>(zone->attach(std::make_unique<TriggerLog>()));
        auto* moverLog = static_cast<TriggerLog*>(mover->attach(std::make_unique<TriggerLog>()));

        auto advance = [&](int n, float dir) {
            for (int i = 0; i < n; ++i) {
                if (r.mover != Mover::DynamicBody)
                    mover->translate({0.1f * dir, 0, 0}, Space::World);
                fresh.step(0.02f);
            }
        };
        advance(35, 1);  // -5 .. -1.5: still outside (touches from -1.25)
        EXPECT_TRUE(zoneLog->others.empty());
        advance(35, 1);  // through the middle and out the far side (leaves at +1.25)
        ASSERT_EQ(zoneLog->others.size(), 1u);
        EXPECT_EQ(zoneLog->others[0], "Mover");
        ASSERT_EQ(moverLog->others.size(), 1u);
        EXPECT_EQ(moverLog->others[0], "Zone");
        advance(40, 1);  // far away: nothing more
        EXPECT_EQ(zoneLog->others.size(), 1u);

        // Back through: a second, separate contact.
        if (rb && r.mover == Mover::DynamicBody) rb->setVelocity({-5, 0, 0});
        advance(110, -1);
        EXPECT_EQ(zoneLog->others.size(), 2u);
        EXPECT_EQ(moverLog->others.size(), 2u);
        EXPECT_EQ(fresh.system<PhysicsWorld>().stats().triggerEnters, 2u);
    }
}

// Walking units (plain colliders moved by code) stay out of the library's contact tree while
// nothing needs them there: they still meet triggers, and a solid falling body brings them back
// so it lands on them instead of falling through.
TEST_F(TriggerTest, WalkingCollidersLeaveTheContactTreeUntilASolidBodyNeedsThem) {
    SceneObject* zone = object("Zone", {3, 0, 0});
    box(zone, {1, 2, 2}, true);
    auto* zoneLog = add<TriggerLog>(zone);
    std::vector<SceneObject*> units;
    for (int i = 0; i < 3; ++i) {
        units.push_back(object("Unit", {0, 0, 3.0f * static_cast<float>(i)}));
        sphere(units.back(), 0.5f);
    }
    PhysicsWorld& pw = w.system<PhysicsWorld>();
    auto walk = [&](int n) {
        for (int k = 0; k < n; ++k) {
            for (SceneObject* u : units) u->translate({0.05f, 0, 0}, Space::World);
            steps(1);
        }
    };
    walk(2);
    EXPECT_EQ(pw.stats().offTree, 3u);
    walk(50);  // the first unit walks into the zone (x from 2.0)
    ASSERT_EQ(zoneLog->others.size(), 1u);
    EXPECT_EQ(zoneLog->others[0], "Unit");

    SceneObject* crate = object("Crate", {units[1]->position().x, 3, 3});
    box(crate, {0.5f, 0.5f, 0.5f});
    add<Rigidbody>(crate);
    for (int k = 0; k < 100; ++k) {
        units[1]->setPosition(units[1]->position() + Vec3{0.0001f, 0, 0});  // it keeps moving
        steps(1);
    }
    EXPECT_EQ(pw.stats().offTree, 0u);
    EXPECT_GT(crate->position().y, 0.6f) << "the crate fell through the walking unit";
}

TEST_F(TriggerTest, StayingInsideReportsOnceAndLeavingThenReenteringAgain) {
    SceneObject* zone = object("Zone");
    box(zone, {2, 2, 2}, true);
    auto* log = add<TriggerLog>(zone);
    SceneObject* unit = object("Unit", {0, 0, 0}, "Knight");
    sphere(unit, 0.5f);
    steps(50);  // created inside: one entry, then nothing for a second
    EXPECT_EQ(log->others.size(), 1u);
    unit->setPosition({10, 0, 0});
    steps(2);
    unit->setPosition({0.5f, 0, 0});
    steps(2);
    EXPECT_EQ(log->others.size(), 2u);
    // Disabled and enabled again across a step counts as leaving and coming back.
    unit->getComponent<SphereCollider>()->setEnabled(false);
    steps(1);
    unit->getComponent<SphereCollider>()->setEnabled(true);
    steps(1);
    EXPECT_EQ(log->others.size(), 3u);
}

TEST_F(TriggerTest, WhoIsTold) {
    // A body whose trigger sits on a child: the child's object and the body's object hear of it.
    SceneObject* rider = object("Rider");
    auto* riderLog = add<TriggerLog>(rider);
    add<Rigidbody>(rider, [](Rigidbody& r) { r.isKinematic = true; });
    SceneObject* lance = object("Lance", {0, 0, 0}, "", rider);
    box(lance, {0.2f, 0.2f, 2}, true);
    auto* lanceLog = add<TriggerLog>(lance);
    // Colliders of one object or one body never report each other.
    box(rider, {1, 1, 1});
    box(lance, {0.5f, 0.5f, 0.5f});

    SceneObject* target = object("Target", {5, 0, 0});
    box(target, {1, 1, 1});
    auto* targetLog = add<TriggerLog>(target);
    // Two solid colliders touching each other report nothing.
    SceneObject* wall = object("Wall", {5.9f, 0, 0});
    box(wall, {1, 1, 1});
    auto* wallLog = add<TriggerLog>(wall);
    // Disabled behaviours are not called.
    auto* off = add<TriggerLog>(target);
    off->setEnabled(false);

    steps(3);
    EXPECT_TRUE(riderLog->others.empty());
    EXPECT_TRUE(lanceLog->others.empty());

    rider->setPosition({4.5f, 0, 0});
    steps(2);
    EXPECT_EQ(lanceLog->others, std::vector<std::string>{"Target"});
    EXPECT_EQ(riderLog->others, std::vector<std::string>{"Target"});
    EXPECT_EQ(targetLog->others, std::vector<std::string>{"Lance"});
    EXPECT_TRUE(wallLog->others.empty());
    EXPECT_TRUE(off->others.empty());
}

// Destroys its own object, or the other one, when a contact starts.
struct Destroyer : Behaviour {
    enum Mode { Self, SelfNow, Other, OtherNow } mode = Self;
    int* calls = nullptr;  // outside the object, which may be gone
    void onTriggerEnter(SceneObject& other) override {
        ++*calls;
        switch (mode) {
            case Self:
                world().destroy(owner());
                break;
            case SelfNow:
                world().destroyImmediate(owner());
                break;
            case Other:
                world().destroy(&other);
                break;
            case OtherNow:
                world().destroyImmediate(&other);
                break;
        }
    }
};

// Counts reports into a vector that outlives its object.
struct Tally : Behaviour {
    std::vector<std::string>* sink = nullptr;
    void onTriggerEnter(SceneObject& other) override {
        sink->push_back(gameObject().name() + "<-" + other.name());
    }
};

TEST_F(TriggerTest, ObjectsDestroyedMidContactDoNotBreakAnything) {
    struct Row {
        const char* what;
        Destroyer::Mode mode;
        int calls;                       // reports the destroyer hears in the first step
        std::vector<std::string> heard;  // reports the units hear in the first step
        bool unitsSurvive;
    };
    const Row rows[] = {
        // Deferred: the arrow still hears all three contacts of the step before it goes.
        {"trigger destroys itself at the end of the frame",
         Destroyer::Self,
         3,
         {"Unit 0<-Arrow", "Unit 1<-Arrow", "Unit 2<-Arrow"},
         true},
        // Gone during the first report: that step's other contacts are dropped, the units never
        // hear of an arrow that no longer exists.
        {"trigger destroys itself at once", Destroyer::SelfNow, 1, {}, true},
        {"trigger destroys the other at the end of the frame",
         Destroyer::Other,
         3,
         {"Unit 0<-Arrow", "Unit 1<-Arrow", "Unit 2<-Arrow"},
         false},
        {"trigger destroys the other at once", Destroyer::OtherNow, 3, {}, false},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.what);
        World fresh;
        int calls = 0;
        std::vector<std::string> heard;
        // Three units stand inside one arrow's trigger; they all start touching in one step.
        SceneObject* arrow = fresh.createObject("Arrow");
        auto tb = std::make_unique<BoxCollider>();
        tb->size = {3, 1, 1};
        tb->isTrigger = true;
        arrow->attach(std::move(tb));
        auto d = std::make_unique<Destroyer>();
        d->mode = r.mode;
        d->calls = &calls;
        arrow->attach(std::move(d));
        Ref<SceneObject> arrowRef = arrow;
        std::vector<Ref<SceneObject>> units;
        auto unit = [&](const std::string& name, float x) {
            SceneObject* u = fresh.createObject(name);
            u->setPosition({x, 0, 0});
            auto s = std::make_unique<SphereCollider>();
            s->radius = 0.3f;
            u->attach(std::move(s));
            auto t = std::make_unique<Tally>();
            t->sink = &heard;
            u->attach(std::move(t));
            return u;
        };
        for (int i = 0; i < 3; ++i) units.push_back(unit("Unit " + std::to_string(i), -1.0f + i));
        fresh.step(0.02f);
        EXPECT_EQ(calls, r.calls);
        EXPECT_EQ(heard, r.heard);
        bool selfGone = r.mode == Destroyer::Self || r.mode == Destroyer::SelfNow;
        EXPECT_EQ(static_cast<bool>(arrowRef), !selfGone);
        for (auto& u : units) EXPECT_EQ(static_cast<bool>(u), r.unitsSurvive);
        for (int i = 0; i < 5; ++i) fresh.step(0.02f);
        EXPECT_EQ(calls, r.calls);  // nothing is reported twice

        // The world keeps working: a newcomer is reported if the arrow is still there.
        heard.clear();
        unit("Late", 0);
        for (int i = 0; i < 3; ++i) fresh.step(0.02f);
        EXPECT_EQ(calls, r.calls + (selfGone ? 0 : 1));
        if (selfGone) {
            EXPECT_TRUE(heard.empty());
        }
        RaycastHit hit;
        // Only the arrow lies under this point (the units stand at x = -1, 0, 1).
        EXPECT_EQ(Physics::raycast(Ray{{1.4f, 10, 0}, {0, -1, 0}}, hit, Physics::kInfinity, true),
                  !selfGone);
    }
}

// The arrow of the game: a body with a trigger that sticks into the first enemy it touches.
struct StickyArrow : Behaviour {
    std::string archerTag = "Knight";
    int sticks = 0, vanishes = 0;
    void onTriggerEnter(SceneObject& other) override {
        auto* rb = getComponent<Rigidbody>();
        if ((other.compareTag("Enemy") || other.compareTag("Knight")) && other.tag() != archerTag) {
            ++sticks;
            rb->setVelocity({});
            rb->isKinematic = true;
            gameObject().setParent(&other, true);
            return;
        }
        if (other.compareTag("Battle ground")) {
            ++vanishes;
            world().destroy(owner());
        }
    }
};

TEST_F(TriggerTest, ArrowSticksIntoAnEnemyAndRidesAlong) {
    ground();
    SceneObject* friendUnit = object("Friend", {0, 1, 3}, "Knight");
    box(friendUnit, {1, 2, 1});
    SceneObject* enemy = object("Enemy", {0, 1, 8}, "Enemy");
    box(enemy, {1, 2, 1});
    SceneObject* arrow = object("Arrow", {0, 1.2f, 0});
    add<CapsuleCollider>(arrow, [](CapsuleCollider& c) {
        c.isTrigger = true;
        c.radius = 0.05f;
        c.height = 0.6f;
        c.direction = CapsuleDirection::Z;
    });
    auto* rb = add<Rigidbody>(arrow, [](Rigidbody& r) { r.useGravity = false; });
    auto* sticky = add<StickyArrow>(arrow);
    rb->setVelocity({0, 0, 20});

    steps(30);
    EXPECT_EQ(sticky->sticks, 1);  // flew through the friend, stuck in the enemy
    EXPECT_EQ(arrow->parent(), enemy);
    EXPECT_EQ(rb->velocity(), Vec3{});
    float zInEnemy = arrow->localPosition().z;

    // The enemy walks on; the arrow rides along and reports nothing more.
    for (int i = 0; i < 20; ++i) {
        enemy->translate({0.1f, 0, 0}, Space::World);
        steps(1);
    }
    EXPECT_EQ(sticky->sticks, 1);
    EXPECT_NEAR(arrow->position().x, 2, 1e-4f);
    EXPECT_NEAR(arrow->localPosition().z, zInEnemy, 1e-4f);
    RaycastHit hit;
    EXPECT_TRUE(Physics::raycast(Ray{{2, 1.2f, 20}, {0, 0, -1}}, hit, 100, true));
    EXPECT_EQ(hit.object(), enemy);  // the arrow is inside the enemy's box, the box face is first
}

}  // namespace
}  // namespace kelm::testing_physics

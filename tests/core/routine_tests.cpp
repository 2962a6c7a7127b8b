/*
 * Checks when routines and named timers run by stepping a World by hand with fixed frame lengths,
 * so results depend on game time and not on the real clock. Small behaviours record what happens
 * to them, as resume times or counters, and each test steps the world and then reads that record.
 * Errors raised inside a routine or timer do not reach the test as exceptions; they are looked for
 * in the captured stderr.
 */
#include <gtest/gtest.h>

#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {
namespace {

struct Waiter : Behaviour {
    std::vector<double> resumedAt;
    // The waits are taken by value so the coroutine frame owns them; a reference to a caller's
    // temporary, such as the one in nested(), would dangle after the first co_await.
    Routine sequence(std::vector<double> waits) {
        for (double s : waits) {
            co_await Wait(s);
            resumedAt.push_back(Time::timeAsDouble());
        }
    }
    Routine nested() {
        co_await Wait(0.25);
        resumedAt.push_back(Time::timeAsDouble());
        startRoutine(sequence({0.25}));
    }
};

TEST(Routines, WaitsResumeOnTheFirstFrameThatReachesTheirTime) {
    struct Case {
        float frame;
        std::vector<double> waits;
        std::vector<double> want;
    };
    std::vector<Case> cases = {
        {0.1f, {0.5}, {0.5}},
        {0.1f, {0.25}, {0.3}},            // next frame boundary after 0.25
        {1.0f / 60, {0.5, 2.0 / 4, 0.5}, {0.5, 1.0, 1.5}},
        {0.1f, {0.0}, {0.1}},             // a zero wait still yields to the next routine phase
    };
    for (auto& c : cases) {
        // The wanted times count from zero, so each case needs a fresh world.
        World w;
        auto* b = w.createObject("w")->addComponent<Waiter>();
        b->startRoutine(b->sequence(c.waits));
        // The cap turns a routine that never resumes into a failed size check instead of an
        // endless loop; the longest case needs about 90 frames (1.5 s at 1/60).
        for (int i = 0; i < 400 && b->resumedAt.size() < c.want.size(); ++i) w.step(c.frame);
        ASSERT_EQ(b->resumedAt.size(), c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i) EXPECT_NEAR(b->resumedAt[i], c.want[i], 1e-3);
    }
}

TEST(Routines, ARoutineCanStartAnotherWhileResumed) {
    World w;
    auto* b = w.createObject("w")->addComponent<Waiter>();
    b->startRoutine(b->nested());
    for (int i = 0; i < 10; ++i) w.step(0.1f);
    ASSERT_EQ(b->resumedAt.size(), 2u);
    EXPECT_NEAR(b->resumedAt[0], 0.3, 1e-3);
    // The inner routine starts at 0.3, so its wait ends at 0.55 and the next frame boundary is
    // 0.6.
    EXPECT_NEAR(b->resumedAt[1], 0.6, 1e-3);
}

struct Named : Behaviour {
    int a = 0;
    Routine loop() {
        for (;;) {
            co_await NextFrame{};
            ++a;
        }
    }
};

TEST(Routines, StopByNameAndStartOnInactiveObjectDoesNothing) {
    World w;
    SceneObject* o = w.createObject("n");
    auto* n = o->addComponent<Named>();
    n->startRoutine("loadMenu", n->loop());
    w.step(0.1f);
    EXPECT_EQ(n->a, 1);
    n->stopRoutine("loadMenu");
    w.step(0.1f);
    EXPECT_EQ(n->a, 1);
    o->setActive(false);
    EXPECT_FALSE(n->startRoutine(n->loop()));
    // Zero covers both halves: the stopped routine is gone and the refused start left nothing
    // behind.
    EXPECT_EQ(w.routineCount(), 0u);
}

struct Thrower : Behaviour {
    Routine boom() {
        co_await NextFrame{};
        throw std::runtime_error("broken sequence");
    }
};

TEST(Routines, AFailingRoutineEndsAloneAndTheFrameGoesOn) {
    World w;
    auto* t = w.createObject("t")->addComponent<Thrower>();
    t->startRoutine(t->boom());
    testing::internal::CaptureStderr();
    w.step(0.1f);
    // The throw comes in the first step; this one shows that the world still steps afterwards.
    w.step(0.1f);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("broken sequence"), std::string::npos);
    EXPECT_EQ(w.routineCount(), 0u);
}

TEST(Timers, OneShotAndUnknownMethod) {
    struct T : Behaviour {
        int n = 0;
        void Fire() { ++n; }
    };
    // Timers find their method by its registered name, so "Fire" needs this entry; "Missing" has
    // none.
    registerComponent<T>("TimerProbe").method("Fire", &T::Fire);
    World w;
    auto* t = w.createObject("t")->addComponent<T>();
    t->invoke("Fire", 0.3f);
    t->invokeRepeating("Missing", 0.1f, 0.1f);
    EXPECT_TRUE(t->isInvoking("Fire"));
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) w.step(0.1f);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(t->n, 1);
    EXPECT_FALSE(t->isInvoking("Fire"));
    EXPECT_FALSE(t->isInvoking("Missing")) << "a timer naming no method is dropped";
    EXPECT_NE(err.find("Missing"), std::string::npos);
}

}  // namespace
}  // namespace kelm

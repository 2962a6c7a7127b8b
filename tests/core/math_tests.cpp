/*
 * Checks rotations, matrices and random numbers against values worked out by hand and against
 * round trips. Rotations are judged mostly by where they send a direction vector, which also pins
 * down the axis conventions. The random test depends on state shared by all Random calls, which
 * seed() restarts.
 */
#include <gtest/gtest.h>

#include "platform/core/math.h"
#include "platform/core/random.h"
#include "test_support/expect_near.h"

namespace kelm {
namespace {

constexpr float kEps = 1e-3f;
using test::expectNear;

TEST(Math, EulerRoundTripAndAxes) {
    struct Case {
        Vec3 euler;
    };
    // The quaternions are compared, not the angles, because several Euler triples can describe one
    // rotation: 350 degrees and -10 degrees are the same turn.
    for (Vec3 e : {Vec3{0, 0, 0}, Vec3{10, 30, 0}, Vec3{0, 90, 0}, Vec3{45, 200, 10}, Vec3{350, 10, 5}}) {
        Vec3 back = Quat::euler(e).eulerAngles();
        Quat a = Quat::euler(e), b = Quat::euler(back);
        EXPECT_LT(angle(a, b), 0.05f) << e.x << "," << e.y << "," << e.z;
    }
    // Yaw of 90 turns forward (+z) to +x in a left-handed, y-up world.
    expectNear(Quat::euler(0, 90, 0) * Vec3::forward(), {1, 0, 0}, kEps);
    // Positive pitch tips forward downwards.
    expectNear(Quat::euler(90, 0, 0) * Vec3::forward(), {0, -1, 0}, kEps);
    expectNear(Quat::euler(10, 30, 0).eulerAngles(), {10, 30, 0}, 1e-2f);
}

TEST(Math, LookRotationAndSlerp) {
    Quat q = Quat::lookRotation({1, 0, 1});
    expectNear(q * Vec3::forward(), Vec3{1, 0, 1}.normalized(), kEps);
    expectNear(q * Vec3::up(), {0, 1, 0}, kEps);
    Quat h = slerp(Quat::identity(), Quat::euler(0, 90, 0), 0.5f);
    EXPECT_NEAR(h.eulerAngles().y, 45, 1e-2);
    // A zero vector has no direction to look in, so the result must be the identity.
    EXPECT_EQ(Quat::lookRotation({0, 0, 0}), Quat::identity());
}

TEST(Math, MatrixInverseAndTrs) {
    Mat4 m = Mat4::trs({1, 2, 3}, Quat::euler(20, 40, 60), {2, 2, 2});
    Vec3 p{0.5f, -1, 4};
    expectNear(m.inverse().transformPoint(m.transformPoint(p)), p, kEps);
}

TEST(Random, SameSeedSameSequenceAndRanges) {
    Random::seed(7);
    std::vector<float> a;
    for (int i = 0; i < 5; ++i) a.push_back(Random::range(-1, 1));
    Random::seed(7);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(a[i], Random::range(-1, 1));
    int seen[4] = {0, 0, 0, 0};
    for (int i = 0; i < 4000; ++i) {
        int v = Random::rangeInt(0, 4);
        ASSERT_GE(v, 0);
        ASSERT_LT(v, 4);
        ++seen[v];
    }
    // An even spread gives about 1000 hits per value, so 800 leaves room for chance. The upper
    // bound of rangeInt is exclusive, yet an empty range such as (3, 3) returns its bound.
    for (int s : seen) EXPECT_GT(s, 800);
    for (int i = 0; i < 1000; ++i) {
        float f = Random::range(1, 2);
        ASSERT_GE(f, 1);
        ASSERT_LE(f, 2);
    }
    EXPECT_EQ(Random::rangeInt(3, 3), 3);
}

}  // namespace
}  // namespace kelm

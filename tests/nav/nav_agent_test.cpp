// Agents walking on a built mesh: arriving, stopping, crowding, retargeting, handing over.
#include <algorithm>
#include <cmath>
#include <limits>
#include <ostream>
#include <vector>

#include "nav_test_util.h"

namespace kelm::navtest {
namespace {

using AgentTest = NavScene;

// ---------------------------------------------------------------- arriving

struct StopCase {
    const char* name;
    // Zero takes the branch that expects the agent on the point itself, and a positive value the
    // one that expects it on a ring round the point.
    float stoppingDistance;
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// StopCase. Without it a failure prints the raw bytes of the case instead of its name.
void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}
class StopsWithinStoppingDistance : public NavScene,
                                    public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopsWithinStoppingDistance, ReachesThePointAndStandsAtItsStoppingDistance) {
    ground();
    build();
    NavAgent* a = agent({-15, 0, 0});
    a->stoppingDistance = GetParam().stoppingDistance;
    const Vec3 goal{15, 0, 0};
    EXPECT_TRUE(a->setDestination(goal));
    // The goal is 30 units off, so 14 seconds is enough only while the default speed averages more
    // than about 2.1 units per second.
    run(14);

    Vec3 p = a->gameObject().position();
    float d = planar(p, goal);
    float sd = GetParam().stoppingDistance;
    // It stops at the stopping distance, not at the point itself, and never just outside it: a
    // unit's reach is its stopping distance.
    if (sd > 0) {
        EXPECT_LE(d, sd) << "rests outside its stopping distance";
        EXPECT_LE(a->remainingDistance(), sd);
        // Together with the upper bound this leaves a narrow ring: for Archer the distance must
        // lie between 5.6 and 6, for Melee between 1.1 and 1.5.
        EXPECT_GE(d, sd - 0.4f) << "walked on past its stopping distance";
    } else {
        EXPECT_LE(d, 0.2f) << "did not get to the point";
    }
    EXPECT_LT(a->velocity().length(), 0.01f);
    // Arriving does not drop the path. It stays set and complete while the agent stands, so
    // hasPath cannot be used to tell whether an agent is still walking.
    EXPECT_TRUE(a->hasPath());
    EXPECT_EQ(a->pathStatus(), NavPathStatus::Complete);
    // It stays there.
    run(1);
    EXPECT_LT(distance(a->gameObject().position(), p), 1e-3f);
}

// The last argument builds the test names from the case names, which GoogleTest requires to be
// unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(Distances, StopsWithinStoppingDistance,
                         ::testing::Values(StopCase{"AtThePoint", 0.0f}, StopCase{"Melee", 1.5f},
                                           StopCase{"Archer", 6.0f}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(AgentTest, WalksAtItsSpeedAndFacesWhereItWalks) {
    ground();
    build();
    NavAgent* a = agent({-15, 0, 0});
    a->speed = 2;
    // At this acceleration the agent reaches its speed of 2 in about 0.02 seconds, so the distance
    // covered is close to speed times time: from -15 to about -9 after 3 seconds.
    a->acceleration = 100;
    a->angularSpeed = 360;
    a->setDestination({15, 0, 0});
    run(3);
    Vec3 p = a->gameObject().position();
    // About 2 units per second along +x, minus a little for the start-up.
    EXPECT_NEAR(p.x, -15 + 2 * 3, 0.6f);
    EXPECT_NEAR(p.y, 0.0f, 0.01f) << "does not stand on the ground";
    EXPECT_NEAR(a->velocity().length(), 2.0f, 0.1f);
    Vec3 f = a->gameObject().forward();
    EXPECT_NEAR(f.x, 1.0f, 0.02f);
    EXPECT_NEAR(f.y, 0.0f, 1e-4f);
    // Yaw 0 faces +z and grows towards +x, so walking along +x reads as 90 degrees.
    EXPECT_NEAR(a->gameObject().eulerAngles().y, 90.0f, 1.0f);
}

TEST_F(AgentTest, TurnsNoFasterThanItsAngularSpeedAndOnlyAboutTheVertical) {
    ground();
    build();
    NavAgent* a = agent({0, 0, 0});
    a->angularSpeed = 90;
    a->acceleration = 100;
    a->gameObject().setEulerAngles({0, 180, 0});  // facing -z, sent to +z: a half turn
    a->setDestination({0, 0, 15});
    run(0.5f);
    Vec3 f = a->gameObject().forward();
    // Rounding can push the dot product of two unit vectors slightly past 1, where acos gives NaN;
    // the clamp prevents that.
    float turned = std::acos(clamp(dot(f, {0, 0, -1}), -1.0f, 1.0f)) * kRad2Deg;
    // Half a second at 90 degrees per second allows 45 degrees, plus 2 of slack. The lower bound
    // below makes sure that the turn has begun, since an agent that did not turn would also pass
    // this check.
    EXPECT_LE(turned, 90 * 0.5f + 2.0f);
    EXPECT_GT(turned, 10.0f);
    EXPECT_NEAR(f.y, 0.0f, 1e-4f);
    run(3);
    EXPECT_NEAR(a->gameObject().forward().z, 1.0f, 0.02f);
}

TEST_F(AgentTest, NothingMovesAtTimeScaleZero) {
    ground();
    build();
    NavAgent* a = agent({-5, 0, 0});
    a->setDestination({5, 0, 0});
    run(0.5f);
    Vec3 before = a->gameObject().position();
    w.time().timeScale = 0;
    run(2);
    // Compared exactly, without a tolerance: at time scale 0 even a tiny drift counts as a
    // failure.
    EXPECT_EQ(a->gameObject().position(), before);
    w.time().timeScale = 1;
    run(1);
    EXPECT_GT(a->gameObject().position().x, before.x + 1);
}

// ---------------------------------------------------------------- crowding

TEST_F(AgentTest, AgentsSentToOnePointDoNotStack) {
    ground();
    build();
    std::vector<NavAgent*> agents;
    const int n = 24;
    for (int i = 0; i < n; ++i) {
        // The agents start evenly on a circle of radius 12, 15 degrees or about 3.1 units from
        // their neighbours, so any closeness measured later comes from the walk and not from the
        // setup.
        float ang = 2 * kPi * i / n;
        agents.push_back(agent({12 * std::cos(ang), 0, 12 * std::sin(ang)}));
    }
    for (auto* a : agents) a->setDestination({0, 0, 0});
    float minDist = std::numeric_limits<float>::max();
    runEach(12, [&](int frame) {
        // Measuring starts at frame 30. From there on the 276 pairs are compared in each frame, so
        // minDist holds the tightest moment of the run and not just the final layout.
        if (frame < 30) return;
        for (int i = 0; i < n; ++i)
            for (int j = i + 1; j < n; ++j)
                minDist = std::min(minDist, planar(agents[i]->gameObject().position(),
                                                   agents[j]->gameObject().position()));
    });
    const float r = agents[0]->radius;
    // Two agents touch at 2r; they may squeeze a little, never pile up.
    EXPECT_GT(minDist, 1.2f * r);
    // And they did gather round the point.
    int near = 0;
    for (auto* a : agents)
        if (planar(a->gameObject().position(), {}) < 4) ++near;
    // Agents that keep apart cannot all stand at the centre, so a third of the 24 within 4 units
    // is enough to show that they gathered.
    EXPECT_GE(near, 8);
}

// Two lines of agents walk head-on through each other. With a second field far away the
// neighbour grid has to span both: the crossing must go the same way there.
struct CrossCase {
    const char* name;
    bool farGroup;
};
void PrintTo(const CrossCase& c, std::ostream* os) {
    *os << c.name;
}
class LinesCrossing : public NavScene, public ::testing::WithParamInterface<CrossCase> {};

TEST_P(LinesCrossing, KeepApartAndArrive) {
    std::vector<float> fields = {0};
    if (GetParam().farGroup) fields.push_back(400);
    struct Walker {
        NavAgent* agent;
        Vec3 target;
    };
    std::vector<Walker> walkers;
    for (float fx : fields) {
        ground(40, 40, {fx, 0, 0});
        for (int i = 0; i < 6; ++i) {
            // The lanes run from z -3.75 to 3.75 in steps of 1.5. The opposing line is shifted by
            // 0.4, so the pairs are not exact mirror images, yet at a radius of 0.5 they would
            // still collide without stepping aside.
            const float z = -3.75f + 1.5f * static_cast<float>(i);
            walkers.push_back({agent({fx - 8, 0, z}), {fx + 8, 0, z}});
            walkers.push_back({agent({fx + 8, 0, z + 0.4f}), {fx - 8, 0, z + 0.4f}});
        }
    }
    // Both grounds must be laid before this call so that one mesh covers them. The walkers already
    // exist here, but they get their destinations only once there is a mesh to plan on.
    build();
    for (auto& wk : walkers) wk.agent->setDestination(wk.target);
    float minDist = std::numeric_limits<float>::max();
    runEach(12, [&](int) {
        // Pairs from different fields are compared too, but they stay hundreds of units apart and
        // so do not affect the minimum.
        for (size_t i = 0; i < walkers.size(); ++i)
            for (size_t j = i + 1; j < walkers.size(); ++j)
                minDist = std::min(minDist, planar(walkers[i].agent->gameObject().position(),
                                                   walkers[j].agent->gameObject().position()));
    });
    const float r = walkers[0].agent->radius;
    EXPECT_GT(minDist, 1.2f * r);
    for (auto& wk : walkers)
        EXPECT_LT(planar(wk.agent->gameObject().position(), wk.target), 2.0f)
            << wk.agent->owner()->name();
}
INSTANTIATE_TEST_SUITE_P(Fields, LinesCrossing,
                         ::testing::Values(CrossCase{"OneField", false},
                                           CrossCase{"TwoFieldsFarApart", true}),
                         [](const auto& i) { return std::string(i.param.name); });

// ---------------------------------------------------------------- retargeting

struct ChaseCase {
    const char* name;
    bool wallBetween;
    float jitter;  // per-frame random offset of the target
};
void PrintTo(const ChaseCase& c, std::ostream* os) {
    *os << c.name;
}
class ChangingDestinationEveryFrame : public NavScene,
                                      public ::testing::WithParamInterface<ChaseCase> {};

TEST_P(ChangingDestinationEveryFrame, DoesNotStall) {
    ground(40, 40);
    // The wall reaches from x -12 to 12, while the target stays within about 6.3 of the middle and
    // near z 10. The straight way is therefore blocked throughout and the agent has to go round an
    // end.
    if (GetParam().wallBetween) box("Wall", {0, 1, 0}, {24, 2, 1});
    build();
    NavAgent* a = agent({0, 0, -12});
    uint32_t seed = 12345;
    // A small generator with a fixed seed makes each run repeat the same wobble. The unsigned
    // product wraps by definition, the shift leaves 24 bits, which a float holds exactly, and the
    // result lies from -0.5 up to but not including 0.5. A jitter of 0.6 thus moves the target by
    // at most 0.3 on each axis.
    auto rnd = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
    };
    Vec3 target;
    float t = 0;
    runEach(20, [&](int) {
        // The target drifts along a line behind the wall and wobbles every frame.
        t += kFrame;
        target = {6 * std::sin(t * 0.4f) + GetParam().jitter * rnd(), 0,
                  10 + GetParam().jitter * rnd()};
        a->setDestination(target);
    });
    // The target is still moving when the run ends, at up to 2.4 units per second along x, so the
    // agent is allowed to trail it by a little.
    EXPECT_LT(planar(a->gameObject().position(), target), 2.5f);
}

INSTANTIATE_TEST_SUITE_P(Targets, ChangingDestinationEveryFrame,
                         ::testing::Values(ChaseCase{"OpenGround", false, 0.6f},
                                           ChaseCase{"AroundAWall", true, 0.6f},
                                           ChaseCase{"AroundAWallSmooth", true, 0.0f}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(AgentTest, GroupChasingMovingTargetsOutOfAPocketDoesNotStall) {
    // The targets lie beyond the pocket's closed end, so the way out starts by walking away from
    // them: a plan cut short every frame leaves the walkers pressed against the closed end.
    ground(60, 60);
    // The pocket is closed at z 0 and open at z -20, with its sides at x -8 and 8.
    box("Pocket end", {0, 1, 0}, {16, 2, 1});
    box("Pocket left", {-8, 1, -10}, {1, 2, 20});
    box("Pocket right", {8, 1, -10}, {1, 2, 20});
    // Posts all around break the ground into many small polygons, so a short search gets nowhere.
    for (int i = 0; i < 14; ++i)
        for (int j = 0; j < 14; ++j)
            if (std::fabs(-26 + 4.0f * i) > 10 || -26 + 4.0f * j > 2)
                box("Post", {-26 + 4.0f * i, 1, -26 + 4.0f * j}, {0.8f, 2, 0.8f});
    // The posts leave out the block with x within 10 of the middle and z up to 2, so the pocket
    // and its walls stay clear of them.
    build();
    std::vector<NavAgent*> group;
    // Five rows of six fill the closed end of the pocket, x from -5 to 5 and z from -2 to -8.
    for (int i = 0; i < 30; ++i)
        group.push_back(agent({-5 + 2.0f * (i % 6), 0, -2.0f - 1.5f * (i / 6)}));
    uint32_t seed = 99;
    auto rnd = [&] {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) - 0.5f;
    };
    float t = 0;
    // Each walker has its own goal, spaced 0.4 apart in x near z 18, and gets a new one in each
    // frame. The braces evaluate their values left to right, so the random sequence is the same on
    // each run.
    runEach(30, [&](int) {
        t += kFrame;
        for (size_t i = 0; i < group.size(); ++i)
            group[i]->setDestination(
                {-6 + 0.4f * i + 3 * std::sin(t * 0.3f) + rnd(), 0, 18 + rnd()});
    });
    int arrived = 0;
    // The closed end lies at z 0, so z above 12 can only be reached by leaving through the open
    // side and walking round. Up to three stragglers are tolerated.
    for (size_t i = 0; i < group.size(); ++i)
        if (group[i]->gameObject().position().z > 12) ++arrived;
    EXPECT_GE(arrived, 27) << "walkers stalled in the pocket";
}

TEST_F(AgentTest, ArrivedAgentStandsOutOfTheCrowdUpdateAndFollowsATargetThatWalksOff) {
    // A unit that reached its enemy stands; the enemy then walks away and the unit must notice
    // its path growing past the stopping distance although it sat out the crowd's updates.
    ground();
    build();
    NavAgent* chaser = agent({-4, 0, 0});
    chaser->stoppingDistance = 1.5f;
    NavAgent* target = agent({0, 0, 0}, "Target");
    target->speed = 1.5f;
    target->stoppingDistance = 0.5f;
    runEach(2, [&](int) { chaser->setDestination(target->gameObject().position()); });
    EXPECT_EQ(nav.lastStepTimes().agents, 2);
    // The target has had no destination yet and does not count as standing, so the one counted is
    // the chaser, although it is given a destination in each frame.
    EXPECT_EQ(nav.lastStepTimes().standing, 1) << "the arrived chaser still took part";
    EXPECT_LE(planar(chaser->gameObject().position(), target->gameObject().position()), 1.5f);

    target->setDestination({12, 0, 0});
    float worst = 0;
    runEach(16, [&](int) {
        chaser->setDestination(target->gameObject().position());
        worst = std::max(worst, planar(chaser->gameObject().position(),
                                       target->gameObject().position()));
    });
    EXPECT_LT(worst, 2.5f) << "the standing chaser let its target walk off";
    // The target may rest 0.5 short of its goal and the chaser 1.5 short of the target, which
    // makes 2.0, plus 0.1 of slack.
    EXPECT_LE(planar(chaser->gameObject().position(), {12, 0, 0}), 2.1f);
    EXPECT_EQ(nav.lastStepTimes().standing, 2) << "both stand once the target has arrived";
}

TEST_F(AgentTest, NewDestinationFarAwayReplacesTheOldOne) {
    ground();
    build();
    NavAgent* a = agent({0, 0, 0});
    a->setDestination({15, 0, 0});
    run(1);
    a->setDestination({-15, 0, 10});
    run(12);
    EXPECT_LT(planar(a->gameObject().position(), {-15, 0, 10}), 0.3f);
}

// ---------------------------------------------------------------- off the mesh

struct OffMeshCase {
    const char* name;
    Vec3 target;
    Vec3 expected;  // nearest walkable point (ground 40 x 40, radius 0.5 kept from edges)
    float tolerance;
};
void PrintTo(const OffMeshCase& c, std::ostream* os) {
    *os << c.name;
}
class DestinationOffMesh : public NavScene, public ::testing::WithParamInterface<OffMeshCase> {};

TEST_P(DestinationOffMesh, GoesToTheNearestPoint) {
    ground();
    box("Rock", {8, 1, 0}, {4, 2, 4}, 0, /*isStatic=*/true);
    build();
    NavAgent* a = agent({-5, 0, 0});
    EXPECT_TRUE(a->setDestination(GetParam().target));
    run(14);
    Vec3 p = a->gameObject().position();
    EXPECT_LT(planar(p, GetParam().expected), GetParam().tolerance) << "at " << p.x << ", " << p.z;
    // The agent reports the point it was moved to on the mesh, not the one that was asked for.
    EXPECT_LT(planar(a->destination(), GetParam().expected), GetParam().tolerance);
}

// The ground ends at x 20, so keeping 0.5 from the edge gives 19.5. The rock spans x 6 to 10, so
// its nearest free side is at 5.5. The point in the air keeps its x and z and drops to the ground.
INSTANTIATE_TEST_SUITE_P(
    Targets, DestinationOffMesh,
    ::testing::Values(OffMeshCase{"BeyondTheEdge", {26, 0, -5}, {19.5f, 0, -5}, 0.5f},
                      OffMeshCase{"InsideARock", {7, 1, 0}, {5.5f, 0, 0}, 0.5f},
                      OffMeshCase{"HighInTheAir", {-5, 6, 8}, {-5, 0, 8}, 0.3f}),
    [](const auto& p) { return std::string(p.param.name); });

// ---------------------------------------------------------------- the stopped flag

TEST_F(AgentTest, StoppedFlagHoldsPositionAndKeepsThePath) {
    ground();
    build();
    NavAgent* a = agent({-10, 0, 0});
    a->setDestination({10, 0, 0});
    run(1.5f);
    a->setIsStopped(true);
    // The flag gets a few frames to take effect before the position to hold is read.
    run(0.05f);
    Vec3 held = a->gameObject().position();
    // Others walk straight through the spot where it stands.
    std::vector<NavAgent*> others;
    for (int i = 0; i < 6; ++i) {
        NavAgent* o = agent({held.x + 6, 0, -1.5f + 0.6f * i}, "Other");
        o->setDestination({held.x - 8, 0, -1.5f + 0.6f * i});
        others.push_back(o);
    }
    // A failed ASSERT returns from the lambda only, so the remaining frames still run. The tight
    // limit means that the crowd may not push a stopped agent aside.
    runEach(4, [&](int) { ASSERT_LT(distance(a->gameObject().position(), held), 1e-4f); });
    EXPECT_TRUE(a->isStopped());
    EXPECT_TRUE(a->hasPath());
    EXPECT_LT(planar(a->destination(), {10, 0, 0}), 0.2f);
    EXPECT_EQ(a->velocity(), Vec3{});
    a->setIsStopped(false);
    run(10);
    EXPECT_LT(planar(a->gameObject().position(), {10, 0, 0}), 0.3f);
}

// ---------------------------------------------------------------- disabled agents

TEST_F(AgentTest, DisabledAgentLeavesItsObjectToCodeAndResumesFromWhereItWasPut) {
    ground();
    build();
    NavAgent* a = agent({-10, 0, -10});
    a->setDestination({10, 0, 10});
    run(1);
    a->setEnabled(false);
    // Checked before any further frame runs: disabling takes the agent off the mesh at once.
    EXPECT_FALSE(a->isOnNavMesh());
    // A follower moves the object on its own path, frame by frame.
    Vec3 p{};
    runEach(2, [&](int frame) {
        // The height of 0.3 is off the ground on purpose: an agent that still had a hold on the
        // object would pull it down and break the exact comparison below.
        p = {-12.0f + 0.05f * frame, 0.3f, 8.0f};
        a->gameObject().setPosition(p);
    });
    EXPECT_EQ(a->gameObject().position(), p);
    run(1);
    EXPECT_EQ(a->gameObject().position(), p) << "a disabled agent moved its object";

    a->setEnabled(true);
    run(0.1f);
    EXPECT_TRUE(a->isOnNavMesh());
    EXPECT_LT(planar(a->gameObject().position(), p), 0.6f)
        << "did not pick up from where it was put";
    run(12);
    EXPECT_LT(planar(a->gameObject().position(), {10, 0, 10}), 0.3f)
        << "did not resume its destination";
}

TEST_F(AgentTest, InactiveObjectStopsItsAgentToo) {
    ground();
    build();
    NavAgent* a = agent({-10, 0, 0});
    a->setDestination({10, 0, 0});
    run(1);
    a->gameObject().setActive(false);
    Vec3 p = a->gameObject().position();
    run(1);
    EXPECT_EQ(a->gameObject().position(), p);
    // The agent of an inactive object leaves the crowd altogether, and it takes up its old
    // destination on return without a new setDestination.
    EXPECT_EQ(nav.crowdAgentCount(), 0);
    a->gameObject().setActive(true);
    run(8);
    EXPECT_LT(planar(a->gameObject().position(), {10, 0, 0}), 0.3f);
}

TEST_F(AgentTest, CodeMovingAnEnabledAgentWarpsItAndKeepsItsDestination) {
    ground();
    build();
    NavAgent* a = agent({-10, 0, 0});
    a->setDestination({10, 0, 0});
    run(1);
    // The object is moved directly and not through the agent, which has to notice the jump on its
    // next update, take the new place as its own and plan again from there.
    a->gameObject().setPosition({0, 0, 12});
    run(0.1f);
    EXPECT_LT(planar(a->gameObject().position(), {0, 0, 12}), 0.5f);
    run(10);
    EXPECT_LT(planar(a->gameObject().position(), {10, 0, 0}), 0.3f);

    // Unlike setPosition above, warp is checked with no frame in between, so it must place the
    // object before it returns.
    EXPECT_TRUE(a->warp({-3, 0, -3}));
    EXPECT_LT(planar(a->gameObject().position(), {-3, 0, -3}), 0.01f);
}

TEST_F(AgentTest, ResetPathStopsTheWalk) {
    ground();
    build();
    NavAgent* a = agent({-10, 0, 0});
    a->setDestination({10, 0, 0});
    run(1);
    a->resetPath();
    // Both values change within the call itself, while the body may still need some time to slow
    // down; hence the 2 seconds before its resting place is read.
    EXPECT_FALSE(a->hasPath());
    EXPECT_EQ(a->remainingDistance(), 0.0f);
    run(2);
    Vec3 p = a->gameObject().position();
    run(1);
    EXPECT_LT(distance(a->gameObject().position(), p), 0.01f);
    EXPECT_LT(p.x, 0.0f);
}

TEST_F(AgentTest, RemainingDistanceFollowsThePath) {
    ground();
    // The wall spans x -10 to 10, so any way round crosses its line at least 10 units to the side.
    // That makes at least twice the root of 10² + 6², about 23.3 units.
    box("Wall", {0, 1, 0}, {20, 2, 1}, 0, true);
    build();
    NavAgent* a = agent({0, 0, -6});
    a->setDestination({0, 0, 6});
    // The path is planned in a later step, not in setDestination. Until then the remaining
    // distance is infinite, so a test such as remaining <= stopping distance does not mistake a
    // new order for an arrival.
    EXPECT_TRUE(a->pathPending());
    EXPECT_EQ(a->remainingDistance(), std::numeric_limits<float>::infinity());
    run(0.2f);
    EXPECT_FALSE(a->pathPending());
    // Around a 20-wide wall the way is far longer than the 12 straight units.
    EXPECT_GT(a->remainingDistance(), 20.0f);
    std::vector<Vec3> corners;
    // This query needs no agent. The start, the goal and at least one bend round the wall make
    // three corners or more.
    EXPECT_EQ(nav.calculatePath({0, 0, -6}, {0, 0, 6}, &corners), NavPathStatus::Complete);
    ASSERT_GE(corners.size(), 3u);
}

// ---------------------------------------------------------------- copies

TEST_F(AgentTest, CopiesOfATemplateWalkOnTheirOwn) {
    ground();
    build();
    SceneObject* proto = w.createDetached("Soldier");
    auto* pa = proto->addComponent<NavAgent>();
    // These are set before the copies are made, as the checks below expect each copy to carry
    // them.
    pa->speed = 5;
    pa->stoppingDistance = 1;
    SceneObject* c1 = w.instantiate(proto, {-10, 0, 5}, Quat{});
    SceneObject* c2 = w.instantiate(proto, {-10, 0, -5}, Quat{});
    auto* a1 = c1->getComponent<NavAgent>();
    auto* a2 = c2->getComponent<NavAgent>();
    ASSERT_TRUE(a1 && a2);
    EXPECT_EQ(a1->speed, 5);
    EXPECT_EQ(a2->stoppingDistance, 1);
    a1->setDestination({10, 0, 5});
    run(3);
    EXPECT_GT(c1->position().x, 0.0f);
    // Only the first copy was sent anywhere, so a second one that moves would mean that the copies
    // share a destination.
    EXPECT_NEAR(c2->position().x, -10.0f, 0.1f);
    EXPECT_FALSE(pa->isOnNavMesh()) << "the template itself joined the crowd";
    EXPECT_EQ(nav.crowdAgentCount(), 2);
}

}  // namespace
}  // namespace kelm::navtest

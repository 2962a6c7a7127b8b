// Obstacles cut into the mesh: removal opens the way, moves re-cut, shapes are honoured.
#include <cmath>
#include <ostream>
#include <string>
#include <vector>

#include "nav_test_util.h"

namespace kelm::navtest {
namespace {

using ObstacleTest = NavScene;

// A row of eight 5-unit wall pieces across a 40 x 40 ground at z = 0.
enum class Removal { DestroyObject, DisableComponent, DeactivateObject };
struct RemovalCase {
    const char* name;
    Removal how;
    bool reissueEveryFrame;  // the walker's code keeps setting the same destination
};
void PrintTo(const RemovalCase& c, std::ostream* os) {
    *os << c.name;
}
class RemovedObstacleOpensTheWay : public NavScene,
                                   public ::testing::WithParamInterface<RemovalCase> {
protected:
    // Index i is centred at x = -17.5 + 5 * i, so pieces 3 and 4, at -2.5 and 2.5, are the two on
    // either side of x = 0.
    std::vector<SceneObject*> pieces;
    // Eight pieces of 5 units reach from x = -20 to 20, the full width of the default ground, so
    // there is no way round the ends. Each is 3 high and centred at y = 1.5, so it stands on the
    // ground.
    void buildWall() {
        for (int i = 0; i < 8; ++i)
            pieces.push_back(
                box("Segment " + std::to_string(i), {-17.5f + 5 * i, 1.5f, 0}, {5, 3, 1.5f}));
    }
};

TEST_P(RemovedObstacleOpensTheWay, AgentBehindTheWallGetsThroughOnlyAfterRemoval) {
    ground();
    buildWall();
    build();
    NavAgent* a = agent({0, 0, -10});
    const Vec3 goal{0, 0, 10};
    a->setDestination(goal);
    // In the reissuing case the destination is set again before each step, which must not keep the
    // agent from making progress or from noticing the opening. In the other cases it is set once,
    // before the first walk.
    auto walk = [&](float secs) {
        runEach(secs, [&](int) {
            if (GetParam().reissueEveryFrame) a->setDestination(goal);
        });
    };
    walk(8);
    Vec3 p = a->gameObject().position();
    // The wall's near face is at z = -0.75. The agent should stop short of it by roughly its
    // radius, and the lower bound makes sure that it walked up to the wall instead of staying at z
    // = -10.
    EXPECT_LT(p.z, -0.7f) << "got through a closed wall";
    EXPECT_GT(p.z, -2.5f) << "did not come as close as it can";
    EXPECT_GT(planar(p, goal), 9.0f);
    EXPECT_EQ(a->pathStatus(), NavPathStatus::Partial);
    // A query from the starting point has to give the same verdict as the agent's own path.
    EXPECT_EQ(nav.calculatePath({0, 0, -10}, goal), NavPathStatus::Partial);

    // The two middle segments fall.
    for (int i : {3, 4}) {
        // Fetched before the switch, while the object is sure to exist.
        NavObstacle* ob = pieces[i]->getComponent<NavObstacle>();
        switch (GetParam().how) {
            case Removal::DestroyObject:
                w.destroy(pieces[i]);
                break;
            case Removal::DisableComponent:
                ob->setEnabled(false);
                break;
            case Removal::DeactivateObject:
                pieces[i]->setActive(false);
                break;
        }
    }
    // Taking out the two pieces opens x = -5 to 5. Without a reissued destination, the agent has
    // to leave its partial path and find the complete one by itself.
    walk(10);
    EXPECT_LT(planar(a->gameObject().position(), goal), 0.3f)
        << "the broken wall did not open the way";
    EXPECT_EQ(a->pathStatus(), NavPathStatus::Complete);
    EXPECT_EQ(nav.dynamicObstacleCount(), 6);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, RemovedObstacleOpensTheWay,
    ::testing::Values(RemovalCase{"Destroyed", Removal::DestroyObject, false},
                      RemovalCase{"Disabled", Removal::DisableComponent, false},
                      RemovalCase{"Deactivated", Removal::DeactivateObject, false},
                      RemovalCase{"DestroyedWhileReissued", Removal::DestroyObject, true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ObstacleTest, ObstacleAddedDuringPlayMakesWalkersGoAround) {
    ground();
    build();
    NavAgent* a = agent({0, 0, -10});
    SceneObject* wall = box("Wall", {0, 1, 0}, {16, 2, 1});
    // Holds straight after the box is made, before any frame has run.
    EXPECT_TRUE(wall->getComponent<NavObstacle>()->isCarving());
    a->setDestination({0, 0, 10});
    float closest = 1e9f;
    runEach(12, [&](int) {
        Vec3 p = a->gameObject().position();
        // Looks at the frames in which the agent is within the wall's depth and keeps the smallest
        // distance from the middle. The wall ends at x = -8 and 8, so anything up to 8 means that
        // the agent went through it.
        if (std::fabs(p.z) < 0.5f) closest = std::min(closest, std::fabs(p.x));
    });
    EXPECT_LT(planar(a->gameObject().position(), {0, 0, 10}), 0.3f);
    EXPECT_GT(closest, 8.0f) << "crossed the wall line within the wall";
}

TEST_F(ObstacleTest, MovingAnObstacleRecutsTheMesh) {
    ground();
    SceneObject* rock = box("Rock", {-5, 1, 0}, {3, 2, 3});
    build();
    Vec3 out;
    // The rock reaches 1.5 units from its centre, so a search of 0.5 cannot find open ground
    // beside it.
    EXPECT_FALSE(nav.samplePosition({-5, 0, 0}, 0.5f, out));
    rock->setPosition({6, 1, 6});
    // The step lets the system see the new position, and the flush finishes the re-cut, so the
    // samples do not depend on how many frames that would take.
    w.step(kFrame);
    nav.flushObstacles();
    EXPECT_TRUE(nav.samplePosition({-5, 0, 0}, 0.5f, out)) << "the old spot stayed cut";
    EXPECT_FALSE(nav.samplePosition({6, 0, 6}, 0.5f, out)) << "the new spot is not cut";
}

class TurnedObstacle : public NavScene, public ::testing::WithParamInterface<float> {};

TEST_P(TurnedObstacle, CutsAlongItsOwnAxes) {
    ground();
    // Centred away from the origin, so a cut that is turned about the wrong point shows up as
    // well.
    SceneObject* bar = box("Bar", {2, 1, -1}, {14, 2, 1}, GetParam());
    build();
    Vec3 c = bar->position();
    // The bar's centre is at y = 1, out of reach of a 0.3 search for the ground.
    c.y = 0;  // ground level
    Vec3 along = bar->right();
    Vec3 across = bar->forward();
    Vec3 out;
    for (float t : {-6.0f, -3.0f, 0.0f, 3.0f, 6.0f})
        EXPECT_FALSE(nav.samplePosition(c + along * t, 0.3f, out)) << "open on the bar at " << t;
    for (float t : {-5.0f, 0.0f, 5.0f}) {
        // Two units to the side is 1.5 beyond the bar's face, which leaves room for the agent
        // radius that is also kept clear.
        EXPECT_TRUE(nav.samplePosition(c + along * t + across * 2.0f, 0.3f, out))
            << "cut beside the bar at " << t;
        EXPECT_TRUE(nav.samplePosition(c + along * t - across * 2.0f, 0.3f, out));
    }
    // Past the bar's ends the ground is open.
    EXPECT_TRUE(nav.samplePosition(c + along * 9.0f, 0.3f, out));
}

// At 0 and 90 degrees a cut along the world axes would also pass. The slanted yaws catch it: at 30
// degrees such a box would cover the open points beside the bar.
INSTANTIATE_TEST_SUITE_P(Yaws, TurnedObstacle,
                         ::testing::Values(0.0f, 30.0f, -45.0f, 90.0f, 160.0f));

TEST_F(ObstacleTest, WalkersKeepTheirRadiusFromAnObstacle) {
    ground();
    box("Block", {0, 1, 0}, {4, 2, 4});
    build();
    Vec3 out;
    // Just outside the block's face at x = 2.
    ASSERT_TRUE(nav.samplePosition({2.1f, 0, 0}, 2, out));
    // Face at x = 2 plus a clearance of 0.5, less 0.1 for the mesh's limited precision.
    EXPECT_GE(out.x, 2.0f + 0.5f - 0.1f);
}

TEST_F(ObstacleTest, ALongWallIsCutOverItsWholeLength) {
    ground(120, 20);
    box("Rampart", {0, 2, 0}, {120, 4, 2});
    build();
    // The wall is as long as the ground, so the far side cannot be reached and the best path is a
    // partial one.
    EXPECT_EQ(nav.calculatePath({0, 0, -6}, {0, 0, 6}), NavPathStatus::Partial);
    for (float x = -55; x <= 55; x += 2.5f) {
        Vec3 out;
        EXPECT_FALSE(nav.samplePosition({x, 0, 0}, 0.3f, out)) << "gap in the wall at x = " << x;
    }
}

TEST_F(ObstacleTest, ManyObstaclesAtBuildAreAllCut) {
    ground(80, 80);
    int n = 0;
    for (int i = 0; i < 15; ++i)
        for (int j = 0; j < 10; ++j, ++n)
            box("Post", {-35 + 5.0f * i, 1, -30 + 6.0f * j}, {1, 2, 1});
    // Cuts 150 posts in one go. No frame runs before the checks, so the build itself has to finish
    // them all.
    build();
    EXPECT_EQ(nav.dynamicObstacleCount(), n);
    EXPECT_TRUE(nav.obstaclesUpToDate());
    Vec3 out;
    EXPECT_FALSE(nav.samplePosition({-35 + 5.0f * 14, 0, -30 + 6.0f * 9}, 0.3f, out));
}

TEST_F(ObstacleTest, ObstaclesBeyondTheLimitWaitWithAWarning) {
    NavBuildSettings s;
    s.maxObstacles = 4;
    nav.setBuildSettings(s);
    ground();
    build();
    log::Capture cap(false);
    std::vector<SceneObject*> rocks;
    for (int i = 0; i < 6; ++i) rocks.push_back(box("Rock", {-10 + 4.0f * i, 1, 0}, {1, 2, 1}));
    run(0.2f);
    EXPECT_EQ(nav.dynamicObstacleCount(), 4);
    EXPECT_TRUE(cap.contains("obstacle limit", log::Level::Warning));
    // One goes; a waiting one takes its place.
    w.destroy(rocks[0]);
    run(0.2f);
    EXPECT_EQ(nav.dynamicObstacleCount(), 4);
    int carving = 0;
    // Starts at 1 because rocks[0] has been destroyed. The counter goes up for a rock whose
    // isCarving() is false, so 0 means that all five report true, even the one still waiting
    // beyond the limit of 4.
    for (size_t i = 1; i < rocks.size(); ++i)
        if (!rocks[i]->getComponent<NavObstacle>()->isCarving()) ++carving;
    EXPECT_EQ(carving, 0);  // all five left are cut in or queued
    Vec3 out;
    EXPECT_TRUE(nav.samplePosition({-10, 0, 0}, 0.3f, out))
        << "the destroyed rock's spot stayed cut";
}

TEST_F(ObstacleTest, ObstaclesBeyondTheLimitAtBuildWaitToo) {
    NavBuildSettings s;
    s.maxObstacles = 4;
    nav.setBuildSettings(s);
    ground();
    std::vector<SceneObject*> rocks;
    for (int i = 0; i < 6; ++i) rocks.push_back(box("Rock", {-10 + 4.0f * i, 1, 0}, {1, 2, 1}));
    log::Capture cap(false);
    build();
    EXPECT_EQ(nav.dynamicObstacleCount(), 4);
    // Two of the six have no place, which counts as not up to date even though the build
    // succeeded.
    EXPECT_FALSE(nav.obstaclesUpToDate());
    // Two go: the two waiting ones take their places and nothing waits any more.
    rocks[0]->setActive(false);
    rocks[1]->setActive(false);
    run(0.2f);
    EXPECT_EQ(nav.dynamicObstacleCount(), 4);
    EXPECT_TRUE(nav.obstaclesUpToDate());
}

TEST_F(ObstacleTest, StaticObstacleIsBakedAndWalkedAround) {
    ground();
    box("Statue", {0, 1, 0}, {6, 2, 6}, 0, /*isStatic=*/true);
    build();
    // A static obstacle becomes part of the mesh itself, so it shows up in the build's figures and
    // not among the dynamic obstacles.
    EXPECT_EQ(nav.lastBuild().staticObstacles, 1);
    EXPECT_EQ(nav.dynamicObstacleCount(), 0);
    Vec3 out;
    EXPECT_FALSE(nav.samplePosition({0, 0, 0}, 1, out));
    NavAgent* a = agent({0, 0, -8});
    a->setDestination({0, 0, 8});
    run(10);
    EXPECT_LT(planar(a->gameObject().position(), {0, 0, 8}), 0.3f);
}

}  // namespace
}  // namespace kelm::navtest

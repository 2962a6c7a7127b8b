// Building the mesh from content, joining agents to it, and what bad content gets.
#include <cmath>
#include <limits>
#include <ostream>
#include <string>

#include "nav_test_util.h"
#include "platform/core/type_registry.h"
#include "platform/nav/nav_types.h"

namespace kelm::navtest {
namespace {

using BuildTest = NavScene;

// The refused setDestination() must still be remembered: nothing sets it again, yet after the
// scene load the agent has to cover the 11.3 units from (3, 0, 3) to (-5, 0, -5) within 6 seconds.
TEST_F(BuildTest, SceneLoadBuildsTheMeshAndPlacesAgentsMadeBeforeIt) {
    ground();
    NavAgent* a = agent({3, 0, 3});
    EXPECT_FALSE(a->isOnNavMesh());
    EXPECT_FALSE(a->setDestination({-5, 0, -5}));  // kept for when it joins
    w.notifySceneLoaded("GameScene");
    ASSERT_TRUE(nav.hasNavMesh());
    EXPECT_TRUE(nav.lastBuild().ok);
    EXPECT_EQ(nav.lastBuild().surfaces, 1);
    EXPECT_GT(nav.lastBuild().polygons, 0);
    EXPECT_TRUE(a->isOnNavMesh());
    run(6);
    EXPECT_LT(planar(a->gameObject().position(), {-5, 0, -5}), 0.3f);
}

// No scene load and no build() here: with no mesh yet, a single step has to build one from the
// ground and let the waiting agent join it.
TEST_F(BuildTest, GroundMadeInCodeIsBuiltOnTheNextFrame) {
    ground();
    NavAgent* a = agent({-6, 0, 0});
    a->setDestination({6, 0, 0});
    w.step(kFrame);
    EXPECT_TRUE(nav.hasNavMesh());
    run(6);
    EXPECT_LT(planar(a->gameObject().position(), {6, 0, 0}), 0.3f);
    // Once there is a mesh, a new surface waits for an explicit build.
    ground(10, 10, {40, 0, 0});
    // Six frames are enough to show that nothing is built by itself now, since the first ground
    // needed just one. The first ground ends at x = 20, so a hit near x = 40 can come from the new
    // surface alone.
    run(0.1f);
    Vec3 out;
    EXPECT_FALSE(nav.samplePosition({40, 0, 0}, 0.5f, out));
    build();
    EXPECT_TRUE(nav.samplePosition({40, 0, 0}, 0.5f, out));
}

// A missing ground is a normal state, unlike ground that yields nothing walkable: build() returns
// false in both cases, but here the log has to stay empty, also over the thirty frames that
// follow.
TEST_F(BuildTest, SceneWithoutGroundHasNoMeshAndNoComplaint) {
    log::Capture cap(false);
    NavAgent* a = agent({0, 0, 0});
    EXPECT_FALSE(nav.build(w));
    EXPECT_FALSE(nav.hasNavMesh());
    EXPECT_FALSE(a->isOnNavMesh());
    EXPECT_FALSE(a->setDestination({1, 0, 1}));
    run(0.5f);
    EXPECT_EQ(a->gameObject().position(), Vec3{});
    EXPECT_TRUE(cap.lines().empty());
}

// There is a surface this time, so an empty result counts as an error: build() returns false,
// leaves its reason in lastBuild().error and logs under "navigation".
TEST_F(BuildTest, GroundTooSteepToWalkGivesALoggedFailure) {
    auto* g = ground(10, 10);
    g->setEulerAngles({70, 0, 0});
    log::Capture cap(false);
    EXPECT_FALSE(nav.build(w));
    EXPECT_FALSE(nav.hasNavMesh());
    EXPECT_FALSE(nav.lastBuild().error.empty());
    EXPECT_TRUE(cap.contains("navigation", log::Level::Error));
}

TEST_F(BuildTest, SurfacesFollowTheirObjectsTransform) {
    ground(40, 40);
    // A raised deck, turned and scaled: 6 x 6 local, twice that in the world.
    SceneObject* deck = w.createObject("Deck");
    deck->setPosition({10, 3, 10});
    deck->setEulerAngles({0, 30, 0});
    deck->setLocalScale({2, 1, 2});
    deck->addComponent<NavMeshSurface>()->size = {6, 0.5f, 6};
    build();
    Vec3 out;
    // The local half size is 3, so 2.5 lies half a unit inside each edge, or one world unit after
    // the scale of 2. The top is at y = 3 + 0.25 = 3.25, because the y scale is 1.
    Vec3 corner = deck->transformPoint({2.5f, 0.25f, 2.5f});  // near a corner of the deck's top
    // The search starts 0.2 above the deck and reaches 0.6, while the large ground lies 3.45 below
    // it, so a hit has to be on the deck.
    ASSERT_TRUE(nav.samplePosition(corner + Vec3{0, 0.2f, 0}, 0.6f, out));
    EXPECT_NEAR(out.y, 3.25f, 0.11f);
    EXPECT_LT(planar(out, corner), 0.2f);
}

// ---------------------------------------------------------------- bad content

struct SpawnCase {
    // Becomes the last part of the test's name, so it has to be unique in the suite and hold
    // nothing but letters and digits.
    const char* name;
    Vec3 at;
    bool onMesh;
    const char* logged;  // fragment of the warning, or "" for none
    Vec3 endsNear;       // where the object is afterwards
};
// GoogleTest finds this by argument type and prints the case's name with it; otherwise it would
// fall back to dumping the struct's bytes.
void PrintTo(const SpawnCase& c, std::ostream* os) {
    *os << c.name;
}
class AgentSpawn : public NavScene, public ::testing::WithParamInterface<SpawnCase> {};

TEST_P(AgentSpawn, NeverCrashesAndSaysWhatItDid) {
    ground(20, 20);
    build();
    // Capturing starts after the build, so a case that expects silence is not disturbed by what
    // the build logs.
    log::Capture cap(false);
    NavAgent* a = agent(GetParam().at, "Spawned");
    a->setDestination({0, 0, 0});
    // Three frames let the agent join but leave it little time to walk towards the origin, so it
    // is still within 0.3 of the spot where it was placed.
    run(0.05f);
    EXPECT_EQ(a->isOnNavMesh(), GetParam().onMesh);
    EXPECT_LT(planar(a->gameObject().position(), GetParam().endsNear), 0.3f)
        << a->gameObject().position().x << ", " << a->gameObject().position().z;
    // An agent that found no mesh must keep its exact height, hence the tolerance of 0. One that
    // joined may differ a little, as the mesh height is approximate.
    EXPECT_NEAR(a->gameObject().position().y, GetParam().endsNear.y,
                GetParam().onMesh ? 0.3f : 0.0f);
    // An empty string starts with its terminating zero, so cases with "" take the else branch,
    // where any logged line at all is a failure.
    if (*GetParam().logged) {
        EXPECT_TRUE(cap.contains(GetParam().logged, log::Level::Warning)) << "no warning logged";
        EXPECT_TRUE(cap.contains("'Spawned'")) << "the warning does not name the object";
    } else {
        EXPECT_TRUE(cap.lines().empty());
    }
    run(1);  // stepping on is harmless
    if (!GetParam().onMesh) {
        // Compared exactly: after another second of stepping with a destination set, the object
        // must still be where the content put it.
        EXPECT_EQ(a->gameObject().position(), GetParam().at);
        EXPECT_FALSE(a->hasPath());
        EXPECT_EQ(a->pathStatus(), NavPathStatus::Invalid);
        EXPECT_EQ(a->velocity(), Vec3{});
    }
}

// The ground is 20 wide, so its edge is at x = 10. An agent at x = 12 is pulled back to about 9.4,
// a little inside that edge, with a warning; one at 60 is too far away and stays put.
INSTANTIATE_TEST_SUITE_P(
    Spots, AgentSpawn,
    ::testing::Values(
        SpawnCase{"OnTheGround", {4, 0, 4}, true, "", {4, 0, 4}},
        SpawnCase{"DroppedFromALittleAbove", {4, 0.8f, 4}, true, "", {4, 0, 4}},
        SpawnCase{"JustOffTheEdge", {12, 0, 3}, true, "off the navigation mesh", {9.4f, 0, 3}},
        SpawnCase{"FarFromAnyGround", {60, 0, 60}, false, "no navigation mesh", {60, 0, 60}}),
    [](const auto& p) { return std::string(p.param.name); });

// Neither warp() nor a new component is needed: moving the object within reach of the mesh is
// enough for the agent to join during the next six frames.
TEST_F(BuildTest, AgentLeftOffTheMeshJoinsOnceCodeMovesItBack) {
    ground(20, 20);
    build();
    log::Capture cap(false);
    NavAgent* a = agent({60, 0, 60});
    run(0.2f);
    EXPECT_FALSE(a->isOnNavMesh());
    a->gameObject().setPosition({2, 0, 2});
    run(0.1f);
    EXPECT_TRUE(a->isOnNavMesh());
}

// A crowd that fills up grows: every agent gets a place, and those already walking still arrive.
TEST_F(BuildTest, AFullCrowdGrowsAndEveryoneStillWalks) {
    NavCrowdSettings cs;
    cs.maxAgents = 3;
    nav.setCrowdSettings(cs);
    ground();
    build();
    log::Capture cap(false);
    NavAgent* first = agent({-8, 0, 4});
    first->setDestination({8, 0, 4});
    run(0.5f);
    std::vector<NavAgent*> more;
    // The six stand at x = -8, -5, -2, 1, 4 and 7 on z = -4, eight units away from the first
    // agent's line at z = 4, so they do not block its way.
    for (int i = 0; i < 6; ++i) more.push_back(agent({-8.0f + 3 * i, 0, -4}));
    run(0.1f);
    // agentCount() includes agents without a place in the crowd, crowdAgentCount() just those that
    // have one. They agree here because one growth to 12 has room for all seven.
    EXPECT_EQ(nav.agentCount(), 7);
    EXPECT_EQ(nav.crowdAgentCount(), 7);
    EXPECT_TRUE(cap.contains("crowd grows from 3 to 12"));
    EXPECT_FALSE(cap.contains("crowd is full"));
    run(8);
    EXPECT_LT(planar(first->gameObject().position(), {8, 0, 4}), 0.3f);
    for (NavAgent* a : more) EXPECT_TRUE(a->isOnNavMesh());
}

// Without growth the crowd keeps its size; the agents left out are reported once, not every frame.
TEST_F(BuildTest, AFixedFullCrowdLeavesExtraAgentsOutWithOneWarning) {
    NavCrowdSettings cs;
    cs.maxAgents = 3;
    cs.growCrowd = false;
    nav.setCrowdSettings(cs);
    ground();
    build();
    log::Capture cap(false);
    for (int i = 0; i < 5; ++i) agent({-8.0f + 3 * i, 0, 0});
    // Sixty frames with two agents left out: a warning repeated per frame would show up in the
    // count below many times over.
    run(1.0f);
    EXPECT_EQ(nav.agentCount(), 5);
    EXPECT_EQ(nav.crowdAgentCount(), 3);
    int warnings = 0;
    for (const auto& l : cap.lines())
        if (l.text.find("crowd is full") != std::string::npos) ++warnings;
    EXPECT_EQ(warnings, 1);
}

TEST_F(BuildTest, RebuildingKeepsAgentsWalking) {
    ground();
    build();
    NavAgent* a = agent({-10, 0, 0});
    a->setDestination({10, 0, 0});
    run(1);
    // Rebuilds about one second into a 20-unit walk. The agent has to be on the new mesh before
    // any frame runs, and it must still have its destination, which is not set again.
    build();
    EXPECT_TRUE(a->isOnNavMesh());
    run(8);
    EXPECT_LT(planar(a->gameObject().position(), {10, 0, 0}), 0.3f);
}

TEST_F(BuildTest, ClearingOnSceneUnloadTakesAgentsOffTheMesh) {
    ground();
    build();
    NavAgent* a = agent({0, 0, 0});
    EXPECT_TRUE(a->isOnNavMesh());
    // Called directly, so the ground and the agent stay in the world and just the mesh goes. The
    // agent has to report that at once, without a step.
    nav.onSceneUnloading(w);
    EXPECT_FALSE(nav.hasNavMesh());
    EXPECT_FALSE(a->isOnNavMesh());
    run(0.1f);
}

// Broken numbers from content or code: each is logged and left out, the rest keeps working.
struct BrokenCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table cannot capture; what they need comes
    // in as the world and the walker.
    void (*spoil)(World& w, NavAgent& walker);  // runs before the build
    const char* logged;
    bool walkerStillWalks;
};
void PrintTo(const BrokenCase& c, std::ostream* os) {
    *os << c.name;
}
class BrokenValues : public NavScene, public ::testing::WithParamInterface<BrokenCase> {};

// Every ordered comparison with NaN is false, so a range check such as "size <= 0" lets it
// through; it has to be tested for by itself.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST_P(BrokenValues, AreLoggedAndLeftOut) {
    ground();
    NavAgent* walker = agent({-8, 0, 0}, "Walker");
    log::Capture cap(false);
    GetParam().spoil(w, *walker);
    build();
    // Set after spoil() and the build, so that the "Destination" case also shows a good
    // destination being accepted after a broken one.
    walker->setDestination({8, 0, 0});
    run(6);
    Vec3 p = walker->gameObject().position();
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z));
    EXPECT_TRUE(cap.contains(GetParam().logged, log::Level::Warning)) << "nothing logged";
    if (GetParam().walkerStillWalks) {
        EXPECT_LT(planar(p, {8, 0, 0}), 0.3f);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Values, BrokenValues,
    ::testing::Values(
        BrokenCase{"SurfaceSize",
                   [](World& w, NavAgent&) {
                       w.createObject("Bad")->addComponent<NavMeshSurface>()->size = {kNaN, 0, 4};
                   },
                   "broken size", true},
        BrokenCase{"SurfaceFarOutside",
                   [](World& w, NavAgent&) {
                       auto* o = w.createObject("Far");
                       // Finite, yet unusable: floats near 1e9 are 64 units apart, so a surface's
                       // edges cannot be placed there with any precision. It is reported with the
                       // same words as a NaN size.
                       o->setPosition({1e9f, 0, 0});
                       o->addComponent<NavMeshSurface>();
                   },
                   "broken size", true},
        BrokenCase{"ObstacleSize",
                   [](World& w, NavAgent&) {
                       w.createObject("Bad")->addComponent<NavObstacle>()->size = {1, kNaN, 1};
                   },
                   "broken size", true},
        BrokenCase{"StaticObstacleSize",
                   [](World& w, NavAgent&) {
                       auto* ob = w.createObject("Bad")->addComponent<NavObstacle>();
                       ob->size = {kNaN, 1, 1};
                       // Static obstacles are baked in by the build and not counted as dynamic
                       // ones, so the size check is tried for this kind separately.
                       ob->isStatic = true;
                   },
                   "broken size", true},
        BrokenCase{"Destination",
                   [](World&, NavAgent& a) {
                       a.setDestination({kNaN, 0, 0});
                   },
                   "broken destination", true},
        BrokenCase{"Warp",
                   [](World&, NavAgent& a) {
                       // NaN in y alone, which a check of just the ground plane's x and z would
                       // miss.
                       a.warp({0, kNaN, 0});
                   },
                   "broken position", true}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BuildTest, AgentWithBrokenNumbersStandsStill) {
    ground();
    build();
    NavAgent* a = agent({0, 0, 0});
    a->speed = kNaN;
    a->radius = kNaN;
    a->acceleration = kNaN;
    a->stoppingDistance = kNaN;
    a->setDestination({5, 0, 5});
    run(1);
    Vec3 p = a->gameObject().position();
    EXPECT_TRUE(std::isfinite(p.x) && std::isfinite(p.z));
    EXPECT_LT(planar(p, {}), 0.01f);
    // Speed alone is repaired. Radius, acceleration and stopping distance are still NaN, so the
    // agent must cope with those; the destination was kept. At speed 3 the 7.1 units take about
    // 2.4 of the 4 seconds.
    a->speed = 3;
    run(4);
    EXPECT_LT(planar(a->gameObject().position(), {5, 0, 5}), 0.3f);
}

// ---------------------------------------------------------------- content registration

struct NoRefs : LoadContext {
    // Does nothing, because the fields read in this test are numbers and a vector, with no
    // reference to resolve later.
    void deferObjectRef(const std::string&, std::function<void(SceneObject*)>) override {}
    SceneObject* templateRoot(const std::string& n) override {
        throw FieldError("no template " + n);
    }
};

TEST(NavTypes, ContentCreatesComponentsByNameWithTheirFields) {
    registerNavTypes();
    NoRefs ctx;
    const TypeInfo* ti = TypeRegistry::instance().find("NavAgent");
    ASSERT_TRUE(ti);
    auto c = ti->create();
    auto* agent = dynamic_cast<NavAgent*>(c.get());
    ASSERT_TRUE(agent);
    ti->field("speed")->read(ti->self(c.get()), 5.5, ctx);
    // An integer on purpose: content may write 2 for a float field as well as 2.0.
    ti->field("stoppingDistance")->read(ti->self(c.get()), 2, ctx);
    EXPECT_FLOAT_EQ(agent->speed, 5.5f);
    EXPECT_FLOAT_EQ(agent->stoppingDistance, 2.0f);
    // Text in a number field has to throw, so that a typing error in content does not pass
    // silently as the default value.
    EXPECT_THROW(ti->field("speed")->read(ti->self(c.get()), "fast", ctx), FieldError);
    // Content refers to fields by these names, so renaming one breaks existing content even though
    // the C++ still compiles.
    for (const char* f : {"angularSpeed", "acceleration", "radius", "height", "avoidancePriority"})
        EXPECT_TRUE(ti->field(f)) << f;

    const TypeInfo* ob = TypeRegistry::instance().find("NavObstacle");
    ASSERT_TRUE(ob);
    auto o = ob->create();
    ob->field("size")->read(ob->self(o.get()), json::array({4, 3, 1}), ctx);
    EXPECT_EQ(dynamic_cast<NavObstacle*>(o.get())->size, (Vec3{4, 3, 1}));
    // Two numbers for a Vec3 are refused outright instead of leaving z at whatever it was.
    EXPECT_THROW(ob->field("size")->read(ob->self(o.get()), json::array({4, 3}), ctx), FieldError);
    EXPECT_TRUE(TypeRegistry::instance().find("NavMeshSurface"));
}

}  // namespace
}  // namespace kelm::navtest

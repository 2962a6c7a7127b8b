/*
 * Builds small scenes in a World, moves them on with step(), and checks what shows from outside:
 * the order of calls, when handles expire, what lookups return and where objects end up. Tests on
 * the CoreTest fixture get their own World, and the behaviours that log there write to one shared
 * list which SetUp empties first. Frame numbers in the expected logs count step() calls, so work
 * done before the first step belongs to frame 0. The later tests make their own World and aim at
 * remembered results: cached world poses, name lookups and table entries that must follow each
 * change.
 */
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/core/decimal.h"
#include "platform/core/scene_helpers.h"
#include "platform/core/slot_table.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {
namespace {

// Sits at namespace scope so that a behaviour can append without holding a pointer to the test.
// Entries would pile up from one test to the next if the fixture did not clear it.
std::vector<std::string> g_log;

// Records every step it receives, tagged with its name and the frame.
struct Recorder : Behaviour {
    std::string id;
    // Works as a switch: update() checks only that it is not null, then builds a new object with
    // its own Recorder.
    SceneObject* spawnOnUpdate = nullptr;  // template copied once during the first update
    bool spawned = false;
    void rec(const std::string& s) { g_log.push_back(id + ":" + s + "@" + std::to_string(Time::frameCount())); }
    void awake() override { rec("awake"); }
    void onEnable() override { rec("enable"); }
    void start() override { rec("start"); }
    void update() override {
        rec("update");
        if (spawnOnUpdate && !spawned) {
            // Set before the new object is made, so later updates of this behaviour create nothing
            // more.
            spawned = true;
            SceneObject* c = world().createObject("child-of-" + id);
            auto* r = c->addComponent<Recorder>();
            // The id arrives after addComponent has returned, so whatever the new Recorder logged
            // during that call carries an empty id. Entries tagged with the "+" name begin with
            // its start step.
            r->id = id + "+";
            // Awake already ran inside addComponent on a live object; record it under the new id.
        }
    }
    void lateUpdate() override { rec("late"); }
    void onGui() override { rec("gui"); }
    void onDisable() override { rec("disable"); }
    void onDestroy() override { rec("destroy"); }
};

class CoreTest : public ::testing::Test {
protected:
    void SetUp() override { g_log.clear(); }
    World w;
    void frames(int n, float dt = 1.0f / 60) {
        for (int i = 0; i < n; ++i) w.step(dt);
    }
};

TEST_F(CoreTest, StepOrderWithinAFrame) {
    // Built detached so that the id is in place before awake runs. On a live object, addComponent
    // would call awake while the id is still empty, and the first entries would not match the
    // expected list.
    SceneObject* o = w.createDetached("a");
    auto* r = o->addComponent<Recorder>();
    r->id = "a";
    w.adopt(o);
    frames(2);
    w.destroyImmediate(o);
    // adopt runs awake and enable before any step, hence frame 0. Start comes once, just ahead of
    // the first update, and frame 2 goes straight to update. destroyImmediate calls disable and
    // then destroy inside the call, so both still carry frame 2.
    std::vector<std::string> want = {"a:awake@0", "a:enable@0", "a:start@1", "a:update@1", "a:late@1", "a:gui@1",
                                     "a:update@2", "a:late@2", "a:gui@2", "a:disable@2", "a:destroy@2"};
    EXPECT_EQ(g_log, want);
}

// The world calls each step only on behaviours whose type has its own; the steps a type gets
// from a base class count as its own, and the order among behaviours stays the order they came.
struct UpdateOnly : Behaviour {
    std::string id;
    void update() override { g_log.push_back(id + ":update"); }
};
// Has no update of its own but inherits one, so it must be called in both the update and the late
// pass.
struct LateOnTop : UpdateOnly {
    void lateUpdate() override { g_log.push_back(id + ":late"); }
};
struct GuiAndFixed : Behaviour {
    std::string id;
    void fixedUpdate() override { g_log.push_back(id + ":fixed"); }
    void onGui() override { g_log.push_back(id + ":gui"); }
};

TEST_F(CoreTest, StepsReachInheritedOverridesInTheOrderBehavioursCame) {
    SceneObject* o = w.createObject("o");
    o->addComponent<UpdateOnly>()->id = "u";
    o->addComponent<GuiAndFixed>()->id = "g";
    o->addComponent<LateOnTop>()->id = "l";
    o->addComponent<Behaviour>();  // no steps of its own
    frames(1);  // starts
    g_log.clear();
    frames(1, 0.02f);
    // Calls are grouped by step first and by order of arrival second: u comes before l within
    // update, while g comes first and last because of the steps it has. One g:fixed is expected,
    // so the 0.02 s frame has to bring exactly one fixed step.
    std::vector<std::string> want = {"g:fixed", "u:update", "l:update", "l:late", "g:gui"};
    EXPECT_EQ(g_log, want);
    // Removed ones leave every list they were in; later ones keep their order.
    w.destroy(o->getComponent<GuiAndFixed>());
    // The lookup for the component to destroy happens before this one is added, so the two cannot
    // be mixed up. The id g2 then shows which of them is being called.
    o->addComponent<GuiAndFixed>()->id = "g2";
    frames(1, 0.02f);  // the new one starts at the end of this frame's steps
    g_log.clear();
    frames(1, 0.02f);
    want = {"g2:fixed", "u:update", "l:update", "l:late", "g2:gui"};
    EXPECT_EQ(g_log, want);
}

TEST_F(CoreTest, ObjectCreatedDuringAFrameStartsInTheNext) {
    SceneObject* o = w.createObject("a");
    auto* r = o->addComponent<Recorder>();
    r->id = "a";
    // Any object that is not null would do here, since its value is only compared with null.
    r->spawnOnUpdate = o;
    frames(3);
    // Gives an entry's position in the log, or -1 when it is missing, so one helper serves both
    // for order and for absence.
    auto idx = [&](const std::string& s) {
        auto it = std::find(g_log.begin(), g_log.end(), s);
        return it == g_log.end() ? -1 : static_cast<int>(it - g_log.begin());
    };
    EXPECT_EQ(idx("a+:start@1"), -1) << "a copy made in frame 1 must not start in frame 1";
    EXPECT_EQ(idx("a+:update@1"), -1);
    EXPECT_GE(idx("a+:late@1"), -1);  // not started yet: no late step either
    EXPECT_EQ(idx("a+:late@1"), -1);
    // Also fails when the new object never starts: its index would be -1, which is not greater
    // than any result of idx.
    EXPECT_GT(idx("a+:start@2"), idx("a:gui@1"));
    EXPECT_LT(idx("a+:start@2"), idx("a+:update@2"));
}

TEST_F(CoreTest, DeferredAndDelayedDestructionExpireHandles) {
    struct Case {
        const char* name;
        float delay;
        int framesUntilGone;  // at 0.1 s per frame
    };
    // With frames of 0.1 s the clock reads 0.1, 0.2, 0.3 and 0.4, so a delay of 0.35 s is first
    // passed in frame 4. A delay of zero still waits for the end of the next step. Each case has
    // its own World, so neither clock nor objects carry over.
    for (Case c : {Case{"end of frame", 0.0f, 1}, Case{"after 0.35 s", 0.35f, 4}}) {
        World world;
        SceneObject* o = world.createObject("victim");
        SceneObject* child = world.createObject("child");
        child->setParent(o);
        Ref<SceneObject> ref(o), childRef(child);
        world.destroy(o, c.delay);
        EXPECT_TRUE(ref) << c.name << ": still there right after the call";
        int gone = -1;
        // Stops at the first frame in which the handle is empty. The limit of 10 makes an object
        // that never goes away fail with -1 instead of looping for ever.
        for (int f = 1; f <= 10 && gone < 0; ++f) {
            world.step(0.1f);
            if (!ref) gone = f;
        }
        EXPECT_EQ(gone, c.framesUntilGone) << c.name;
        EXPECT_FALSE(childRef) << c.name << ": children go with their parent";
        EXPECT_EQ(world.find("victim"), nullptr);
    }
}

TEST_F(CoreTest, DestroyImmediateAndStaleHandleNeverResolvesToANewObject) {
    SceneObject* a = w.createObject("a");
    Ref<SceneObject> ra(a);
    w.destroyImmediate(a);
    EXPECT_FALSE(ra);
    EXPECT_TRUE(ra.expired());
    // The slot is reused, the generation is not.
    SceneObject* b = w.createObject("b");
    EXPECT_FALSE(ra);
    EXPECT_TRUE(Ref<SceneObject>(b));
}

struct Counter : Behaviour {
    int updates = 0, ticks = 0, waits = 0;
    void update() override { ++updates; }
    void Tick() { ++ticks; }
    // The counter goes up after the wait, not before it, so starting the sequence adds nothing:
    // the first count comes 0.5 s of scaled time later.
    Routine waitLoop() {
        for (;;) {
            co_await Wait(0.5);
            ++waits;
        }
    }
};

TEST_F(CoreTest, TimeScaleZeroFreezesWaitsAndTimersButNotFrameSteps) {
    // invokeRepeating below refers to the method by the text "Tick", so it is registered under
    // that name first.
    registerComponent<Counter>("Counter").method("Tick", &Counter::Tick);
    SceneObject* o = w.createObject("c");
    auto* c = o->addComponent<Counter>();
    frames(1, 0.1f);
    c->invokeRepeating("Tick", 1.0f, 5.0f);
    c->startRoutine(c->waitLoop());
    frames(10, 0.1f);  // 1 s: first tick, two waits
    EXPECT_EQ(c->ticks, 1);
    EXPECT_EQ(c->waits, 2);
    Time::setTimeScale(0);
    int before = c->updates;
    // At normal speed these 10 s would bring two more ticks, at 6 s and 11 s, and twenty more
    // waits. With the scale at zero none arrive, while update still runs once per frame and sees a
    // delta of 0.
    frames(100, 0.1f);
    EXPECT_EQ(c->ticks, 1);
    EXPECT_EQ(c->waits, 2);
    EXPECT_EQ(c->updates, before + 100);
    EXPECT_EQ(Time::deltaTime(), 0.0f);
    Time::setTimeScale(1);
    frames(50, 0.1f);  // 5 more seconds: the tick at 6 s, ten more waits
    EXPECT_EQ(c->ticks, 2);
    EXPECT_EQ(c->waits, 12);
}

struct Seq : Behaviour {
    std::vector<std::string>* out = nullptr;
    Routine endOfFrame() {
        out->push_back("before@" + std::to_string(Time::frameCount()));
        co_await EndOfFrame{};
        out->push_back("eof@" + std::to_string(Time::frameCount()));
        co_await NextFrame{};
        out->push_back("next@" + std::to_string(Time::frameCount()));
    }
    void onGui() override { out->push_back("gui@" + std::to_string(Time::frameCount())); }
    void update() override {
        // startRoutine runs the body at once up to its first wait, so "before" is logged from
        // inside this update, ahead of the gui pass of frame 2.
        if (Time::frameCount() == 2) startRoutine(endOfFrame());
    }
};

TEST_F(CoreTest, EndOfFrameWaitResumesAfterTheGuiPassOfTheSameFrame) {
    std::vector<std::string> out;
    auto* s = w.createObject("s")->addComponent<Seq>();
    // Must be set before the first step, because onGui writes through the pointer without checking
    // it.
    s->out = &out;
    frames(4);
    // The NextFrame wait begins at the very end of frame 2 and resumes in frame 3 ahead of that
    // frame's gui pass, so next@3 stands before gui@3.
    std::vector<std::string> want = {"gui@1", "before@2", "gui@2", "eof@2", "next@3", "gui@3", "gui@4"};
    EXPECT_EQ(out, want);
}

struct Stopper : Behaviour {
    int count = 0;
    RoutineHandle h;
    // Counts before waiting, so the count is 1 as soon as the sequence starts and rises by one per
    // frame: three frames later it is 4.
    Routine loop() {
        for (;;) {
            ++count;
            co_await NextFrame{};
        }
    }
};

TEST_F(CoreTest, SequenceRunsAtOnceUntilItsFirstWaitAndStopsByHandle) {
    auto* s = w.createObject("s")->addComponent<Stopper>();
    s->h = s->startRoutine(s->loop());
    EXPECT_EQ(s->count, 1) << "the body runs up to its first wait inside startRoutine";
    frames(3);
    EXPECT_EQ(s->count, 4);
    s->stopRoutine(s->h);
    frames(3);
    EXPECT_EQ(s->count, 4);
    // Stopping has to remove the sequence from the world, not just keep it from being resumed.
    EXPECT_EQ(w.routineCount(), 0u);
}

TEST_F(CoreTest, SequencesEndWithTheirObjectOrItsDeactivation) {
    for (bool deactivate : {false, true}) {
        World world;
        SceneObject* o = world.createObject("s");
        auto* s = o->addComponent<Stopper>();
        world.step(0.016f);
        s->startRoutine(s->loop());
        world.step(0.016f);
        int seen = s->count;
        if (deactivate) o->setActive(false);
        else world.destroy(o);
        for (int i = 0; i < 3; ++i) world.step(0.016f);
        EXPECT_EQ(world.routineCount(), 0u) << (deactivate ? "deactivated" : "destroyed");
        // s is read only in this branch. A deactivated object keeps its components, but after
        // destroy and a step the pointer no longer refers to a living one, so that case is judged
        // by routineCount alone.
        if (deactivate) {
            EXPECT_EQ(s->count, seen);
            o->setActive(true);
            world.step(0.016f);
            EXPECT_EQ(s->count, seen) << "reactivation does not revive a stopped sequence";
        }
    }
}

TEST_F(CoreTest, SurvivingSceneLoads) {
    SceneObject* keep = w.createObject("music");
    SceneObject* keepChild = w.createObject("source");
    keepChild->setParent(keep);
    SceneObject* lose = w.createObject("panel");
    w.dontDestroyOnLoad(keepChild);  // marks its root
    Ref<SceneObject> rk(keep), rc(keepChild), rl(lose);
    bool built = false;
    // The callback runs during the later step, so the local flag it captures by reference has to
    // live until then. What it creates belongs to the next scene and must not be removed together
    // with "panel".
    w.requestSceneChange("next", [&](World& world) {
        built = true;
        world.createObject("new");
    });
    EXPECT_TRUE(rl) << "the change waits for the end of the frame";
    w.step(0.016f);
    EXPECT_TRUE(built);
    EXPECT_TRUE(rk);
    EXPECT_TRUE(rc);
    EXPECT_FALSE(rl);
    EXPECT_EQ(w.activeSceneName(), "next");
    EXPECT_NE(w.find("new"), nullptr);
}

// The text must be a number from end to end. A leading minus and leading zeros are accepted, so
// "007" gives 7, while a plus sign, spaces, a dot, letters or no digits give no value. One past
// the largest int must also give none rather than wrap round.
TEST(Decimal, ParsesWholeDecimalStringsOnly) {
    const struct {
        const char* text;
        std::optional<int> want;
    } cases[] = {
        {"12", 12}, {"-3", -3}, {"0", 0}, {"007", 7}, {"2147483647", 2147483647},
        {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"+1", std::nullopt},
        {"1a", std::nullopt}, {"1.5", std::nullopt}, {"-", std::nullopt},
        {"2147483648", std::nullopt},  // outside int
    };
    for (const auto& c : cases) EXPECT_EQ(parseDecimal(c.text), c.want) << '"' << c.text << '"';
}

// Uses two objects with the same name, so the result shows which one is preferred as their active
// states change.
TEST_F(CoreTest, FindByNameFindsHiddenObjectsActiveFirst) {
    SceneObject* hidden = w.createObject("Panel");
    hidden->setActive(false);
    EXPECT_EQ(w.find("Panel"), nullptr);  // the plain find skips it
    EXPECT_EQ(findByName(w, "Panel"), hidden);
    SceneObject* shown = w.createObject("Panel");
    EXPECT_EQ(findByName(w, "Panel"), shown);  // an active one wins
    shown->setActive(false);
    EXPECT_EQ(findByName(w, "Panel"), hidden);  // then the first one made
    EXPECT_EQ(findByName(w, "Nothing"), nullptr);

    Ref<SceneObject> r = hidden;
    setShown(r, true);
    EXPECT_TRUE(hidden->activeSelf());
    setShown(r, false);
    EXPECT_FALSE(hidden->activeSelf());
    w.destroyImmediate(hidden);
    setShown(r, true);  // a handle to a gone object does nothing
    setShown(Ref<SceneObject>{}, true);
}

TEST_F(CoreTest, FindWithTagReturnsActiveObjectsInCreationOrder) {
    SceneObject* a = w.createObject("a");
    SceneObject* b = w.createObject("b");
    SceneObject* c = w.createObject("c");
    SceneObject* d = w.createObject("d");
    c->setTag("Enemy");
    a->setTag("Enemy");  // tagged later, still first by creation
    d->setTag("Enemy");
    b->setTag("Knight");
    d->setActive(false);
    auto got = w.findWithTag("Enemy");
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], a);
    EXPECT_EQ(got[1], c);
    d->setActive(true);
    EXPECT_EQ(w.findWithTag("Enemy").back(), d);
    // With d active again there are three enemies; retagging c leaves a and d. The count equals
    // the first one, but the members differ.
    c->setTag("");
    EXPECT_EQ(w.findWithTag("Enemy").size(), 2u);
    EXPECT_EQ(w.findFirstWithTag("Knight"), b);
}

struct Holder : Behaviour {
    Ref<SceneObject> part;     // inside the template: must follow the copy
    Ref<SceneObject> outside;  // outside it: must stay
    float lives = 10;
};

TEST_F(CoreTest, TemplateCopiesWithAndWithoutParents) {
    registerComponent<Holder>("Holder").field("part", &Holder::part).field("outside", &Holder::outside).field("lives", &Holder::lives);
    SceneObject* outside = w.createObject("outside");
    SceneObject* proto = w.createDetached("Unit");
    SceneObject* bar = w.createDetached("Health");
    bar->setParent(proto, false);
    bar->setLocalPosition({0, 2, 0});
    // Ownership of the Holder passes to proto here. The lookup through its owner gives back a
    // plain pointer, used to fill in the fields before any copy is made.
    auto* h = proto->attach(std::make_unique<Holder>())->owner()->getComponent<Holder>();
    h->part = bar;
    h->outside = outside;
    h->lives = 42;

    SceneObject* parent = w.createObject("Characters");
    parent->setPosition({100, 0, 0});
    struct Case {
        const char* name;
        SceneObject* parent;
        Vec3 pos;
        Vec3 wantWorld;
    };
    // The position passed to instantiate is a world position even when a parent is given. If it
    // were taken as local, the copy under the parent at x = 100 would land at x = 101 instead of
    // 1.
    for (Case c : {Case{"no parent", nullptr, {1, 0, 2}, {1, 0, 2}}, Case{"with parent", parent, {1, 0, 2}, {1, 0, 2}}}) {
        SceneObject* copy = w.instantiate(proto, c.pos, Quat::euler(0, 90, 0), c.parent);
        ASSERT_NE(copy, nullptr) << c.name;
        EXPECT_NE(copy, proto);
        EXPECT_EQ(copy->parent(), c.parent) << c.name;
        Vec3 p = copy->position();
        EXPECT_NEAR(p.x, c.wantWorld.x, 1e-4) << c.name;
        EXPECT_NEAR(p.z, c.wantWorld.z, 1e-4) << c.name;
        auto* ch = copy->getComponent<Holder>();
        ASSERT_NE(ch, nullptr);
        EXPECT_EQ(ch->lives, 42);
        EXPECT_EQ(ch->part.get(), copy->findChild("Health")) << c.name << ": internal refs point into the copy";
        EXPECT_EQ(ch->outside.get(), outside) << c.name << ": outside refs stay";
        // The template itself is skipped by find, so a hit means that a copy kept the name.
        EXPECT_NE(w.find("Unit"), nullptr);
    }
    // Keeping or not keeping the world position when parenting a copy.
    SceneObject* kept = w.instantiate(proto, parent, true);
    // The template sits at the origin. Keeping its world position leaves the copy at x = 0 under a
    // parent at 100; keeping the local one instead puts it at 100 + 0.
    EXPECT_NEAR(kept->position().x, 0, 1e-4);
    SceneObject* local = w.instantiate(proto, parent, false);
    EXPECT_NEAR(local->position().x, 100, 1e-4);
    EXPECT_TRUE(proto->isPrototype());
    // Two copies from the loop plus kept and local make four; counting the template would give
    // five.
    EXPECT_EQ(w.findObjectsOfType<Holder>().size(), 4u) << "the prototype itself is never found";
}

TEST_F(CoreTest, RemovingAComponentStopsItsStepsAtOnce) {
    SceneObject* o = w.createObject("o");
    auto* c = o->addComponent<Counter>();
    frames(2);
    EXPECT_EQ(c->updates, 2);
    Ref<Counter> rc(c);
    o->removeComponent(c);
    EXPECT_EQ(o->getComponent<Counter>(), nullptr);
    frames(1);
    // getComponent must miss straight after the removal, but the handle is checked only once a
    // frame has passed. c itself is not read again after removeComponent.
    EXPECT_FALSE(rc);
    EXPECT_NE(w.find("o"), nullptr);
}

TEST_F(CoreTest, FrameDeltaIsCappedAndScaled) {
    auto* c = w.createObject("o")->addComponent<Counter>();
    (void)c;
    // The cap holds for unscaled time as well, so a 5 s step does not show up in full there. The
    // 0.1 s step that follows passes uncut, and only deltaTime is doubled by the scale.
    w.step(5.0f);
    EXPECT_FLOAT_EQ(Time::unscaledDeltaTime(), w.time().maximumDeltaTime);
    Time::setTimeScale(2);
    w.step(0.1f);
    EXPECT_FLOAT_EQ(Time::deltaTime(), 0.2f);
    EXPECT_FLOAT_EQ(Time::unscaledDeltaTime(), 0.1f);
}

TEST_F(CoreTest, FindByNameAndPathSkipsInactive) {
    SceneObject* canvas = w.createObject("Canvas");
    SceneObject* panel = w.createObject("Game panel");
    panel->setParent(canvas);
    SceneObject* gold = w.createObject("gold text");
    gold->setParent(panel);
    EXPECT_EQ(w.find("gold text"), gold);
    EXPECT_EQ(w.find("Canvas/Game panel/gold text"), gold);
    EXPECT_EQ(w.find("Canvas/nope"), nullptr);
    // Switching off the panel hides the text below it from find, although the text's own flag
    // stays set. activeInHierarchy therefore depends on the ancestors and activeSelf does not.
    panel->setActive(false);
    EXPECT_EQ(w.find("gold text"), nullptr);
    EXPECT_FALSE(gold->activeInHierarchy());
    EXPECT_TRUE(gold->activeSelf());
    EXPECT_EQ(canvas->findChild("Game panel/gold text"), gold) << "children are found even when inactive";
}

}  // namespace
}  // namespace kelm

namespace kelm {
namespace {

// World values are cached per object; every way of moving an object or an ancestor must show.
TEST(TransformCache, EveryChangeReachesTheWorldValuesOfDescendants) {
    World w;
    SceneObject* root = w.createObject("root");
    SceneObject* mid = w.createObject("mid");
    SceneObject* leaf = w.createObject("leaf");
    mid->setParent(root, false);
    leaf->setParent(mid, false);
    leaf->setLocalPosition({1, 0, 0});
    auto near = [](Vec3 a, Vec3 b) { return distance(a, b) < 1e-4f; };
    EXPECT_TRUE(near(leaf->position(), {1, 0, 0}));
    struct Step {
        const char* what;
        std::function<void()> change;
        Vec3 want;
    };
    // The steps build on one another, so their order matters and each expected point follows from
    // all changes before it. A yaw of 90 turns the leaf's local (1, 0, 0) into (0, 0, -1); with
    // the root at x = 10 that gives (10, 0, -1), and doubling the root's scale moves it to (10, 0,
    // -2).
    std::vector<Step> steps = {
        {"root moves", [&] { root->setPosition({10, 0, 0}); }, {11, 0, 0}},
        {"mid turns", [&] { mid->setLocalRotation(Quat::euler(0, 90, 0)); }, {10, 0, -1}},
        {"root scales", [&] { root->setLocalScale({2, 2, 2}); }, {10, 0, -2}},
        {"mid rotates about itself", [&] { mid->rotate({0, -90, 0}); }, {12, 0, 0}},
        {"mid translates", [&] { mid->translate({0, 1, 0}, Space::World); }, {12, 1, 0}},
        {"leaf leaves, keeping its place", [&] { leaf->setParent(nullptr, true); }, {12, 1, 0}},
        {"root moves without it", [&] { root->setPosition({0, 0, 0}); }, {12, 1, 0}},
        // Local (12, 1, 0) under mid at (0, 1, 0) in a root scaled by 2.
        {"leaf rejoins, keeping its local pose", [&] { leaf->setParent(mid, false); }, {24, 3, 0}},
        {"root turns", [&] { root->setRotation(Quat::euler(0, 180, 0)); }, {-24, 3, 0}},
        {"leaf placed in the world", [&] { leaf->setPosition({3, 4, 5}); }, {3, 4, 5}},
    };
    for (auto& s : steps) {
        (void)leaf->position();  // fill the caches before each change
        s.change();
        Vec3 p = leaf->position();
        EXPECT_TRUE(near(p, s.want)) << s.what << ": got " << p.x << "," << p.y << "," << p.z;
    }
    // Copies of a moved tree start from the copy's own pose.
    SceneObject* copy = w.instantiate(root, Vec3{-5, 0, 0}, Quat::identity());
    SceneObject* copyLeaf = copy->findChild("mid/leaf");
    ASSERT_NE(copyLeaf, nullptr);
    EXPECT_TRUE(near(copy->position(), {-5, 0, 0}));
    EXPECT_FALSE(near(copyLeaf->position(), leaf->position()));
}

// Moving a parent marks only the children read since it last moved; this checks that none is
// missed: children past the 64th, some read and some not, and siblings whose places in the
// list shifted because one before them left (destroyed or re-parented).
TEST(TransformCache, ParentMovesReachEveryChildAfterReadsAndRemovals) {
    World w;
    SceneObject* root = w.createObject("root");
    std::vector<SceneObject*> kids;
    // Each child gets its index as z, and the root moves only along x. In a check, x therefore
    // tells whether the move arrived, while z tells whether the child kept its own place.
    for (int i = 0; i < 70; ++i) {
        kids.push_back(w.createObject("kid", root));
        kids.back()->setLocalPosition({0, 0, static_cast<float>(i)});
    }
    SceneObject* grandchild = w.createObject("grandchild", kids[66]);
    grandchild->setLocalPosition({0, 1, 0});
    // Reads the world position of every listed child, so it also fills their caches for the move
    // that follows.
    auto check = [&](const char* what, float x) {
        for (size_t i = 0; i < kids.size(); ++i) {
            Vec3 p = kids[i]->position();
            EXPECT_NEAR(p.x, x, 1e-5f) << what << ", child " << i;
            EXPECT_NEAR(p.z, kids[i]->localPosition().z, 1e-5f) << what << ", child " << i;
        }
        EXPECT_NEAR(grandchild->position().x, x, 1e-5f) << what << ", grandchild";
    };
    struct Step {
        const char* what;
        std::vector<size_t> read;  // children whose world pose is read before the change
        std::function<void()> change;
    };
    std::vector<Step> steps = {
        {"nothing read", {}, [] {}},
        {"a few read, one past the 64th", {0, 5, 64}, [] {}},
        {"every one read", {}, [] {}},
        {"first child destroyed", {1, 2, 40, 69},
         [&] {
             w.destroyImmediate(kids.front());
             kids.erase(kids.begin());
         }},
        {"one re-parented away", {3, 10, 62, 63},
         [&] {
             kids[5]->setParent(nullptr, false);
             // The child that left no longer moves with the root, so it must leave this list too,
             // or the check would expect the new x from it.
             kids.erase(kids.begin() + 5);
         }},
        {"one re-parented back in", {0, 64},
         [&] {
             // A newly made object joins as the last child. Its z of 99 lies outside the 0 to 69
             // used by the others.
             SceneObject* k = w.createObject("late kid");
             k->setLocalPosition({0, 0, 99});
             k->setParent(root, false);
             kids.push_back(k);
         }},
    };
    float x = 0;
    for (auto& s : steps) {
        // This step is picked out by its label, so changing the text in the table would quietly
        // drop the reads.
        if (std::string(s.what) == "every one read")
            for (auto* k : kids) (void)k->position();
        // The indices refer to the list as it stands before this step's change, and earlier steps
        // have already shortened it. By the last step 68 children are left, so 64 is still in
        // range.
        for (size_t i : s.read) (void)kids[i]->position();
        (void)grandchild->position();
        s.change();
        (void)kids[0]->position();
        // x grows before each move, so a child that was missed reports a value 1 too small, far
        // beyond the tolerance.
        x += 1;
        root->setPosition({x, 0, 0});
        check(s.what, x);
        // Twice, so that a change reaches the caches the check above filled.
        x += 1;
        root->setPosition({x, 0, 0});
        check(s.what, x);
    }
}

}  // namespace
}  // namespace kelm

namespace kelm {
namespace {

TEST(FindByName, FollowsRenamesDestructionAndCreationOrder) {
    World w;
    SceneObject* a = w.createObject("Manager");
    SceneObject* b = w.createObject("Manager");
    EXPECT_EQ(w.find("Manager"), a) << "the first created wins a tie";
    a->setActive(false);
    EXPECT_EQ(w.find("Manager"), b);
    a->setActive(true);
    a->setName("Old manager");
    EXPECT_EQ(w.find("Manager"), b);
    EXPECT_EQ(w.find("Old manager"), a);
    w.destroyImmediate(b);
    EXPECT_EQ(w.find("Manager"), nullptr);
    // The name was just looked up and missed. Giving it to an existing object must make the next
    // lookup succeed, so a miss may not be remembered across a rename.
    b = w.createObject("Spare");
    b->setName("Manager");
    EXPECT_EQ(w.find("Manager"), b);
    w.destroy(b);
    EXPECT_EQ(w.find("Manager"), b) << "still there until the end of the frame";
    w.step(0.016f);
    EXPECT_EQ(w.find("Manager"), nullptr);
}

}  // namespace
}  // namespace kelm

namespace kelm {
namespace {

struct Probe : Behaviour {
    int awakes = 0;
    void awake() override { ++awakes; }
};

TEST(CreateObject, UnderADetachedParentStaysDetachedUntilTheTreeIsAdopted) {
    World w;
    SceneObject* proto = w.createDetached("Unit");
    // createObject takes its state from the parent here: under a detached one the child is a
    // prototype as well, so adding a component does not call awake. Adopting the root later wakes
    // the whole tree, once per component.
    SceneObject* child = w.createObject("Health", proto);
    auto* p = child->addComponent<Probe>();
    EXPECT_TRUE(child->isPrototype());
    EXPECT_EQ(p->awakes, 0);
    EXPECT_EQ(child->getComponent<Probe>(), p);
    EXPECT_EQ(w.find("Health"), nullptr);
    w.adopt(proto);
    EXPECT_EQ(p->awakes, 1);
    EXPECT_EQ(w.find("Unit/Health"), child);
}

// findObjectOfType of a base finds a subclass, including one that appears after the base was
// asked for and missed, and stops finding it once it is gone.
struct BaseMarker : Component {};
struct DerivedMarker : BaseMarker {};
TEST_F(CoreTest, FindObjectOfTypeFindsSubclassesThatAppearAfterAMiss) {
    SceneObject* o = w.createObject("holder");
    o->addComponent<Recorder>();
    // Asked while no DerivedMarker exists yet, so anything remembered from this miss must give way
    // when one appears.
    EXPECT_EQ(w.findObjectOfType<BaseMarker>(), nullptr);
    SceneObject* later = w.createObject("later");
    auto* d = later->addComponent<DerivedMarker>();
    EXPECT_EQ(w.findObjectOfType<BaseMarker>(), d);
    later->setActive(false);
    EXPECT_EQ(w.findObjectOfType<BaseMarker>(), nullptr);
    EXPECT_EQ(w.findObjectOfType<BaseMarker>(true), d);
    w.destroyImmediate(later);
    EXPECT_EQ(w.findObjectOfType<BaseMarker>(true), nullptr);
    // A copy made from a template is found too.
    SceneObject* proto = w.createObject("proto");
    proto->addComponent<DerivedMarker>();
    SceneObject* copy = w.instantiate(proto, {}, Quat{});
    // This source object is live and would match by itself. Removing it first leaves the copy as
    // the only possible answer.
    w.destroyImmediate(proto);
    EXPECT_EQ(w.findObjectOfType<BaseMarker>(), copy->getComponent<DerivedMarker>());
}

// A per-object table holds entries for the slots it was asked about, however far apart their
// slot numbers are, and gives each slot back the same entry.
TEST(SlotTable, EntriesOnlyForAskedSlotsAndTheSameOneEachTime) {
    SlotTable<std::string> t;
    t.at(5) = "five";
    t.at(100000) = "far";
    EXPECT_EQ(t.size(), 2u);
    // The slots run from 2000 to 38963 in steps of 37, so they are all different and miss both 5
    // and 100000: 2 + 1000 entries. Slot 2037, read below, is the second of them, which is why
    // that read adds nothing.
    for (int i = 0; i < 1000; ++i) t.at(static_cast<std::uint32_t>(2000 + i * 37));
    EXPECT_EQ(t.size(), 1002u);
    EXPECT_EQ(t.at(5), "five") << "an entry moved to another slot as the table grew";
    EXPECT_EQ(t.at(100000), "far");
    EXPECT_EQ(t.at(2037), "") << "a new entry is value-initialised";
    EXPECT_EQ(t.size(), 1002u);
}

}  // namespace
}  // namespace kelm

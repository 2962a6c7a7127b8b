/*
 * Drives one small state machine through fixed time steps and reads back its state and clip time.
 * In each World step the behaviours update first and the animators advance afterwards. An advance
 * takes at most one transition and then adds its time to whichever state is current. Parameters
 * wait between advances: a bool holds until it is changed, a trigger until a transition uses it or
 * it is reset. The last tests cover AnimatorSet, which writes to several animators and reads from
 * the first.
 */
#include "platform/anim/animator.h"

#include <gtest/gtest.h>

#include <cmath>

#include "platform/anim/anim_system.h"
#include "platform/app/log.h"
#include "platform/core/world.h"

namespace kelm {
namespace {

using nlohmann::json;

// idle -> run while Moving; run -> attack while Attacking; attack -> run when it stops;
// run -> idle when Moving stops. "hit" plays a one-shot "flinch" from idle that returns to idle
// when its clip ends. "Dead" holds the unit in "die" from anywhere.
const json kUnitController = R"({
  "parameters": [
    {"name": "Moving", "type": "bool"},
    {"name": "Attacking", "type": "bool"},
    {"name": "Dead", "type": "bool"},
    {"name": "hit", "type": "trigger"}
  ],
  "initial": "idle",
  "states": [
    {"name": "idle", "length": 2.0, "loop": true},
    {"name": "run", "length": 0.5, "loop": true},
    {"name": "attack", "length": 0.8, "loop": true},
    {"name": "flinch", "length": 0.4, "loop": false},
    {"name": "die", "length": 1.0, "loop": false}
  ],
  "transitions": [
    {"from": "any", "to": "die", "conditions": [{"param": "Dead", "equals": true}]},
    {"from": "idle", "to": "flinch", "conditions": [{"param": "hit"}]},
    {"from": "idle", "to": "run", "conditions": [{"param": "Moving", "equals": true}]},
    {"from": "run", "to": "attack", "conditions": [{"param": "Attacking", "equals": true}]},
    {"from": "run", "to": "idle", "conditions": [{"param": "Moving", "equals": false}]},
    {"from": "attack", "to": "run", "conditions": [{"param": "Attacking", "equals": false}]},
    {"from": "flinch", "to": "idle", "exitTime": 1.0}
  ]
})"_json;

// Parses again on each call, so animators made by different calls do not share a controller
// object. The check is an EXPECT because an ASSERT cannot be used in a function that returns a
// value.
Asset<AnimatorController> controllerAsset() {
    std::string err;
    auto c = parseAnimatorController(kUnitController, "test_unit", err);
    EXPECT_TRUE(c) << err;
    return {"test_unit", c};
}

class AnimatorFixture : public ::testing::Test {
protected:
    World w;
    // The animator is already in "idle" when this returns, because setting the controller enters
    // the initial state without waiting for a frame.
    Animator* make(const char* name = "unit", SceneObject* parent = nullptr) {
        SceneObject* o = w.createObject(name, parent);
        auto* a = o->addComponent<Animator>();
        a->setController(controllerAsset());
        return a;
    }
    // The default step of 0.1 s is what the expected times below are worked out from: one frame
    // moves "run" (0.5 s) by 0.2, "flinch" (0.4 s) by 0.25 and "die" (1 s) by 0.1.
    void frames(int n, float dt = 0.1f) {
        for (int i = 0; i < n; ++i) w.step(dt);
    }
};

// The expected value is frames × 0.1 × timeScale × speed / clip length. For double_speed that is 4
// × 0.1 × 1 × 2 / 0.5 = 1.6. The time scale drops out when `unscaled` is set, and a negative speed
// counts as 0.
struct TimeCase {
    const char* label;
    const char* state;
    float timeScale;
    float speed;
    bool unscaled;
    int frames;
    float expected;  // normalised time after `frames` steps of 0.1 s
};

class NormalizedTime : public AnimatorFixture, public ::testing::WithParamInterface<TimeCase> {};

TEST_P(NormalizedTime, AdvancesByScaledTimeOverClipLength) {
    const TimeCase& c = GetParam();
    Animator* a = make();
    a->speed = c.speed;
    a->unscaledTime = c.unscaled;
    a->setBool("Moving", true);  // keeps "run" from falling back to idle
    // play() jumps straight to the state without needing a transition, which is how the "die" case
    // gets there while "Dead" is still false.
    ASSERT_TRUE(a->play(c.state));
    Time::setTimeScale(c.timeScale);
    frames(c.frames);
    AnimatorStateInfo info = a->getCurrentStateInfo(0);
    EXPECT_EQ(info.name(), c.state);
    EXPECT_NEAR(info.normalizedTime, c.expected, 1e-4);
    // normalizedTime keeps counting past 1, while cyclePosition is the place within the clip. A
    // looping clip keeps the fraction, so 2.6 becomes 0.6, and a one-shot stops at its end, so 1.5
    // becomes 1.
    if (info.loop()) {
        EXPECT_NEAR(info.cyclePosition(), c.expected - std::floor(c.expected), 1e-4);
    } else {
        EXPECT_NEAR(info.cyclePosition(), std::min(c.expected, 1.f), 1e-4);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, NormalizedTime,
                         ::testing::Values(
                             // run: 0.5 s looping clip
                             TimeCase{"within_first_loop", "run", 1, 1, false, 3, 0.6f},
                             TimeCase{"wraps_past_one", "run", 1, 1, false, 13, 2.6f},
                             TimeCase{"half_time_scale", "run", 0.5f, 1, false, 10, 1.0f},
                             TimeCase{"double_speed", "run", 1, 2, false, 4, 1.6f},
                             TimeCase{"frozen_at_time_scale_0", "run", 0, 1, false, 20, 0.0f},
                             TimeCase{"negative_speed_counts_as_0", "run", 1, -3, false, 5, 0.0f},
                             TimeCase{"unscaled_moves_at_time_scale_0", "run", 0, 1, true, 5, 1.0f},
                             // die: 1 s one-shot; time keeps counting, the pose holds at the end
                             TimeCase{"one_shot_past_end", "die", 1, 1, false, 15, 1.5f}),
                         [](const auto& p) { return std::string(p.param.label); });

TEST_F(AnimatorFixture, TimeStandsStillWhileFrozenAndResumes) {
    Animator* a = make();
    a->setBool("Moving", true);
    a->play("run");
    frames(3);  // 0.6
    Time::setTimeScale(0);
    frames(10);
    EXPECT_NEAR(a->getCurrentStateInfo().normalizedTime, 0.6f, 1e-4);
    Time::setTimeScale(1);
    frames(1);
    // One frame adds 0.2 to the 0.6 from before the freeze. The ten frozen frames are not made up
    // for afterwards.
    EXPECT_NEAR(a->getCurrentStateInfo().normalizedTime, 0.8f, 1e-4);
}

TEST_F(AnimatorFixture, BoolsDriveIdleRunAttackAndBack) {
    Animator* a = make();
    EXPECT_EQ(a->currentStateName(), "idle");
    frames(2);
    EXPECT_EQ(a->currentStateName(), "idle") << "no parameter set, no transition";

    a->setBool("Moving", true);
    frames(1);
    EXPECT_EQ(a->currentStateName(), "run");
    // The step that enters the state also adds its own time to it, so the clip already stands at
    // 0.2 and not at 0.
    EXPECT_NEAR(a->normalizedTime(), 0.1f / 0.5f, 1e-4) << "time restarts on entering a state";

    a->setBool("Attacking", true);
    frames(1);
    EXPECT_EQ(a->currentStateName(), "attack");
    // Together with the entering frame this makes 0.6 s of a 0.8 s clip. Only the bool decides
    // when the attack ends, as the transition out has no exit time.
    frames(5);
    EXPECT_EQ(a->currentStateName(), "attack") << "a held bool keeps the state";

    a->setBool("Attacking", false);
    frames(1);
    EXPECT_EQ(a->currentStateName(), "run");
    a->setBool("Moving", false);
    frames(1);
    EXPECT_EQ(a->currentStateName(), "idle");
    EXPECT_FALSE(a->getBool("Attacking"));
}

// Both conditions are true from the start, yet "attack" takes two frames: the first advance goes
// from idle to run, and only the second looks at run's own transitions.
TEST_F(AnimatorFixture, AtMostOneTransitionPerAdvance) {
    Animator* a = make();
    a->setBool("Moving", true);
    a->setBool("Attacking", true);
    frames(1);
    EXPECT_EQ(a->currentStateName(), "run");
    frames(1);
    EXPECT_EQ(a->currentStateName(), "attack");
}

TEST_F(AnimatorFixture, TriggerIsConsumedOnce) {
    Animator* a = make();
    a->setTrigger("hit");
    EXPECT_TRUE(a->getTrigger("hit"));
    frames(1);
    EXPECT_EQ(a->currentStateName(), "flinch");
    EXPECT_FALSE(a->getTrigger("hit")) << "the transition consumed it";
    // Flinch stands at 0.25 after the frame that entered it. Three more frames take it to 1.0, and
    // the fourth finds the exit time reached and leaves.
    frames(4);  // 0.4 s clip ends -> back to idle through the exit time
    EXPECT_EQ(a->currentStateName(), "idle");
    frames(10);
    EXPECT_EQ(a->currentStateName(), "idle") << "a consumed trigger does not fire again";
}

// A trigger raised in a state that has no use for it is kept, not dropped. It then fires as soon
// as a state that reacts to it becomes current.
TEST_F(AnimatorFixture, TriggerWaitsUntilATransitionUsesIt) {
    Animator* a = make();
    a->setBool("Moving", true);
    frames(1);
    ASSERT_EQ(a->currentStateName(), "run");
    a->setTrigger("hit");  // only idle reacts to it
    frames(3);
    EXPECT_EQ(a->currentStateName(), "run");
    EXPECT_TRUE(a->getTrigger("hit")) << "nothing consumed it yet";
    // Returning to idle uses up this frame's single transition. The waiting trigger can therefore
    // only fire on the frame after.
    a->setBool("Moving", false);
    frames(1);
    EXPECT_EQ(a->currentStateName(), "idle");
    frames(1);
    EXPECT_EQ(a->currentStateName(), "flinch");
    EXPECT_FALSE(a->getTrigger("hit"));
}

TEST_F(AnimatorFixture, ResetTriggerCancelsAPendingTrigger) {
    Animator* a = make();
    a->setBool("Moving", true);
    frames(1);
    a->setTrigger("hit");
    a->resetTrigger("hit");
    a->setBool("Moving", false);
    // The first frame returns to idle, and the other two give the trigger a chance to fire if the
    // reset had not removed it.
    frames(3);
    EXPECT_EQ(a->currentStateName(), "idle");
}

// "Dead" stays true, so the transition from "any" matches on each frame, even while "die" is
// already current. Entering it again each time would hold the clip at 0.1, but five frames reach
// 0.5.
TEST_F(AnimatorFixture, AnyStateTransitionDoesNotRestartTheCurrentState) {
    Animator* a = make();
    a->setBool("Dead", true);
    frames(1);
    ASSERT_EQ(a->currentStateName(), "die");
    frames(4);
    EXPECT_NEAR(a->normalizedTime(), 0.5f, 1e-4);
}

// The exit time is compared with the clip time left by earlier advances, before the current step
// is added. Reaching 1.0 and leaving the state therefore happen on two separate frames.
TEST_F(AnimatorFixture, ExitTimeWaitsForTheClipEnd) {
    Animator* a = make();
    a->setTrigger("hit");
    frames(1);  // enters flinch (0 -> 0.25 after this advance)
    frames(2);  // 0.75
    EXPECT_EQ(a->currentStateName(), "flinch");
    frames(1);  // reaches 1.0, fires on the next advance
    frames(1);
    EXPECT_EQ(a->currentStateName(), "idle");
}

TEST_F(AnimatorFixture, ValueSetInUpdateShowsAfterTheSameFramesAdvance) {
    struct Setter : Behaviour {
        Animator* target = nullptr;
        std::string seenInUpdate;
        void update() override {
            // Reads before it writes, so the string holds the state as the previous frame's
            // advance left it.
            seenInUpdate = target->currentStateName();
            target->setBool("Moving", true);
        }
    };
    Animator* a = make();
    auto* s = w.createObject("setter")->addComponent<Setter>();
    s->target = a;
    // In this one step update() still sees "idle", and the advance that follows already acts on
    // the new value. The second step's update() is the first to see "run".
    w.step(0.1f);
    EXPECT_EQ(s->seenInUpdate, "idle");
    EXPECT_EQ(a->currentStateName(), "run");
    w.step(0.1f);
    EXPECT_EQ(s->seenInUpdate, "run");
}

TEST_F(AnimatorFixture, DisabledAnimatorStandsStill) {
    Animator* a = make();
    a->setBool("Moving", true);
    a->play("run");
    frames(1);
    a->setEnabled(false);
    a->setBool("Attacking", true);
    frames(5);
    // Only the single frame before disabling counts: 0.1 / 0.5 = 0.2. The five later frames add
    // nothing.
    EXPECT_NEAR(a->normalizedTime(), 0.2f, 1e-4);
    // A disabled animator drops out of the system's list instead of being skipped inside it, so
    // enabling it has to put it back.
    EXPECT_TRUE(w.system<AnimSystem>().animators().empty());
    a->setEnabled(true);
    frames(1);
    EXPECT_EQ(a->currentStateName(), "attack") << "parameters set while disabled are kept";
}

// Game code may set a parameter on every frame, so a wrong name is reported once per animator and
// not once per call. The bool reads as false afterwards, and no state changes.
TEST_F(AnimatorFixture, UnknownParameterWarnsOnceAndReadsFalse) {
    log::Capture cap(false);
    Animator* a = make();
    for (int i = 0; i < 3; ++i) a->setBool("Flying", true);
    EXPECT_FALSE(a->getBool("Flying"));
    // The name exists but with the other type. That gives a warning of its own and leaves the bool
    // false, so the animator stays in idle.
    a->setTrigger("Moving");  // a bool used as a trigger
    frames(1);
    EXPECT_EQ(a->currentStateName(), "idle");
    size_t flying = 0, moving = 0;
    for (auto& l : cap.lines()) {
        EXPECT_EQ(l.level, log::Level::Warning);
        // Adds 1 for each matching line, as a true comparison converts to 1. The totals below are
        // the numbers of warnings.
        flying += l.text.find("'Flying'") != std::string::npos;
        moving += l.text.find("trigger parameter 'Moving'") != std::string::npos;
    }
    EXPECT_EQ(flying, 1u);
    EXPECT_EQ(moving, 1u);
}

// An animator may exist before it has a controller. Setting, stepping and reading then do nothing
// harmful, but `state` is null, so callers must check it before following the pointer.
TEST_F(AnimatorFixture, NoControllerReadsAsNoState) {
    log::Capture cap(false);
    auto* a = w.createObject("bare")->addComponent<Animator>();
    a->setBool("Attacking", true);
    frames(2);
    AnimatorStateInfo info = a->getCurrentStateInfo();
    EXPECT_EQ(info.state, nullptr);
    EXPECT_EQ(info.name(), "");
    EXPECT_FALSE(a->getBool("Attacking"));
    EXPECT_FALSE(a->getCurrentStateInfo(1).state);
}

TEST_F(AnimatorFixture, OtherLayersReadAsNoState) {
    Animator* a = make();
    // Layer 0 is the only one with a state. Asking for another gives the same empty answer as
    // having no controller.
    EXPECT_EQ(a->getCurrentStateInfo(1).state, nullptr);
    EXPECT_EQ(a->getCurrentStateInfo(0).name(), "idle");
}

TEST_F(AnimatorFixture, ChangingTheControllerFieldRebinds) {
    Animator* a = make();
    a->setBool("Moving", true);
    frames(1);
    ASSERT_EQ(a->currentStateName(), "run");
    std::string err;
    auto other = parseAnimatorController(
        json::parse(R"({"states": [{"name": "sway", "length": 3}]})"), "sway", err);
    ASSERT_TRUE(other) << err;
    a->controller = {"sway", other};  // content and game code may assign the field directly
    // No frame runs between the assignment and this read, so the animator has to notice by itself
    // that the field changed and enter the new controller's initial state.
    EXPECT_EQ(a->currentStateName(), "sway");
    EXPECT_FLOAT_EQ(a->getCurrentStateInfo().length(), 3);
}

// A copy takes over the settings but not the running state: speed 2 carries across, while the
// current state and the parameters begin anew. The original keeps running, and the system then
// lists both.
TEST_F(AnimatorFixture, CopiesStartFreshInTheInitialState) {
    Animator* a = make("proto");
    a->setBool("Moving", true);
    a->speed = 2;
    frames(2);
    ASSERT_EQ(a->currentStateName(), "run");
    SceneObject* copy = w.instantiate(a->owner(), Vec3{}, Quat::identity());
    auto* b = copy->getComponent<Animator>();
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->currentStateName(), "idle");
    EXPECT_FALSE(b->getBool("Moving"));
    EXPECT_FLOAT_EQ(b->speed, 2);
    EXPECT_EQ(w.system<AnimSystem>().animators().size(), 2u);
}

TEST_F(AnimatorFixture, SetReachesEveryBodyPartAndReadsTheFirst) {
    Animator* body = make("knight");
    Animator* arm = make("arm", body->owner());
    Animator* legs = make("legs", body->owner());
    // The search includes the object itself, so the set holds knight, arm and legs. The knight's
    // own animator comes first, which matters because reads are answered by that one.
    AnimatorSet set = AnimatorSet::inChildren(*body->owner());
    ASSERT_EQ(set.size(), 3u);
    EXPECT_EQ(set.first(), body);

    set.setBool("Moving", true);
    for (Animator* a : {body, arm, legs}) EXPECT_TRUE(a->getBool("Moving"));
    arm->setBool("Attacking", true);  // only the arm
    EXPECT_FALSE(set.getBool("Attacking")) << "reads come from the first animator";
    frames(1);
    // The body only had "Moving" set, so it is in "run" whatever the arm is doing.
    EXPECT_EQ(set.getCurrentStateInfo().name(), "run");

    // The set was built earlier and is not rebuilt here. It has to notice the destroyed arm by
    // itself and still reach the legs, which come after it.
    w.destroyImmediate(body->owner()->findChild("arm"));
    set.setBool("Moving", false);  // a destroyed part is skipped
    EXPECT_FALSE(legs->getBool("Moving"));
}

TEST_F(AnimatorFixture, SetSkipsInactivePartsUnlessAsked) {
    Animator* body = make("knight");
    Animator* cape = make("cape", body->owner());
    // Switches off the whole object, not just its animator. The plain search then leaves the cape
    // out, and passing true brings it back in.
    cape->owner()->setActive(false);
    EXPECT_EQ(AnimatorSet::inChildren(*body->owner()).size(), 1u);
    EXPECT_EQ(AnimatorSet::inChildren(*body->owner(), true).size(), 2u);
}

}  // namespace
}  // namespace kelm

#include "platform/render/pose_rig.h"

#include <gtest/gtest.h>

#include <limits>

#include "platform/anim/anim_system.h"
#include "platform/anim/animator.h"
#include "platform/anim/animator_controller.h"
#include "platform/core/world.h"
#include "platform/render/mesh_renderer.h"
#include "platform/render/render_queue.h"

namespace kelm {
namespace {

// Where a part's tip ends up after its pose: the part hangs along -y from its joint.
Vec3 tip(const PartPose& p) {
    return p.rotation * Vec3{0, -1, 0};
}

TEST(PoseRig, PartNamesAreExact) {
    EXPECT_EQ(posePartFromName("legL"), PosePart::LegL);
    EXPECT_EQ(posePartFromName("armR"), PosePart::ArmR);
    EXPECT_EQ(posePartFromName("weapon"), PosePart::Weapon);
    EXPECT_EQ(posePartFromName("body"), PosePart::Body);
    for (const char* n : {"LegL", "legl", "leg", "arm", "Weapon", "weapons", ""})
        EXPECT_EQ(posePartFromName(n), PosePart::None) << n;
}

TEST(PoseRig, StateNamesPickThePose) {
    const std::pair<const char*, PoseKind> table[] = {
        {"Walk", PoseKind::Walk},     {"running", PoseKind::Walk},
        {"Attack", PoseKind::Attack}, {"SwordHit", PoseKind::Attack},
        {"Summon", PoseKind::Summon}, {"Spawning", PoseKind::Summon},
        {"Shoot", PoseKind::Draw},    {"bow_draw", PoseKind::Draw},
        {"Death", PoseKind::Die},     {"Idle", PoseKind::Idle},
        {"", PoseKind::Idle},         {"summon attack", PoseKind::Summon},
    };
    for (auto& [name, kind] : table) EXPECT_EQ(poseKindFromState(name), kind) << name;
}

TEST(PoseRig, EveryPoseKeepsUnnamedPartsStillAndIdleStartsAtRest) {
    PoseTuning k;
    for (int pk = 0; pk <= static_cast<int>(PoseKind::Die); ++pk)
        for (float t : {0.0f, 0.3f, 0.7f})
            EXPECT_EQ(poseOf(static_cast<PoseKind>(pk), t, PosePart::None, k, false), PartPose{});
    for (int part = 1; part <= static_cast<int>(PosePart::Weapon); ++part)
        EXPECT_EQ(poseOf(PoseKind::Idle, 0, static_cast<PosePart>(part), k, false), PartPose{});
}

TEST(PoseRig, WalkSwingsLegsInOppositionAndArmsAgainstTheLegs) {
    PoseTuning k;
    PartPose l = poseOf(PoseKind::Walk, 0.25f, PosePart::LegL, k, false);
    PartPose r = poseOf(PoseKind::Walk, 0.25f, PosePart::LegR, k, false);
    PartPose al = poseOf(PoseKind::Walk, 0.25f, PosePart::ArmL, k, false);
    EXPECT_GT(tip(l).z, 0.4f);    // left foot forward (+z)
    EXPECT_LT(tip(r).z, -0.4f);   // right foot back
    EXPECT_LT(tip(al).z, -0.2f);  // left arm back while the left leg is forward
    EXPECT_NEAR(angle(l.rotation, Quat::identity()), k.walkSwing, 0.01f);
    // Half a cycle later the legs have swapped; the phase wraps at whole cycles.
    PartPose l2 = poseOf(PoseKind::Walk, 0.75f, PosePart::LegL, k, false);
    EXPECT_LT(tip(l2).z, -0.4f);
    EXPECT_EQ(poseOf(PoseKind::Walk, 3.25f, PosePart::LegL, k, false).rotation.w, l.rotation.w);
}

// The phase is the fractional part of any time: before zero, near where floats stop having
// fractions (2^23), past it, and for times that are not numbers at all (the rest phase).
TEST(PoseRig, PhaseIsTheFractionalPartOfAnyTime) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    const std::pair<float, float> table[] = {
        {-0.75f, 0.25f},     {-3.5f, 0.5f},        {8388607.5f, 0.5f}, {-8388607.5f, 0.5f},
        {8388608.0f, 0.0f},  {1e9f, 0.0f},         {-1e9f, 0.0f},      {nan, 0.0f},
        {inf, 0.0f},
    };
    PoseTuning k;
    for (PoseKind kind : {PoseKind::Walk, PoseKind::Attack, PoseKind::Summon, PoseKind::Draw,
                          PoseKind::Idle})
        for (int part = 1; part <= static_cast<int>(PosePart::Weapon); ++part)
            for (auto [t, same] : table)
                EXPECT_EQ(poseOf(kind, t, static_cast<PosePart>(part), k, false),
                          poseOf(kind, same, static_cast<PosePart>(part), k, false))
                    << "kind " << static_cast<int>(kind) << " part " << part << " t " << t;
}

TEST(PoseRig, AttackArcsTheWeaponArmUpThenDownInFront) {
    PoseTuning k;
    PartPose up = poseOf(PoseKind::Attack, 0.45f, PosePart::ArmR, k, false);
    PartPose hit = poseOf(PoseKind::Attack, 0.6f, PosePart::ArmR, k, false);
    EXPECT_GT(tip(up).y, 0.8f);   // wound up above the shoulder
    EXPECT_GT(tip(hit).z, 0.6f);  // struck down in front
    EXPECT_LT(tip(hit).y, 0);
    // A weapon held in the hand follows the arm; a loose one swings like it.
    EXPECT_EQ(poseOf(PoseKind::Attack, 0.45f, PosePart::Weapon, k, true), PartPose{});
    EXPECT_EQ(poseOf(PoseKind::Attack, 0.45f, PosePart::Weapon, k, false), up);
}

TEST(PoseRig, SummonRaisesTheStaffAndDrawHoldsTheBowForward) {
    PoseTuning k;
    EXPECT_GT(tip(poseOf(PoseKind::Summon, 0.5f, PosePart::ArmR, k, false)).y, 0.9f);
    PartPose bow = poseOf(PoseKind::Draw, 0.6f, PosePart::ArmL, k, false);
    EXPECT_GT(tip(bow).z, 0.99f);
    // The string hand is pulled back most just before the release at 0.95.
    float early = tip(poseOf(PoseKind::Draw, 0.3f, PosePart::ArmR, k, false)).z;
    float full = tip(poseOf(PoseKind::Draw, 0.94f, PosePart::ArmR, k, false)).z;
    EXPECT_LT(full, early);
    // An attack style of "draw" turns attack states into a draw.
    k.attackStyle = PoseKind::Draw;
    EXPECT_EQ(poseOf(PoseKind::Attack, 0.6f, PosePart::ArmL, k, false), bow);
}

TEST(PoseRig, DieHoldsItsEndPose) {
    PoseTuning k;
    EXPECT_EQ(poseOf(PoseKind::Die, 1.0f, PosePart::Body, k, false),
              poseOf(PoseKind::Die, 5.5f, PosePart::Body, k, false));
    EXPECT_NE(poseOf(PoseKind::Die, 0.5f, PosePart::Body, k, false),
              poseOf(PoseKind::Die, 1.0f, PosePart::Body, k, false));
}

// A unit: root with a PoseRig, a leg at the hip with its renderer hanging below.
struct Unit {
    SceneObject* root;
    SceneObject* leg;
    SceneObject* sword;
    MeshRenderer* legMesh;
};
Unit makeUnit(World& w, const std::string& state) {
    Unit u;
    u.root = w.createObject("unit");
    u.root->setPosition({3, 0, 4});
    auto* rig = u.root->addComponent<PoseRig>();
    rig->state = state;
    rig->normalizedTime = 0.25f;
    u.leg = w.createObject("legL", u.root);
    u.leg->setLocalPosition({-0.15f, 0.5f, 0});
    u.legMesh = u.leg->addComponent<MeshRenderer>();
    u.legMesh->offset = {0, -0.25f, 0};
    u.legMesh->size = {0.15f, 0.5f, 0.15f};
    SceneObject* arm = w.createObject("armR", u.root);
    arm->setLocalPosition({0.3f, 1.2f, 0});
    u.sword = w.createObject("weapon", arm);
    u.sword->addComponent<MeshRenderer>();
    return u;
}

bool sameMatrix(const Mat4& a, const Mat4& b) {
    for (int i = 0; i < 16; ++i)
        if (std::fabs(a.m[i] - b.m[i]) > 1e-5f) return false;
    return true;
}

TEST(PoseRig, QueuePosesPartsInTheDrawnMatricesOnly) {
    World w;
    Unit u = makeUnit(w, "Walk");
    const Vec3 legPos = u.leg->localPosition();
    const Quat legRot = u.leg->localRotation();
    RenderQueue q;
    q.build(w, nullptr);
    EXPECT_EQ(q.stats().rigs, 1u);
    Mat4 drawn = q.drawnMatrix(*u.leg);
    Mat4 own = u.leg->localToWorldMatrix();
    EXPECT_FALSE(sameMatrix(drawn, own));
    // The hip stays where it is; the foot swings forward.
    Vec3 hip = drawn.transformPoint({0, 0, 0});
    EXPECT_NEAR(distance(hip, own.transformPoint({0, 0, 0})), 0, 1e-5f);
    EXPECT_GT(drawn.transformPoint({0, -0.5f, 0}).z, own.transformPoint({0, -0.5f, 0}).z + 0.2f);
    EXPECT_EQ(u.leg->localPosition(), legPos);
    EXPECT_EQ(u.leg->localRotation(), legRot);
    // The weapon under the arm is not swung a second time.
    EXPECT_TRUE(sameMatrix(
        q.drawnMatrix(*u.sword),
        q.drawnMatrix(*u.sword->parent()) *
            Mat4::trs(u.sword->localPosition(), u.sword->localRotation(), u.sword->localScale())));
}

TEST(PoseRig, WithoutAStateOrRigPartsDrawWhereTheyAre) {
    World w;
    Unit u = makeUnit(w, "");  // PoseRig with no state and no Animator: not a rig this frame
    SceneObject* loose = w.createObject("legL");  // a part name outside any rig
    loose->setPosition({1, 2, 3});
    loose->addComponent<MeshRenderer>();
    RenderQueue q;
    q.build(w, nullptr);
    EXPECT_EQ(q.stats().rigs, 0u);
    EXPECT_EQ(q.stats().posedParts, 0u);
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*u.leg), u.leg->localToWorldMatrix()));
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*loose), loose->localToWorldMatrix()));
}

// A unit driven by a real Animator: walking until "Attacking" is set, then attacking.
TEST(PoseRig, AnimatorStateDrivesThePoseAndAPoseRigTunesIt) {
    std::string err;
    auto ctrl = parseAnimatorController(
        json::parse(R"({"parameters": [{"name": "Attacking", "type": "bool"}],
                        "states": [{"name": "Walk", "length": 1}, {"name": "Attack", "length": 1}],
                        "transitions": [{"from": "Walk", "to": "Attack",
                                         "conditions": [{"param": "Attacking", "equals": true}]}]})"),
        "soldier", err);
    ASSERT_TRUE(ctrl) << err;
    World w;
    Unit u = makeUnit(w, "");
    u.root->getComponent<PoseRig>()->walkSwing =
        10;  // tuning only: the state comes from the animator
    auto* anim = u.root->addComponent<Animator>();
    anim->setController({"soldier", ctrl});
    w.step(0.25f);  // the animator advances a quarter cycle into "Walk"
    ASSERT_EQ(anim->currentStateName(), "Walk");
    RenderQueue q;
    q.build(w, nullptr);
    EXPECT_EQ(q.stats().rigs, 1u);
    const float t = anim->normalizedTime();
    PoseTuning tuned;
    tuned.walkSwing = 10;
    Mat4 want = u.root->localToWorldMatrix() *
                Mat4::trs(u.leg->localPosition(),
                          u.leg->localRotation() *
                              poseOf(PoseKind::Walk, t, PosePart::LegL, tuned, false).rotation,
                          u.leg->localScale());
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*u.leg), want));

    anim->setBool("Attacking", true);
    w.step(0.1f);
    ASSERT_EQ(anim->currentStateName(), "Attack");
    q.build(w, nullptr);
    PartPose arm = poseOf(PoseKind::Attack, anim->normalizedTime(), PosePart::ArmR, tuned, false);
    SceneObject* armObj = u.sword->parent();
    Mat4 wantArm = u.root->localToWorldMatrix() * Mat4::trs(armObj->localPosition(),
                                                            armObj->localRotation() * arm.rotation,
                                                            armObj->localScale());
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*armObj), wantArm));
    // A PoseRig state overrides the animator.
    u.root->getComponent<PoseRig>()->state = "Summon";
    q.build(w, nullptr);
    PartPose raised =
        poseOf(PoseKind::Summon, 0.25f, PosePart::ArmR, tuned, false);  // its normalizedTime
    EXPECT_TRUE(sameMatrix(
        q.drawnMatrix(*armObj),
        u.root->localToWorldMatrix() * Mat4::trs(armObj->localPosition(),
                                                 armObj->localRotation() * raised.rotation,
                                                 armObj->localScale())));
}

// The drawn matrix of a leg posed as `kind` at `t` (default tuning) under its unit's root.
Mat4 posedLeg(const Unit& u, PoseKind kind, float t, const PoseTuning& k = {}) {
    return u.root->localToWorldMatrix() *
           Mat4::trs(u.leg->localPosition(),
                     u.leg->localRotation() * poseOf(kind, t, PosePart::LegL, k, false).rotation,
                     u.leg->localScale());
}

// One queue over many frames: the rig list it keeps must follow animators that are disabled,
// enabled again, lose their object to deactivation or destruction, or come with new units in
// reused slots, and PoseRig tuning that is added and removed.
TEST(PoseRig, TheKeptRigListFollowsTheAnimatorsFromBuildToBuild) {
    std::string err;
    auto ctrl = parseAnimatorController(
        json::parse(R"({"states": [{"name": "Walk", "length": 1}]})"), "walker", err);
    ASSERT_TRUE(ctrl) << err;
    World w;
    auto walker = [&](Vec3 at) {
        Unit u = makeUnit(w, "");  // its PoseRig has no state: tuning only
        u.root->setPosition(at);
        u.root->addComponent<Animator>()->setController({"walker", ctrl});
        return u;
    };
    auto unposed = [](const RenderQueue& q, const Unit& u) {
        return sameMatrix(q.drawnMatrix(*u.leg), u.leg->localToWorldMatrix());
    };
    Unit a = walker({0, 0, 0});
    w.step(0.3f);
    Unit b = walker({5, 0, 0});  // a step behind: the two show different phases
    w.step(0.1f);
    RenderQueue q;
    auto build = [&] {
        q.build(w, nullptr);
        return q.stats().rigs;
    };
    auto timeOf = [](const Unit& u) { return u.root->getComponent<Animator>()->normalizedTime(); };

    EXPECT_EQ(build(), 2u);
    ASSERT_NE(timeOf(a), timeOf(b));
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*a.leg), posedLeg(a, PoseKind::Walk, timeOf(a))));
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*b.leg), posedLeg(b, PoseKind::Walk, timeOf(b))));

    // Frames go by without any change to the list: the poses still follow the time.
    const float before = timeOf(a);
    w.step(0.2f);
    EXPECT_EQ(build(), 2u);
    ASSERT_NE(timeOf(a), before);
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*a.leg), posedLeg(a, PoseKind::Walk, timeOf(a))));

    a.root->getComponent<Animator>()->setEnabled(false);
    EXPECT_EQ(build(), 1u);
    EXPECT_TRUE(unposed(q, a));
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*b.leg), posedLeg(b, PoseKind::Walk, timeOf(b))));
    a.root->getComponent<Animator>()->setEnabled(true);
    EXPECT_EQ(build(), 2u);
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*a.leg), posedLeg(a, PoseKind::Walk, timeOf(a))));

    // Tuning from the unit's PoseRig, gone when the PoseRig is.
    PoseTuning tuned;
    tuned.walkSwing = 5;
    b.root->getComponent<PoseRig>()->walkSwing = 5;
    build();
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*b.leg), posedLeg(b, PoseKind::Walk, timeOf(b), tuned)));
    b.root->removeComponent(b.root->getComponent<PoseRig>());
    w.step(0.01f);
    build();
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*b.leg), posedLeg(b, PoseKind::Walk, timeOf(b))));

    b.root->setActive(false);
    EXPECT_EQ(build(), 1u);
    b.root->setActive(true);
    EXPECT_EQ(build(), 2u);

    // A destroyed unit's slots are taken by new objects: a plain object where the root was is
    // no rig root, and a new unit is one.
    w.destroy(a.root);
    w.step(0.01f);
    SceneObject* plain = w.createObject("plain");
    SceneObject* leg = w.createObject("legL", plain);
    leg->addComponent<MeshRenderer>();
    Unit c = walker({-5, 0, 0});
    w.step(0.1f);
    EXPECT_EQ(build(), 2u);
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*leg), leg->localToWorldMatrix()));
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*c.leg), posedLeg(c, PoseKind::Walk, timeOf(c))));
    EXPECT_FALSE(unposed(q, c));
}

// Rigs that show the same kind at the same time with the same tuning share their parts' poses;
// any of the three differing, or a weapon held differently, must still get its own pose.
TEST(PoseRig, RigsInStepShareThePoseAndNoOtherRigGetsIt) {
    World w;
    struct Case {
        const char* what;
        const char* state;
        float time;
        float walkSwing;
    };
    const Case cases[] = {
        {"walking", "Walk", 0.25f, 32},
        {"in step with the first", "Walk", 0.25f, 32},
        {"in step, tuned otherwise", "Walk", 0.25f, 10},
        {"a step behind", "Walk", 0.3f, 32},
        {"dying at that time", "Die", 0.25f, 32},
    };
    std::vector<Unit> units;
    for (const Case& c : cases) {
        Unit u = makeUnit(w, c.state);
        u.root->getComponent<PoseRig>()->normalizedTime = c.time;
        u.root->getComponent<PoseRig>()->walkSwing = c.walkSwing;
        units.push_back(u);
    }
    // In step with the first, but with its weapon loose under the root: the arm's swing.
    Unit loose = makeUnit(w, "Walk");
    loose.sword->setParent(loose.root, false);
    RenderQueue q;
    for (int frame = 0; frame < 2; ++frame) {  // a kept queue too
        q.build(w, nullptr);
        for (size_t i = 0; i < units.size(); ++i) {
            PoseTuning k;
            k.walkSwing = cases[i].walkSwing;
            const PoseKind kind = poseKindFromState(cases[i].state);
            EXPECT_TRUE(sameMatrix(q.drawnMatrix(*units[i].leg),
                                   posedLeg(units[i], kind, cases[i].time, k)))
                << cases[i].what;
        }
        const Mat4 swung =
            loose.root->localToWorldMatrix() *
            Mat4::trs(loose.sword->localPosition(),
                      loose.sword->localRotation() *
                          poseOf(PoseKind::Walk, 0.25f, PosePart::Weapon, {}, false).rotation,
                      loose.sword->localScale());
        EXPECT_TRUE(sameMatrix(q.drawnMatrix(*loose.sword), swung));
        EXPECT_FALSE(sameMatrix(q.drawnMatrix(*loose.sword), loose.sword->localToWorldMatrix()));
        const Unit& first = units[0];
        EXPECT_TRUE(sameMatrix(q.drawnMatrix(*first.sword),
                               q.drawnMatrix(*first.sword->parent()) *
                                   Mat4::trs(first.sword->localPosition(),
                                             first.sword->localRotation(),
                                             first.sword->localScale())));
    }
}

// Two animators on one object: the first with a state poses it, and the second takes over
// when the first is disabled.
TEST(PoseRig, TheFirstAnimatorWithAStateOnAnObjectPosesIt) {
    std::string err;
    auto walk = parseAnimatorController(
        json::parse(R"({"states": [{"name": "Walk", "length": 1}]})"), "walk", err);
    auto die = parseAnimatorController(
        json::parse(R"({"states": [{"name": "Die", "length": 1}]})"), "die", err);
    ASSERT_TRUE(walk && die) << err;
    World w;
    Unit u = makeUnit(w, "");
    auto* first = u.root->addComponent<Animator>();
    first->setController({"walk", walk});
    auto* second = u.root->addComponent<Animator>();
    second->setController({"die", die});
    w.step(0.3f);
    RenderQueue q;
    q.build(w, nullptr);
    EXPECT_EQ(q.stats().rigs, 1u);
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*u.leg),
                           posedLeg(u, PoseKind::Walk, first->normalizedTime())));
    first->setEnabled(false);
    q.build(w, nullptr);
    EXPECT_EQ(q.stats().rigs, 1u);
    EXPECT_TRUE(sameMatrix(q.drawnMatrix(*u.leg),
                           posedLeg(u, PoseKind::Die, second->normalizedTime())));
}

}  // namespace
}  // namespace kelm

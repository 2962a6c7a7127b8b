// Archers, arrows and the small battle behaviours.
#include "battle/archer.h"

#include <gtest/gtest.h>

#include <functional>

#include "battle/arrow.h"
#include "battle/destroy_pages.h"
#include "battle/level_mission.h"
#include "battle/simple_rotation.h"
#include "battle/timed_removal.h"
#include "battle/timestop.h"
#include "battle_fixture.h"
#include "platform/physics/rigidbody.h"

namespace kelm::test {
namespace {

// The pointers stay null until build runs, so each test calls it first, with the position of the
// foe that suits the case.
class ArcherTest : public BattleTest {
protected:
    Character* archerUnit = nullptr;
    archer* bow = nullptr;
    SceneObject* hand = nullptr;
    SceneObject* arrowTmpl = nullptr;

    void build(Vec3 foePos) {
        archerUnit = unit("Knight", {0, 0, 0});
        archerUnit->owner()->getComponent<NavAgent>()->stoppingDistance = 12;
        archerUnit->minAttackDistance = 20;
        SceneObject* o = archerUnit->owner();
        SceneObject* spawner = w.createObject("arrow spawner", o);
        spawner->setLocalPosition({0, 1.5f, 0.5f});
        hand = w.createObject("hand arrow", o);
        arrowTmpl = w.createDetached("Arrow");
        arrowTmpl->addComponent<Arrow>();
        auto* rb = arrowTmpl->addComponent<Rigidbody>();
        // Without gravity the arrow's speed comes from the launch force alone. A single 0.02 s
        // step of normal gravity would take about 0.2 off the upward speed, more than the 0.05
        // that the launch test allows.
        rb->useGravity = false;
        auto* trigger = arrowTmpl->addComponent<SphereCollider>();
        trigger->isTrigger = true;
        trigger->radius = 0.1f;
        bow = o->addComponent<archer>();
        bow->arrow = Template{arrowTmpl, "Arrow"};
        bow->arrowSpawner = spawner;
        bow->animationArrow = hand;
        Character* foe = unit("Enemy", foePos, 1e9f);
        // Neither side used here carries this tag, which keeps the foe from picking the archer as
        // its target.
        foe->attackTag = "none";
    }
    // Counts arrows in the world, passing over empty slots in the object list and prototypes, so
    // that a template is not mistaken for a launched arrow.
    size_t arrows() {
        size_t n = 0;
        for (auto* obj : w.objects())
            if (obj && !obj->isPrototype() && obj->getComponent<Arrow>()) ++n;
        return n;
    }
};

TEST(ArcherForce, LaunchForceFollowsDistanceAndHeight) {
    EXPECT_EQ(archer::launchForce(10, 0), Vec3(0, 120, 550));
    // Raising the target by 2 adds 90 to the upward part and leaves the forward part alone.
    EXPECT_EQ(archer::launchForce(10, 2), Vec3(0, 210, 550));
}

TEST_F(ArcherTest, OneArrowPerAttackCycleAndTheHandArrowShowsDuringTheDraw) {
    build({8, 0, 0});
    // The test controller's attack state lasts 1 s; frames of 0.02 s put several inside the last 5
    // %.
    std::vector<double> launches;
    size_t before = 0;
    bool handSeen = false, handHiddenEarly = false;
    for (int i = 0; i < 200; ++i) {
        step(0.02f);
        float t = archerUnit->animators.getCurrentStateInfo().normalizedTime;
        // The normalized time may run past 1 as the state loops, so only the fraction is kept: 2.4
        // means 0.4 into the current cycle.
        t -= std::floor(t);
        if (archerUnit->animators.getBool("Attacking")) {
            // The windows keep clear of 0.25 and 0.95, where the hand arrow switches, so a frame
            // that lands near an edge cannot decide the result.
            if (t > 0.3f && t < 0.9f) handSeen |= hand->activeSelf();
            if (t < 0.2f) handHiddenEarly |= !hand->activeSelf();
        }
        // A launch shows as a rise in the count. The old count is refreshed every frame, so arrows
        // that vanish lower it and do not hide a later launch.
        if (arrows() > before) launches.push_back(w.time().time);
        before = arrows();
    }
    EXPECT_TRUE(handSeen);
    EXPECT_TRUE(handHiddenEarly);
    ASSERT_GE(launches.size(), 2u);
    // 200 frames of 0.02 s cover 4 s, enough for several 1 s cycles. If each frame in the last 5 %
    // fired an arrow, the gaps would be 0.02 s instead of 1 s.
    for (size_t i = 1; i < launches.size(); ++i)
        EXPECT_NEAR(launches[i] - launches[i - 1], 1.0, 0.05);
}

TEST_F(ArcherTest, HandArrowIsHiddenAtExactlyAQuarterAndAtTheRelease) {
    build({8, 0, 0});
    // The bow's animator is read only after a step, which gives its components the chance to
    // start.
    step(0.02f);
    Animator* a = bow->animator.get();
    ASSERT_NE(a, nullptr);
    // 0.25 and 0.95 are the exact edges of the visible span, and both count as hidden. Calling
    // update directly, without a step, keeps the clock from moving the animation off the edge
    // before it is read.
    for (float t : {0.25f, 0.95f, 0.1f}) {
        a->play("run", t);
        bow->update();
        EXPECT_FALSE(hand->activeSelf()) << t;
    }
    a->play("run", 0.5f);
    bow->update();
    EXPECT_TRUE(hand->activeSelf());
}

TEST_F(ArcherTest, TheNewArrowIsPushedOnceTowardsTheTarget) {
    build({10, 0, 0});
    archerUnit->owner()->setEulerAngles({0, 90, 0});  // facing +x, the target's way
    step(0.02f);
    // The routine runs up to its first wait at once, which is why the new arrow can be checked on
    // the next line without a step.
    bow->startRoutine("Shoot", bow->Shoot());
    ASSERT_TRUE(bow->newArrow);
    EXPECT_EQ(bow->newArrow->getComponent<Arrow>()->arrowOwner.get(), archerUnit->owner());
    // Called by hand to see the push by itself: it measures the distance of 10 to the target,
    // applies the force and clears the flag.
    bow->lateUpdate();
    EXPECT_FLOAT_EQ(bow->shootingForce, 10);
    EXPECT_FALSE(bow->addArrowForce);
    // Two steps, though the force acts in only one. If the flag stayed set, a second push would
    // carry the forward speed past the expected 11.
    step(0.02f, 2);
    auto* rb = bow->newArrow->getComponent<Rigidbody>();
    Vec3 v = rb->velocity();
    // F = 550 forward (+x) and 120 up, over one 0.02 s step of a 1 kg body.
    EXPECT_NEAR(v.x, 550 * 0.02f, 0.05f);
    EXPECT_NEAR(v.y, 120 * 0.02f, 0.05f);
    EXPECT_NEAR(v.z, 0, 0.05f);
}

TEST_F(ArcherTest, WithoutTargetTheArcherAimsAtTheLastCastlePosition) {
    build({300, 0, 0});
    // Target and tag are both cleared, so the archer neither keeps the distant foe nor finds
    // another one, and the castle position is all that is left to aim at.
    archerUnit->currentTarget = nullptr;
    archerUnit->attackTag = "none";
    archerUnit->castleAttackPosition = {0, 4, 6};
    bow->newArrow = w.instantiate(Template{arrowTmpl, "Arrow"}, {0, 0, 0}, Quat::identity());
    bow->addArrowForce = true;
    bow->lateUpdate();
    // From the archer at the origin to (0, 4, 6) is the square root of 52, about 7.21; the foe at
    // 300 would give a very different value.
    EXPECT_NEAR(bow->shootingForce, std::sqrt(16.0f + 36.0f), 1e-4);
}

// ---------------------------------------------------------------- arrows

struct ContactCase {
    const char* name;
    const char* archerTag;
    const char* otherTag;
    enum { Sticks, FliesOn, Vanishes } outcome;
};

class ArrowContact : public BattleTest, public ::testing::WithParamInterface<ContactCase> {};

TEST_P(ArrowContact, ByTag) {
    const ContactCase& c = GetParam();
    SceneObject* owner = w.createObject("archer");
    owner->setTag(c.archerTag);
    SceneObject* arrowObj = w.createObject("Arrow");
    auto* rb = arrowObj->addComponent<Rigidbody>();
    rb->useGravity = false;
    auto* arrow = arrowObj->addComponent<Arrow>();
    arrow->arrowOwner = owner;
    // The arrow takes over its owner's tag during this step, and the contact below is judged by
    // that copy, so the owner must be set before it.
    step();
    EXPECT_EQ(arrow->archerTag, c.archerTag);
    rb->setVelocity({5, 0, 0});
    SceneObject* other = w.createObject("other");
    other->setTag(c.otherTag);
    // The contact is delivered directly, so neither object needs a collider and the test does not
    // depend on where they are.
    arrow->onTriggerEnter(*other);
    step();
    switch (c.outcome) {
        case ContactCase::Sticks:
            // The path also proves the new parent: a stuck arrow becomes a child of what it hit
            // and so moves along with it.
            ASSERT_TRUE(w.find("other/Arrow"));
            EXPECT_TRUE(rb->isKinematic);
            EXPECT_EQ(rb->velocity(), Vec3::zero());
            break;
        case ContactCase::FliesOn:
            EXPECT_EQ(arrowObj->parent(), nullptr);
            EXPECT_FALSE(rb->isKinematic);
            break;
        case ContactCase::Vanishes:
            EXPECT_EQ(w.find("Arrow"), nullptr);
            break;
    }
}

// Tags are compared whole, so "Enemy Castle" does not count as "Enemy" although it begins with it.
INSTANTIATE_TEST_SUITE_P(
    Arrow, ArrowContact,
    ::testing::Values(
        ContactCase{"knight_arrow_sticks_in_enemy", "Knight", "Enemy", ContactCase::Sticks},
        ContactCase{"enemy_arrow_sticks_in_knight", "Enemy", "Knight", ContactCase::Sticks},
        ContactCase{"passes_through_own_side", "Knight", "Knight", ContactCase::FliesOn},
        ContactCase{"ignores_castles", "Knight", "Enemy Castle", ContactCase::FliesOn},
        ContactCase{"vanishes_on_the_ground", "Knight", "Battle ground", ContactCase::Vanishes},
        ContactCase{"ownerless_arrow_sticks_in_either_side", "", "Knight", ContactCase::Sticks}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(BattleTest, ArrowVanishesAfterFiveSecondsAndPointsAlongItsFlight) {
    SceneObject* arrowObj = w.createObject("Arrow");
    auto* rb = arrowObj->addComponent<Rigidbody>();
    rb->useGravity = false;
    arrowObj->addComponent<Arrow>();
    step(0.1f);
    rb->setVelocity({0, 3, 4});
    step(0.1f, 2);
    // Both vectors have length 1, so a dot product of 1 means the arrow points along its velocity:
    // (0, 3, 4) / 5 is (0, 0.6, 0.8).
    EXPECT_NEAR(dot(arrowObj->forward(), Vec3(0, 0.6f, 0.8f)), 1, 1e-3);
    // 1 + 2 + 46 steps of 0.1 s make 4.9 s, just short of the arrow's life; three more reach 5.2
    // s.
    step(0.1f, 46);
    ASSERT_NE(w.find("Arrow"), nullptr);
    step(0.1f, 3);
    EXPECT_EQ(w.find("Arrow"), nullptr);
}

TEST_F(BattleTest, StuckArrowStaysWithItsFirstVictim) {
    SceneObject* arrowObj = w.createObject("Arrow");
    arrowObj->addComponent<Rigidbody>();
    auto* arrow = arrowObj->addComponent<Arrow>();
    step();
    SceneObject* first = w.createObject("first");
    first->setTag("Enemy");
    SceneObject* second = w.createObject("second");
    second->setTag("Enemy");
    arrow->onTriggerEnter(*first);
    // A later contact with an equally valid target must not move the arrow over to it.
    arrow->onTriggerEnter(*second);
    EXPECT_EQ(arrowObj->parent(), first);
}

// ---------------------------------------------------------------- small behaviours

TEST_F(BattleTest, EffectsAndStonesRemoveThemselves) {
    SceneObject* fx = w.createObject("fx");
    fx->addComponent<DeleteParticles>()->lifetime = 0.5f;
    SceneObject* rock = w.createObject("rock");
    rock->addComponent<stone>();
    // The checks fall at 0.5, 0.7 and 0.9 s. The effect goes between the first two, after its set
    // lifetime, and the stone between the last two.
    step(0.1f, 5);
    EXPECT_NE(w.find("fx"), nullptr);
    step(0.1f, 2);
    EXPECT_EQ(w.find("fx"), nullptr);
    EXPECT_NE(w.find("rock"), nullptr);
    step(0.1f, 2);
    EXPECT_EQ(w.find("rock"), nullptr);
}

TEST_F(BattleTest, SimpleRotationTurnsBackwardsAboutItsOwnUp) {
    SceneObject* flag = w.createObject("flag");
    flag->addComponent<SimpleRotation>()->speed = 90;
    step(0.25f, 2);
    // 90 degrees per second for 0.5 s is 45 degrees backwards, and -45 reads as 315.
    EXPECT_NEAR(flag->eulerAngles().y, 315, 1e-2);
}

TEST_F(BattleTest, TimestopFreezesWhileActive) {
    SceneObject* o = w.createObject("freeze");
    o->addComponent<Timestop>();
    step();
    EXPECT_EQ(Time::timeScale(), 0);
    // Deactivated before the scale is set back to 1, so the step that follows would show 0 again
    // if the component still wrote to it.
    o->setActive(false);
    Time::setTimeScale(1);
    step();
    EXPECT_EQ(Time::timeScale(), 1);
}

TEST_F(BattleTest, SixPageOverlayKeepsTheBattleFrozenUntilTheLastPage) {
    SceneObject* pages[6];
    for (int i = 0; i < 6; ++i) pages[i] = w.createObject("page " + std::to_string(i + 1));
    SceneObject* o = w.createObject("overlay");
    auto* d = o->addComponent<DESTROY>();
    d->image = pages[0];
    d->image2 = pages[1];
    d->image3 = pages[2];
    d->image4 = pages[3];
    d->image5 = pages[4];
    d->image6 = pages[5];
    step();
    EXPECT_EQ(Time::timeScale(), 0);
    // Entry i closes page i and opens page i + 1. The sixth call is kept apart because no page
    // follows it and it is the one that lets time run again.
    const std::function<void()> next[5] = {
        [d] { d->DestroyObject(); }, [d] { d->DestroyObject2(); }, [d] { d->DestroyObject3(); },
        [d] { d->DestroyObject4(); }, [d] { d->DestroyObject5(); }};
    for (int i = 0; i < 5; ++i) {
        EXPECT_TRUE(pages[i]->activeSelf());
        next[i]();
        EXPECT_FALSE(pages[i]->activeSelf());
        EXPECT_TRUE(pages[i + 1]->activeSelf());
        EXPECT_EQ(Time::timeScale(), 0);
        // Gives the overlay an update with the next page open, so the following round also checks
        // that time is still frozen after it.
        step();
    }
    d->DestroyObject6();
    EXPECT_FALSE(pages[5]->activeSelf());
    EXPECT_EQ(Time::timeScale(), 1);
    step();
    // Only the component removes itself; the object that carried it stays in the world.
    EXPECT_EQ(o->getComponent<DESTROY>(), nullptr);
    EXPECT_NE(w.find("overlay"), nullptr);
}

// ---------------------------------------------------------------- level table

TEST(LevelMissionTable, RowsAndErrors) {
    // Fields left out of a row keep their defaults, and the key with a leading underscore is
    // accepted as a note, unlike the unknown key "kill" below.
    auto doc = nlohmann::json::parse(R"({"levels": [
        {"level": 1, "destroyCastle": true},
        {"level": 2, "killEnemies": 12, "timeSeconds": 90, "_note": "mixed"}]})");
    auto r1 = LevelMission::rowFor(doc, 1);
    ASSERT_TRUE(r1);
    EXPECT_TRUE(r1->destroyCastle);
    EXPECT_EQ(r1->killEnemies, 0);
    auto r2 = LevelMission::rowFor(doc, 2);
    ASSERT_TRUE(r2);
    EXPECT_EQ(r2->killEnemies, 12);
    EXPECT_EQ(r2->timeSeconds, 90);
    // A level without a row is not an error and gives an empty result, while a malformed table
    // throws.
    EXPECT_FALSE(LevelMission::rowFor(doc, 3));
    EXPECT_THROW(
        LevelMission::rowFor(nlohmann::json::parse(R"({"levels": [{"level": 1, "kill": 3}]})"), 1),
        std::runtime_error);
    EXPECT_THROW(LevelMission::rowFor(nlohmann::json::parse(R"({"levels": [{"level": "1"}]})"), 1),
                 std::runtime_error);
    EXPECT_THROW(LevelMission::rowFor(nlohmann::json::parse(R"([1, 2])"), 1), std::runtime_error);
}

}  // namespace
}  // namespace kelm::test

// Units: target and castle choice, engage and reach bounds, death and rewards, summons.
#include <gtest/gtest.h>

#include <random>

#include "battle/walk_area.h"
#include "battle_fixture.h"
#include "platform/fx/particle_system.h"

namespace kelm::test {
namespace {

// Checks how units pick targets and castles, how close they must be to strike, what their death
// pays and leaves behind, and how a wizard's summons run. A test sets fields on units from the
// fixture, then either calls one search method directly or steps the world so that the units' own
// frame logic runs. Target choices are also compared with a plain scan of the same world, so the
// scan and the index have to change together. A foe that should just stand there gets an attackTag
// that no unit carries.
class CharacterTest : public BattleTest {};

// The target rule written as the literal scan of every tagged object, nearest first and the
// first created on a tie, keeping a current target within the stickiness radius: the oracle the
// target index must agree with.
void findCurrentTargetByScan(Character& c) {
    const Vec3 here = c.owner()->position();
    // Any first candidate beats infinity; with no tagged object the loop never runs and the
    // current target stays as it was.
    float best = INFINITY;
    for (SceneObject* o : c.world().findWithTag(c.attackTag)) {
        float d = distance(o->position(), here);
        // Strictly less, so at equal distance the object created first keeps its place.
        if (d < best) {
            best = d;
            SceneObject* cur = c.currentTarget.get();
            // The current target is read again for each candidate, so one chosen earlier in this
            // loop can stick as well. With enemies at 1.8 and then 1.0, the first is taken and
            // lies within 2, so the nearer second one does not replace it, although best still
            // drops to 1.0.
            if (!(cur && distance(cur->position(), here) <= Character::kTargetStickiness))
                c.currentTarget = o;
        }
    }
}

// ---------------------------------------------------------------- target choice

struct TargetCase {
    // Becomes part of the test name, where GoogleTest accepts letters, digits and underscores.
    const char* name;
    std::vector<float> candidateX;  // enemies along x, in creation order
    float currentX;                 // current target's x; NaN = none
    int expected;                   // index into candidateX, -1 = the current target
};

class TargetChoice : public CharacterTest, public ::testing::WithParamInterface<TargetCase> {};

TEST_P(TargetChoice, FollowsTheSearchRules) {
    const TargetCase& tc = GetParam();
    Character* me = unit("Knight", {0, 0, 0});
    SceneObject* current = nullptr;
    if (!std::isnan(tc.currentX)) {
        current = unit("Enemy", {tc.currentX, 0, 0})->owner();
        me->currentTarget = current;
    }
    std::vector<SceneObject*> cands;
    for (float x : tc.candidateX) cands.push_back(unit("Enemy", {x, 0, 0})->owner());
    // The current target is itself a tagged enemy; list it first in creation order.
    me->findCurrentTarget();
    SceneObject* want = tc.expected < 0 ? current : cands[static_cast<size_t>(tc.expected)];
    EXPECT_EQ(me->currentTarget.get(), want);
    // Both searches must begin with the same target, because stickiness makes the result depend on
    // it.
    me->currentTarget = current;
    findCurrentTargetByScan(*me);
    EXPECT_EQ(me->currentTarget.get(), want) << "literal scan disagrees";
}

// Traced for the last case: the current target at 9 is left for the enemy at 6, since 9 is outside
// the stickiness radius of 2; 6 is outside it too, so the enemy at 4 wins.
INSTANTIATE_TEST_SUITE_P(
    Character, TargetChoice,
    ::testing::Values(TargetCase{"nearest", {8, 3, 5}, NAN, 1},
                      TargetCase{"tie_goes_to_the_first_created", {5, -5}, NAN, 0},
                      TargetCase{"current_at_1_5_is_kept_over_one_at_1", {1}, 1.5f, -1},
                      TargetCase{"current_at_exactly_2_is_kept", {1}, 2.0f, -1},
                      TargetCase{"current_at_2_5_switches", {1}, 2.5f, 0},
                      TargetCase{"within_2_the_first_in_order_sticks", {1.8f, 1.0f}, NAN, 0},
                      TargetCase{"far_current_gives_way_to_the_nearest", {6, 4}, 9.0f, 1}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(CharacterTest, NoCandidatesLeavesTheTargetAlone) {
    Character* me = unit("Knight", {0, 0, 0});
    SceneObject* ghost = w.createObject("not tagged");
    // An object without the enemy tag can't be found by the search, so it is still the target
    // afterwards only if an empty search writes nothing.
    me->currentTarget = ghost;
    me->findCurrentTarget();
    EXPECT_EQ(me->currentTarget.get(), ghost);
}

TEST_F(CharacterTest, IndexAgreesWithTheScanOnCrowds) {
    // Many random crowds, with ties and clusters; the grid must choose exactly what the scan does.
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> x(-80, 80), z(-25, 25);
    std::vector<Character*> knights, enemies;
    for (int i = 0; i < 150; ++i) {
        Vec3 p{std::round(x(rng)), 0, std::round(z(rng))};  // integer grid: plenty of exact ties
        enemies.push_back(unit("Enemy", p));
    }
    for (int i = 0; i < 60; ++i) knights.push_back(unit("Knight", {x(rng), 0, z(rng)}));
    // Places knights half a unit from an enemy, inside the stickiness radius, where the result
    // depends on the order of candidates and not just on distance.
    for (int i = 0; i < 20; ++i)
        knights.push_back(
            unit("Knight", enemies[size_t(i)]->owner()->position() + Vec3{0.5f, 0, 0}));
    ASSERT_GE(w.findWithTag("Enemy").size(), TargetIndex::kMinIndexed);
    int compared = 0;
    for (Character* k : knights) {
        // Each knight searches twice, once with no target and once with a fixed enemy as its
        // target, so both the plain and the sticky branch are compared.
        for (SceneObject* start : {static_cast<SceneObject*>(nullptr), enemies[5]->owner()}) {
            k->currentTarget = start;
            // Makes the index drop what it holds, so each comparison starts from the world as it
            // stands.
            w.system<TargetIndex>().invalidate();
            k->findCurrentTarget();
            SceneObject* byIndex = k->currentTarget.get();
            k->currentTarget = start;
            findCurrentTargetByScan(*k);
            ASSERT_EQ(byIndex, k->currentTarget.get())
                << "knight at " << k->owner()->position().x << "," << k->owner()->position().z;
            ++compared;
        }
    }
    // (60 + 20) knights with two starting targets each; this shows that no pair was skipped.
    EXPECT_EQ(compared, 160);
}

TEST_F(CharacterTest, ClosestCastleKeepsTheLastOneWhenNoneIsLeft) {
    Character* me = unit("Knight", {0, 0, 0});
    segment("Enemy Castle", {30, 0, 0});
    Castle* near = segment("Enemy Castle", {-20, 0, 0});
    segment("Enemy Castle", {20, 0, 0});  // as near as the one before: the first one wins
    me->findClosestCastle();
    EXPECT_EQ(me->castle.get(), near->owner());
    for (auto* s : w.findWithTag("Enemy Castle")) w.destroyImmediate(s);
    me->findClosestCastle();
    // The reference empties when its object is destroyed, but the attack position is a plain
    // vector and keeps the place of the last castle.
    EXPECT_FALSE(me->castle);
    EXPECT_EQ(me->castleAttackPosition, Vec3(-20, 0, 0));
}

// ---------------------------------------------------------------- engage and reach bounds

TEST_F(CharacterTest, TargetExactlyAtTheEngageRadiusIsNotFought) {
    Character* me = unit("Knight", {0, 0, 0});
    Character* foe = unit("Enemy", {10, 0, 0});
    // No unit has the tag "none", so the foe finds nobody to fight and any loss of lives comes
    // from one side.
    foe->attackTag = "none";
    segment("Enemy Castle", {60, 0, 0});
    step(0.1f);
    // The foe is 10 away and minAttackDistance is 10. It is chosen as the target, but fighting
    // needs a distance below that radius.
    EXPECT_EQ(me->currentTarget.get(), foe->owner());
    EXPECT_FLOAT_EQ(foe->lives, 100);
    EXPECT_FALSE(me->animators.getBool("Attacking"));
}

TEST_F(CharacterTest, TargetExactlyAtTheStoppingDistanceIsHit) {
    Character* me = unit("Knight", {0, 0, 0});
    me->damage = 20;
    Character* foe = unit("Enemy", {1.5f, 0, 0});
    foe->attackTag = "none";
    step(0.1f, 2);  // start-up frame, then a fighting frame
    // Reach includes its bound: 1.5 away with a stopping distance of 1.5 is a hit.
    EXPECT_LT(foe->lives, 100);
    EXPECT_TRUE(me->animators.getBool("Attacking"));
    // Still far inside the engage radius of 10, so reach alone decides that no blow lands.
    foe->owner()->setPosition({1.6f, 0, 0});
    float before = foe->lives;
    step(0.1f);
    EXPECT_FLOAT_EQ(foe->lives, before);  // out of reach: it chases instead
}

TEST_F(CharacterTest, CastleAtExactlyItsReachIsBatteredAndTheAgentStops) {
    Character* me = unit("Knight", {0, 0, 0});
    me->castleStoppingDistance = 2;
    me->damage = 10;
    Castle* wall = segment("Enemy Castle", {5, 0, 0});
    wall->size = 3;  // reach 2 + 3 = 5
    step(0.25f, 2);
    // Damage is per second, so each frame takes 10 * 0.25 = 2.5; both frames strike, which leaves
    // 95.
    EXPECT_FLOAT_EQ(wall->lives, 100 - 10 * 0.25f * 2);
    EXPECT_TRUE(me->agent->isStopped());
    wall->owner()->setPosition({5.01f, 0, 0});
    // The unit keeps its own copy of the castle's position, so moving the wall alone would not
    // move the point it measures from.
    me->castleAttackPosition = {5.01f, 0, 0};
    step(0.25f);
    EXPECT_FLOAT_EQ(wall->lives, 95);
}

TEST_F(CharacterTest, OrderedUnitWalksPastEnemiesUntilItArrives) {
    Character* me = unit("Knight", {0, 0, 0});
    me->damage = 50;
    Character* foe = unit("Enemy", {1, 0, 0});
    foe->attackTag = "none";
    step(0.1f);
    // These two fields together make up a move order: the flag suspends fighting and the position
    // is where the walk ends.
    me->goingToClickedPos = true;
    me->targetPosition = {20, 0, 0};
    step(0.1f, 3);
    float untouched = foe->lives;
    me->owner()->setPosition({18.6f, 0, 0});  // within stopping distance 1.5 + 1 of the point
    // Only 0.4 from the knight and well within reach, so the order is the one thing that holds the
    // blow back.
    foe->owner()->setPosition({19, 0, 0});
    step(0.1f);
    EXPECT_FALSE(me->goingToClickedPos);
    EXPECT_FLOAT_EQ(foe->lives, untouched);  // the arrival frame still does not fight
    step(0.1f);
    EXPECT_LT(foe->lives, untouched);
}

TEST_F(CharacterTest, WandersOnlyWithAWalkAreaAndRetriesWhenTheRayMisses) {
    Character* me = unit("Knight", {0, 0, 0});
    step(0.1f, 2);
    EXPECT_EQ(me->randomTarget, Vec3::zero());  // no walk area: nothing to do
    SceneObject* areaObj = w.createObject("Walk area");
    auto* area = areaObj->addComponent<WalkArea>();
    area->center = {0, 0, 0};
    area->area = {20, 10, 20};
    me->area = area;
    step(0.1f);
    // Zero stands for no point chosen yet. A ray that misses leaves it at zero, and the next frame
    // tries again.
    EXPECT_EQ(me->randomTarget, Vec3::zero());  // no ground under the area: the ray misses
    groundAndCamera();
    step(0.1f);
    EXPECT_NE(me->randomTarget, Vec3::zero());
    // The ground's top face is at y = 0, and an area 20 wide around the origin keeps x and z
    // within 10 of it.
    EXPECT_NEAR(me->randomTarget.y, 0, 1e-4);
    EXPECT_LE(std::fabs(me->randomTarget.x), 10);
    EXPECT_LE(std::fabs(me->randomTarget.z), 10);
}

TEST_F(CharacterTest, HealthBarAppearsWithTheFirstDamage) {
    Character* me = unit("Knight", {0, 0, 0});
    SceneObject* health = w.createObject("Health", me->owner());
    w.createObject("Healthbar", health);
    // The first frame hides the bar while lives are still at the starting 100; the loss of a
    // single point is enough to show it.
    step();
    EXPECT_FALSE(health->activeSelf());
    me->lives -= 1;
    step();
    EXPECT_TRUE(health->activeSelf());
    me->lives += 1;  // back at full: the bar stays
    step();
    EXPECT_TRUE(health->activeSelf());
}

// ---------------------------------------------------------------- death and rewards

TEST_F(CharacterTest, DeathPaysGoldCountsEnemiesAndRetargetsEveryoneElse) {
    Character* knight = unit("Knight", {0, 0, 0});
    Character* ally = unit("Knight", {50, 0, 0}, 0);
    ally->addGold = 0;
    Character* e1 = unit("Enemy", {3, 0, 0});
    Character* e2 = unit("Enemy", {6, 0, 0});
    e1->addGold = 25;
    e1->attackTag = e2->attackTag = "none";
    step(0.1f);
    ASSERT_EQ(knight->currentTarget.get(), e1->owner());
    // The ally had 0 lives and died in that first frame: no gold, no kill.
    EXPECT_EQ(CharacterManager::gold, 0);
    EXPECT_EQ(Manager::enemiesKilled, 0);
    // One frame has to finish this unit, pay its 25 gold and count one kill.
    e1->lives = 0.5f;
    step(0.1f);
    EXPECT_EQ(CharacterManager::gold, 25);
    EXPECT_EQ(Manager::enemiesKilled, 1);
    EXPECT_EQ(w.findWithTag("Enemy").size(), 1u);
    // One more frame lets the knight replace the dead target with the enemy that is left.
    step(0.1f);
    EXPECT_EQ(knight->currentTarget.get(), e2->owner());
}

TEST_F(CharacterTest, ThreeEnemiesZeroedAtOnceEachCountOnce) {
    std::vector<Character*> enemies;
    for (int i = 0; i < 3; ++i) {
        enemies.push_back(unit("Enemy", {float(i), 0, 0}));
        enemies.back()->addGold = 10;
    }
    // Lets the units go through start-up alive, so their lives reach zero during the battle and
    // not from the beginning.
    step();
    for (auto* e : enemies) e->lives = 0;
    step();
    EXPECT_EQ(Manager::enemiesKilled, 3);
    EXPECT_EQ(CharacterManager::gold, 30);
    step(0.1f, 3);
    EXPECT_EQ(Manager::enemiesKilled, 3);  // each unit dies once
    EXPECT_TRUE(w.findWithTag("Enemy").empty());
}

TEST_F(CharacterTest, RagdollReplacesParticlesAndParticlesGoUnderManager) {
    // A bare object without a Manager component: the particles find their parent by its name.
    SceneObject* manager = w.createObject("Manager");
    SceneObject* body = w.createDetached("Body");
    SceneObject* puff = w.createDetached("Puff");
    Character* withBody = unit("Enemy", {4, 0, 1});
    // This unit has both effects, and exactly one puff is expected below, so a ragdoll has to
    // suppress the particles.
    withBody->ragdoll = Template{body, "Body"};
    withBody->dieParticles = Template{puff, "Puff"};
    Character* withPuff = unit("Enemy", {-4, 0, 1});
    withPuff->dieParticles = Template{puff, "Puff"};
    withBody->lives = withPuff->lives = 0;
    step();
    int bodies = 0, puffs = 0;
    for (SceneObject* o : w.objects()) {
        if (!o || o->isPrototype()) continue;
        if (o->name() == "Body") {
            ++bodies;
            EXPECT_EQ(o->position(), Vec3(4, 0, 1));
            EXPECT_EQ(o->parent(), nullptr);
        }
        if (o->name() == "Puff") {
            ++puffs;
            // Particles appear 2 above the place of death, while the body lies exactly on it and
            // has no parent.
            EXPECT_EQ(o->position(), Vec3(-4, 2, 1));
            EXPECT_EQ(o->parent(), manager);
        }
    }
    EXPECT_EQ(bodies, 1);
    EXPECT_EQ(puffs, 1);
}

// ---------------------------------------------------------------- wizard summons

TEST_F(CharacterTest, SummonsTimeline) {
    SceneObject* skel = w.createDetached("Skeleton");
    skel->setTag("Summoned");
    Character* wiz = unit("Knight", {10, 0, 0});
    wiz->wizard = true;
    wiz->skeletonAmount = 4;
    // Longer than the 4 s that are logged (80 frames of 0.05 s), so a second round can't mix into
    // the timeline.
    wiz->newSkeletonsWaitTime = 100;
    wiz->skeleton = Template{skel, "Skeleton"};
    SceneObject* fxObj = w.createObject("spawn fx", wiz->owner());
    auto* fx = fxObj->addComponent<ParticleSystem>();
    // Any emission in the log must come from the summons and not from the effect's own start.
    fx->playOnAwake = false;
    fx->loop = true;
    wiz->spawnEffect = fx;

    const float dt = 0.05f;
    struct Seen {
        double t;
        size_t skeletons;
        bool emitting;
        bool spawns;
        bool spawning;
    };
    std::vector<Seen> log;
    for (int i = 0; i < 80; ++i) {
        step(dt);
        log.push_back({w.time().time, w.findWithTag("Summoned").size(), fx->isEmitting(),
                       wiz->wizardSpawns, wiz->animators.getBool("Spawning")});
    }
    // Summons start at the wizard's start-up, in the first frame (T = 0.05).
    const double T = dt;
    // Returns the first frame at or after t. The small slack absorbs the error of adding 0.05 many
    // times; a time past the end gives the last frame.
    auto at = [&](double t) -> const Seen& {
        for (auto& s : log)
            if (s.t >= t - 1e-6) return s;
        return log.back();
    };
    EXPECT_TRUE(at(T).spawns);
    EXPECT_TRUE(at(T).spawning);
    // Skeleton k appears at T + 0.5 * k. The effect starts with the first and stops half a second
    // after the fourth, at T + 2.5; the summons end another half second later, at T + 3.
    EXPECT_EQ(at(T + 0.45).skeletons, 0u);
    EXPECT_FALSE(at(T + 0.45).emitting);
    EXPECT_EQ(at(T + 0.5).skeletons, 1u);
    EXPECT_TRUE(at(T + 0.5).emitting);
    EXPECT_EQ(at(T + 0.95).skeletons, 1u);
    EXPECT_EQ(at(T + 1.0).skeletons, 2u);
    EXPECT_EQ(at(T + 1.5).skeletons, 3u);
    EXPECT_EQ(at(T + 2.0).skeletons, 4u);
    EXPECT_TRUE(at(T + 2.45).emitting);
    EXPECT_FALSE(at(T + 2.5).emitting);
    EXPECT_TRUE(at(T + 2.95).spawns);
    EXPECT_FALSE(at(T + 3.0).spawns);
    EXPECT_FALSE(at(T + 3.0).spawning);
    for (SceneObject* s : w.findWithTag("Summoned")) {
        // Offsets are taken from the wizard's place at x = 10: skeletons appear 1 to 2 along x and
        // at most 0.5 to either side.
        Vec3 d = s->position() - Vec3(10, 0, 0);
        EXPECT_GE(d.x, 1.0f);
        EXPECT_LE(d.x, 2.0f);
        EXPECT_LE(std::fabs(d.z), 0.5f);
        EXPECT_EQ(s->rotation(), Quat::identity());
    }
}

TEST_F(CharacterTest, WizardFightingNearbyDoesNotSummon) {
    SceneObject* skel = w.createDetached("Skeleton");
    Character* wiz = unit("Knight", {0, 0, 0});
    wiz->wizard = true;
    wiz->skeletonAmount = 2;
    wiz->newSkeletonsWaitTime = 1;
    wiz->skeleton = Template{skel, "Skeleton"};
    // Enough lives to outlast 3 s of fighting; if the foe died, the wizard would be free to
    // summon.
    Character* foe = unit("Enemy", {1, 0, 0}, 1e9f);
    foe->attackTag = "none";
    // Set before the first step, so the decision made at start-up already sees an enemy close by.
    wiz->currentTarget = foe->owner();
    // 3 s cover several waits of 1 s, so more than one decision has to turn the summons down.
    step(0.1f, 30);
    EXPECT_FALSE(wiz->wizardSpawns);
    foe->owner()->setPosition({40, 0, 0});  // out of the engage radius
    step(0.1f, 12);                         // next decision within 1 s
    EXPECT_TRUE(wiz->wizardSpawns);
}

TEST_F(CharacterTest, SummonsWithNoSkeletonsTakesOneSecond) {
    Character* wiz = unit("Knight", {0, 0, 0});
    wiz->wizard = true;
    wiz->skeletonAmount = 0;
    // Keeps a second round from starting, so the flag's fall belongs to the first.
    wiz->newSkeletonsWaitTime = 50;
    step(0.05f);
    EXPECT_TRUE(wiz->wizardSpawns);
    step(0.05f, 19);  // T + 0.95
    EXPECT_TRUE(wiz->wizardSpawns);
    // The general length is 0.5 s per skeleton plus 1 s: four take 3 s, none takes 1 s, which ends
    // at T + 1.
    step(0.05f, 1);
    EXPECT_FALSE(wiz->wizardSpawns);
}

}  // namespace
}  // namespace kelm::test

// The shipped unit types against each other and against the castles: a unit that stops at its
// target is within its reach, and both castles are the same distance away for an attacker.
#include <algorithm>
#include <cmath>
#include <ostream>

#include "battle/castle.h"
#include "content_fixture.h"

namespace kelm::test {
namespace {

// ---------------------------------------------------------------- duels

const char* const kPlayerTypes[] = {"Swordsman", "Spearman", "Knight", "Archer", "Wizard", "Skeleton"};
const char* const kEnemyTypes[] = {"Raider", "Brute", "Enemy archer"};

enum class Stance { BothWalk, PlayerStands, EnemyStands };

struct Duel {
    const char* player;
    const char* enemy;
    Stance stance;
};

std::string duelName(const Duel& d) {
    std::string s = std::string(d.player) + "_vs_" + d.enemy + "_" +
                    (d.stance == Stance::BothWalk       ? "walking"
                     : d.stance == Stance::PlayerStands ? "player_stands"
                                                        : "enemy_stands");
    s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
    return s;
}

std::vector<Duel> allDuels() {
    std::vector<Duel> out;
    for (auto* p : kPlayerTypes)
        for (auto* e : kEnemyTypes)
            for (Stance s : {Stance::BothWalk, Stance::PlayerStands, Stance::EnemyStands})
                out.push_back({p, e, s});
    return out;
}

class Duels : public ContentBattle, public ::testing::WithParamInterface<Duel> {};

// One of each side in mid-field, 9 apart (inside every engage radius), for up to 12 s. A unit
// that stands still still turns and strikes; the one that walks must come within its own reach.
TEST_P(Duels, AUnitThatStopsAtItsTargetStrikesIt) {
    const Duel d = GetParam();
    loadBattle();
    Character* p = place(d.player, {-4.5f, 0, 2});
    Character* e = place(d.enemy, {4.5f, 0, 2});
    ASSERT_TRUE(p && e);
    p->skeletonAmount = 0;  // a wizard's summons would fight for it
    // Reach is what is tested, not who wins: neither may fall before the other gets to strike
    // (an archer shoots a slow raider down before it arrives).
    p->lives = e->lives = 1e6f;
    if (d.stance == Stance::PlayerStands) p->getComponent<NavAgent>()->speed = 0;
    if (d.stance == Stance::EnemyStands) e->getComponent<NavAgent>()->speed = 0;
    const float pStart = p->lives, eStart = e->lives;
    const float pReach = p->getComponent<NavAgent>()->stoppingDistance;
    const float eReach = e->getComponent<NavAgent>()->stoppingDistance;
    Ref<SceneObject> po = &p->gameObject(), eo = &e->gameObject();
    float pLives = pStart, eLives = eStart;
    for (int f = 0; f < 12 * 60; ++f) {
        step();
        if (po) pLives = po->getComponent<Character>()->lives;
        if (eo) eLives = eo->getComponent<Character>()->lives;
        if (pLives < pStart && eLives < eStart) break;
    }
    const float dealtByPlayer = eStart - eLives, dealtByEnemy = pStart - pLives;
    // The walker always closes in; a stander reaches the walker when the walker stops within
    // the stander's reach.
    bool playerHits = d.stance != Stance::PlayerStands || eReach <= pReach;
    bool enemyHits = d.stance != Stance::EnemyStands || pReach <= eReach;
    if (d.stance == Stance::BothWalk) playerHits = enemyHits = true;
    if (playerHits) {
        EXPECT_GT(dealtByPlayer, 0) << d.player << " never struck the " << d.enemy;
    }
    if (enemyHits) {
        EXPECT_GT(dealtByEnemy, 0) << d.enemy << " never struck the " << d.player;
    }
    if (po && eo) {
        float gap = distance(po->position(), eo->position());
        EXPECT_LE(gap, std::max(pReach, eReach) + 0.01f) << "they ended " << gap << " apart";
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPair, Duels, ::testing::ValuesIn(allDuels()),
                         [](const auto& p) { return duelName(p.param); });

// ---------------------------------------------------------------- mirrored castles

struct Approach {
    const char* type;
    float z;  // across the field: 0 is the gate, ±19 the towers
};

// Without it the test list prints the struct's padding bytes, which differ from build to build.
void PrintTo(const Approach& a, std::ostream* os) { *os << a.type << " at z " << a.z; }

class MirroredApproach : public ContentBattle, public ::testing::WithParamInterface<Approach> {};

float castleLives(World& w, const char* tag) {
    float sum = 0;
    for (SceneObject* s : w.findWithTag(tag))
        if (auto* c = s->getComponent<Castle>()) sum += std::max(c->lives, 0.0f);
    return sum;
}

// The same unit type 15 units in front of each castle, mirrored across the middle of the field:
// both reach their castle at the same moment, from the field side.
TEST_P(MirroredApproach, BothCastlesTakeTheFirstBlowAtTheSameTime) {
    const Approach a = GetParam();
    loadBattle();
    SceneObject* proto = w->system<TemplateCache>().get(a.type, lib);
    ASSERT_TRUE(proto);
    const bool playerType = proto->compareTag("Knight");
    // x = +25 faces the enemy castle (x = 40), x = -25 the player's (x = -40).
    Character* atEnemy = place(a.type, {25, 0, a.z}, !playerType);
    Character* atPlayer = place(a.type, {-25, 0, a.z}, playerType);
    ASSERT_TRUE(atEnemy && atPlayer);
    // A flipped wizard's skeletons would still be of its template's side.
    atEnemy->skeletonAmount = atPlayer->skeletonAmount = 0;
    const float enemyStart = castleLives(*w, "Enemy Castle");
    const float playerStart = castleLives(*w, "Player Castle");
    int enemyHit = -1, playerHit = -1;
    float behindWall = -INFINITY;  // the furthest either attacker got past its castle's wall line
    for (int f = 0; f < 30 * 60 && (enemyHit < 0 || playerHit < 0); ++f) {
        step();
        if (enemyHit < 0 && castleLives(*w, "Enemy Castle") < enemyStart) enemyHit = f;
        if (playerHit < 0 && castleLives(*w, "Player Castle") < playerStart) playerHit = f;
        behindWall = std::max({behindWall, atEnemy->gameObject().position().x - 40,
                               -40 - atPlayer->gameObject().position().x});
    }
    ASSERT_GE(enemyHit, 0) << "the enemy castle was never struck";
    ASSERT_GE(playerHit, 0) << "the player castle was never struck";
    EXPECT_LE(std::abs(enemyHit - playerHit), 2)
        << "first blow on the enemy castle after " << enemyHit / 60.0 << " s, on the player's after "
        << playerHit / 60.0 << " s";
    EXPECT_LT(behindWall, -1.0f) << "an attacker went round to the back of the wall";
}

INSTANTIATE_TEST_SUITE_P(
    Placements, MirroredApproach,
    ::testing::Values(Approach{"Swordsman", 0}, Approach{"Swordsman", -6.1f},
                      Approach{"Swordsman", 12.3f}, Approach{"Swordsman", 19},
                      Approach{"Swordsman", -24}, Approach{"Raider", 0}, Approach{"Raider", 6.1f},
                      Approach{"Brute", -12.3f}, Approach{"Knight", 3}, Approach{"Archer", 0},
                      Approach{"Archer", 19}, Approach{"Wizard", 0}, Approach{"Wizard", -19},
                      Approach{"Enemy archer", -19}),
    [](const auto& p) {
        std::string s = std::string(p.param.type) + "_z" +
                        std::to_string(static_cast<int>(std::lround(p.param.z * 10)));
        for (char& c : s)
            if (c == ' ' || c == '-') c = '_';
        return s;
    });

}  // namespace
}  // namespace kelm::test

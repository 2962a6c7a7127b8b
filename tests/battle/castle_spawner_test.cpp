// Castle segments breaking, the wave table and the wave spawner.
#include <gtest/gtest.h>

#include <set>

#include "battle/enemy_spawner.h"
#include "battle_fixture.h"

namespace kelm::test {
namespace {

// Checks what a fallen castle segment leaves behind, how a stored level selects a row of the wave
// table, and when and where the spawner turns that row into enemies. Rubble and enemies are copied
// from detached prototypes, and the tests count the copies found in the world. The spawner tests
// store the level and create the spawn points before the first step, because that step loads the
// row and starts the sequence. Frames of 0.25 s are exact in binary, so the wave times add up
// without rounding.
class CastleTest : public BattleTest {
protected:
    SceneObject* rubble = nullptr;
    Castle* withRubble(const std::string& name, Vec3 euler, float lives) {
        // One prototype serves every segment of a test, so repeated calls add segments but no
        // second prototype.
        if (!rubble) rubble = w.createDetached("Rubble");
        Castle* c = segment("Enemy Castle", {3, 1, 4}, lives, name);
        c->owner()->setEulerAngles(euler);
        c->fracture = Template{rubble, "Rubble"};
        return c;
    }
    // Searches by name and skips prototypes, because the prototype is called "Rubble" too and
    // would be counted with its copies.
    std::vector<SceneObject*> rubbles() {
        std::vector<SceneObject*> out;
        for (auto* o : w.objects())
            if (o && !o->isPrototype() && o->name() == "Rubble") out.push_back(o);
        return out;
    }
};

// The wall is pitched by 10 and turned by 30; the rubble keeps the 30 and drops the 10. Lives of
// exactly 0 already count as fallen, and one step both removes the wall and places the rubble.
TEST_F(CastleTest, FallenWallLeavesRubbleTurnedOnlyByItsYaw) {
    withRubble("Wall", {10, 30, 0}, 0);
    step();
    auto r = rubbles();
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0]->position(), Vec3(3, 1, 4));
    Vec3 e = r[0]->eulerAngles();
    EXPECT_NEAR(e.x, 0, 1e-3);
    EXPECT_NEAR(e.y, 30, 1e-3);
    EXPECT_NEAR(e.z, 0, 1e-3);
    EXPECT_TRUE(w.findWithTag("Enemy Castle").empty());
}

// These two names make the rubble ignore even the yaw of 45 that a segment named "Wall" would pass
// on.
TEST_F(CastleTest, GateAndSegmentOneLeaveUprightRubble) {
    for (const char* name : {"Castle gate", "1"}) {
        withRubble(name, {0, 45, 0}, -3);
        step();
    }
    auto r = rubbles();
    ASSERT_EQ(r.size(), 2u);
    for (auto* o : r) EXPECT_EQ(o->rotation(), Quat::identity());
}

TEST_F(CastleTest, SegmentWithoutRubbleJustGoesAndCountsNothingMeanwhile) {
    Castle* c = segment("Player Castle", {0, 0, 0}, 5);
    Castle* other = segment("Player Castle", {9, 0, 0}, 40);
    step();
    c->lives = -3;
    SceneObject* holder = w.createObject("tally");
    auto* tally = holder->addComponent<Manager>();
    // Called before the next step, while the fallen segment still exists with its tag. Its -3 must
    // not be added: the strength is 40, not 37.
    tally->GetCastleStrength();
    EXPECT_FLOAT_EQ(tally->playerCastleStrength, 40);
    step();
    EXPECT_EQ(w.findWithTag("Player Castle").size(), 1u);
    EXPECT_EQ(w.findWithTag("Player Castle")[0], other->owner());
    EXPECT_TRUE(rubbles().empty());
}

// ---------------------------------------------------------------- the wave table

TEST(EnemySpawnDataTest, HoldsTheThirtyThreeRowsInOrder) {
    EnemySpawnData d;
    ASSERT_EQ(d.enemySpawnList.size(), 33u);
    for (size_t i = 0; i < d.enemySpawnList.size(); ++i)
        EXPECT_EQ(d.enemySpawnList[i].LevelNumber, int(i) + 1);
    // In the row of level 17 below, 10 is the start count, the 2 is the start wait and the 5 is
    // the extra count per wave; the spawner test for that level reads the same values back.
    EXPECT_EQ(d.enemySpawnList[0], (EnemySpawnProperties{1, 1, 10, 10, 5, 0, true}));
    EXPECT_EQ(d.enemySpawnList[10], (EnemySpawnProperties{11, 10, 6, 6, 2, 1, true}));
    EXPECT_EQ(d.enemySpawnList[16], (EnemySpawnProperties{17, 10, 6, 6, 2, 5, true}));
    EXPECT_EQ(d.enemySpawnList[23], (EnemySpawnProperties{24, 11, 4, 5, 2, 7, true}));
    EXPECT_EQ(d.enemySpawnList[32], (EnemySpawnProperties{33, 13, 2, 2, 2, 10, true}));
    // Spot checks of every column across the table.
    int sumStart = 0, sumExtra = 0, sumWave = 0, sumStartWait = 0;
    float sumSpawn = 0;
    for (auto& r : d.enemySpawnList) {
        sumStart += r.StartEnemyCount;
        sumExtra += r.ExtraEnemiesPerWave;
        sumWave += r.WaveWait;
        sumStartWait += r.StartWait;
        sumSpawn += r.SpawnWait;
        EXPECT_TRUE(r.RandomSpawnPositions);
    }
    // The sums cover the rows that are not compared one by one: a single changed cell shifts the
    // total of its column.
    EXPECT_EQ(sumStart, 304);
    EXPECT_EQ(sumExtra, 136);
    EXPECT_EQ(sumWave, 194);
    EXPECT_EQ(sumStartWait, 72);
    EXPECT_FLOAT_EQ(sumSpawn, 184);
}

// expectStart is the start count of the row, not its level: level 17 expects 10.
struct LevelCase {
    const char* stored;  // nullptr: absent
    int expectStart;     // -1: no row
};

class LevelRow : public BattleTest, public ::testing::WithParamInterface<LevelCase> {};

TEST_P(LevelRow, PicksTheRowOfTheStoredLevel) {
    // A null pointer leaves the key unwritten, while "" writes an empty string; both have to lead
    // to level 1.
    if (GetParam().stored) PrefsStore::current().setString("KelmCurrentLevel", GetParam().stored);
    auto row = EnemySpawnData().GetLevelProperties();
    if (GetParam().expectStart < 0) {
        EXPECT_FALSE(row.has_value());
    } else {
        ASSERT_TRUE(row.has_value());
        EXPECT_EQ(row->StartEnemyCount, GetParam().expectStart);
    }
}

// The whole string must be a number within the table, so "5x" and " 5" give no row instead of
// level 5. The edges are 33, the last row, and 34 and 0, just outside.
INSTANTIATE_TEST_SUITE_P(Spawner, LevelRow,
                         ::testing::Values(LevelCase{nullptr, 1}, LevelCase{"", 1},
                                           LevelCase{"1", 1}, LevelCase{"17", 10},
                                           LevelCase{"33", 13}, LevelCase{"34", -1},
                                           LevelCase{"0", -1}, LevelCase{"-2", -1},
                                           LevelCase{"abc", -1}, LevelCase{"5x", -1},
                                           LevelCase{" 5", -1}));

// ---------------------------------------------------------------- the spawner

class SpawnerTest : public BattleTest {
protected:
    EnemySpawner* spawner = nullptr;
    std::vector<SceneObject*> points;
    SceneObject* tmpl[3] = {};

    // Point i stands at x = 100 + 10 * i, which lets pointsUsed work back from a position to an
    // index. The yaw of 90 shows whether a spawned unit takes over the turn of its point.
    void build(int spawnPoints, const char* level) {
        if (level) PrefsStore::current().setString("KelmCurrentLevel", level);
        for (int i = 0; i < spawnPoints; ++i) {
            SceneObject* p = w.createObject("spawn " + std::to_string(i));
            p->setTag("Enemy spawn position");
            p->setPosition({100.0f + 10 * i, 0, 0});
            p->setEulerAngles({0, 90, 0});
            points.push_back(p);
        }
        const char* names[3] = {"Brute", "Raider", "Slinger"};
        for (int i = 0; i < 3; ++i) {
            // The prototypes carry the "Spawned" tag so that their copies do; findWithTag leaves
            // the detached prototypes themselves out, as the count of 0 before the first wave
            // shows.
            tmpl[i] = w.createDetached(names[i]);
            tmpl[i]->setTag("Spawned");
        }
        SceneObject* o = w.createObject("Enemy spawner");
        spawner = o->addComponent<EnemySpawner>();
        spawner->enemy = Template{tmpl[0], "Brute"};
        spawner->enemy2 = Template{tmpl[1], "Raider"};
        spawner->enemy3 = Template{tmpl[2], "Slinger"};
    }
    std::vector<SceneObject*> spawned() { return w.findWithTag("Spawned"); }
    // Spawn point index of each group of six, in creation order.
    std::vector<int> pointsUsed() {
        std::vector<int> out;
        auto s = spawned();
        // A last group of fewer than six is ignored, and an empty list gives no groups. Adding 0.5
        // before the cast rounds to the nearest index: x = 120 gives 2.5, hence point 2.
        for (size_t i = 0; i + 5 < s.size(); i += 6)
            out.push_back(int((s[i]->position().x - 100) / 10 + 0.5f));
        return out;
    }
};

// Level 1 has one step per wave, and a step makes six units. The start wait of 5 s gives the first
// wave at 5.25 s; a spawn wait of 10 s and a wave wait of 10 s then repeat it every 20 s.
TEST_F(SpawnerTest, LevelOneSendsSixEveryTwentySecondsFromPointZero) {
    build(3, nullptr);
    step(0.25f, 20);  // 5 s: the sequence began at 0.25 s, in the first frame
    EXPECT_EQ(spawned().size(), 0u);
    step(0.25f);  // 5.25 s
    ASSERT_EQ(spawned().size(), 6u);
    auto s = spawned();
    const char* order[6] = {"Brute", "Raider", "Slinger", "Brute", "Raider", "Slinger"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(s[size_t(i)]->name(), order[i]);
        EXPECT_EQ(s[size_t(i)]->position(), Vec3(100, 0, 0));
        EXPECT_EQ(s[size_t(i)]->parent(), spawner->enemyParent.get());
        EXPECT_NEAR(s[size_t(i)]->eulerAngles().y, 90, 1e-3);
    }
    EXPECT_EQ(spawner->enemyParent->name(), "Enemies");
    step(0.25f, 79);  // 25 s
    EXPECT_EQ(spawned().size(), 6u);
    step(0.25f);  // 25.25 s
    EXPECT_EQ(spawned().size(), 12u);
    step(0.25f, 80);  // 45.25 s
    EXPECT_EQ(spawned().size(), 18u);
    // Counts units, not steps: three waves of six.
    EXPECT_EQ(EnemySpawner::spawnedCount, 18);
}

TEST_F(SpawnerTest, Level17GrowsByFiveStepsPerWave) {
    build(1, "17");
    step(0.25f);
    // The first frame has copied the level's row into the spawner's own fields.
    EXPECT_EQ(spawner->startEnemyCount, 10);
    EXPECT_FLOAT_EQ(spawner->spawnWait, 6);
    EXPECT_EQ(spawner->waveWait, 6);
    EXPECT_EQ(spawner->startWait, 2);
    EXPECT_EQ(spawner->extraEnemiesPerWave, 5);
    // Wave 1: steps at 2, 8, ... 56 s; the wave ends at 62 s and waits 6 s: wave 2 starts at 68 s.
    step(0.25f, int(67.9 / 0.25));
    // The cast gives 271 frames, 67.75 s after the sequence began. Ten steps of six units are out,
    // and the count has already grown from 10 to 15 during the wait between waves.
    EXPECT_EQ(spawned().size(), 60u);
    EXPECT_EQ(spawner->startEnemyCount, 15);
    step(0.25f, 2);
    EXPECT_EQ(spawned().size(), 66u);
}

TEST_F(SpawnerTest, TurnModeMovesToTheNextPointAfterEachWave) {
    build(4, "1");
    step(0.25f);
    // Has to follow the first step, which would overwrite the flag with the value from the row.
    spawner->randomSpawnPositions = false;  // the level row said random; try turn mode
    step(0.25f, 5 * 80);                    // five waves, 20 s apart, from 5 s
    EXPECT_EQ(pointsUsed(), (std::vector<int>{0, 1, 2, 3, 0}));
}

TEST_F(SpawnerTest, RandomModeCanDrawAnyPointAndOnePointServesBothModes) {
    build(4, "10");  // 10 steps a wave, random points
    // Ten or more draws among four points, repeatable through the fixed seed in SetUp, are
    // expected to reach all of them.
    step(0.25f, int(200 / 0.25));
    auto used = pointsUsed();
    ASSERT_GE(used.size(), 10u);
    EXPECT_EQ(used[0], 0);  // the first step always uses point 0
    std::set<int> distinct(used.begin(), used.end());
    EXPECT_EQ(distinct.size(), 4u);
}

TEST_F(SpawnerTest, OneSpawnPointIsUsedEveryTime) {
    build(1, "10");
    step(0.25f, int(70 / 0.25));
    for (int p : pointsUsed()) EXPECT_EQ(p, 0);
    EXPECT_GE(pointsUsed().size(), 10u);
}

TEST_F(SpawnerTest, LevelWithoutARowSendsNoEnemies) {
    build(2, "34");
    // 25 s, well past the 5.25 s at which level 1 sends its first units.
    step(0.25f, 100);
    EXPECT_TRUE(spawned().empty());
}

TEST_F(SpawnerTest, WithoutSpawnPointsTheWavesEnd) {
    build(0, "1");
    // Level 1 would have sent a group by 25 s, so an empty world means that the sequence stopped
    // and not that it is still waiting.
    step(0.25f, 100);
    EXPECT_TRUE(spawned().empty());
}

TEST_F(SpawnerTest, EmptyTemplateEndsTheWavesAtThatStep) {
    build(1, "1");
    spawner->enemy3 = {};
    // 50 s would hold three waves of level 1, so a count that stays at 2 shows that no later wave
    // ran.
    step(0.25f, 200);
    // Brute and Raider of the first step were made; the step stopped at the missing template.
    EXPECT_EQ(spawned().size(), 2u);
}

}  // namespace
}  // namespace kelm::test

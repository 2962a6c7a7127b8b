// The battle controller: mission goals, defeat, result panels, the unlock rule and the HUD.
#include <gtest/gtest.h>

#include "battle_fixture.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"

namespace kelm::test {
namespace {

// Runs the battle controller through missions and checks when it declares victory or defeat, what
// it opens and stores, and what the HUD shows. The build method creates panels and castles before
// the Manager so that they can be looked up, and sets the mission before the first step. That step
// is start-up: it clears the shared flags and the kill counter, so tests change kills or castle
// lives after it. Flags and kills are static, while the clock and castle strengths belong to the
// component.
class ManagerTest : public BattleTest {
protected:
    Manager* mgr = nullptr;
    SceneObject* gameOverPanel = nullptr;
    SceneObject* victoryPanel = nullptr;
    int videoAds = 0, interstitials = 0, bannerHides = 0;

    // A manager with both result panels, one segment per castle and counting advert hooks.
    Manager* build(bool destroyCastle, int kill, int seconds, bool playerCastle = true,
                   bool enemyCastle = true) {
        // The hooks capture this fixture, so they are valid only during its test; the next SetUp
        // resets them.
        BattleHooks::showVideoAd = [this] { ++videoAds; };
        BattleHooks::showInterstitial = [this] { ++interstitials; };
        BattleHooks::bannerHide = [this] { ++bannerHides; };
        gameOverPanel = w.createObject("Game over panel");
        victoryPanel = w.createObject("Victory panel");
        // The starting strengths of 300 and 200 are the base for the tally and bar values checked
        // further down.
        if (playerCastle) segment("Player Castle", {-50, 0, 0}, 300);
        if (enemyCastle) segment("Enemy Castle", {50, 0, 0}, 200);
        SceneObject* o = w.createObject("Manager");
        mgr = o->addComponent<Manager>();
        mgr->destroyCastle = destroyCastle;
        mgr->killEnemies = kill;
        mgr->timeSeconds = seconds;
        return mgr;
    }
};

// A kill or seconds goal of 0 is not set. When both are set, both must be met, but the castle goal
// is an alternative: with destroyCastle on, reaching the kill goal wins even while the castle
// stands.
struct GoalCase {
    const char* name;
    bool destroyCastle;
    int kill, seconds;
    bool enemyCastleFalls;
    int kills;
    // With a goal of 60 s, 238 puts the clock at exactly 60, which is not enough; 239 puts it at
    // 60.25 and wins.
    int quarterSeconds;  // battle time in steps of 0.25 s before the check frame
    bool won;
};

class Goals : public ManagerTest, public ::testing::WithParamInterface<GoalCase> {};

TEST_P(Goals, VictoryFollowsTheMission) {
    const GoalCase& g = GetParam();
    build(g.destroyCastle, g.kill, g.seconds);
    step(0.25f);                    // start-up: clears the kill counter
    step(0.25f, g.quarterSeconds);  // time grows by 0.25 per frame
    EXPECT_FALSE(Manager::victory) << "won before the check";
    // Written after start-up, which would have set it back to zero.
    Manager::enemiesKilled = g.kills;
    if (g.enemyCastleFalls)
        for (auto* s : w.findWithTag("Enemy Castle")) s->getComponent<Castle>()->lives = 0;
    step(0.25f);
    EXPECT_EQ(Manager::victory, g.won);
    // Victory freezes the battle by setting the time scale to 0; without a win it must keep
    // running.
    EXPECT_EQ(Time::timeScale() == 0, g.won);
    EXPECT_FALSE(Manager::gameOver);
}

// The start-up frame, `quarterSeconds` frames of 0.25 s, then the check frame: the controller's
// time then reads (quarterSeconds + 2) / 4 s.
INSTANTIATE_TEST_SUITE_P(
    Manager, Goals,
    ::testing::Values(GoalCase{"castle_falls", true, 0, 0, true, 0, 0, true},
                      GoalCase{"castle_stands", true, 0, 0, false, 0, 8, false},
                      GoalCase{"castle_goal_and_kill_goal_met_while_castle_stands", true, 5, 0,
                               false, 5, 0, true},
                      GoalCase{"kills_reached", false, 10, 0, false, 10, 0, true},
                      GoalCase{"kills_passed_by_several", false, 10, 0, false, 12, 0, true},
                      GoalCase{"kills_short", false, 10, 0, false, 9, 0, false},
                      GoalCase{"kills_before_time_do_not_win", false, 10, 60, false, 10, 118,
                               false},
                      GoalCase{"kills_and_time", false, 10, 60, false, 10, 239, true},
                      GoalCase{"time_but_not_kills", false, 10, 60, false, 9, 239, false},
                      GoalCase{"time_exactly_not_enough", false, 0, 60, false, 0, 238, false},
                      GoalCase{"time_passed", false, 0, 60, false, 0, 239, true},
                      GoalCase{"no_goal_never_wins", false, 0, 0, true, 100, 400, false}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(ManagerTest, SeveralDeathsInOneFramePassTheKillGoal) {
    // The goal of 10 is jumped over, from 0 to 12, so the controller has to compare with "at
    // least" and not with "equal".
    build(false, 10, 0);
    step();
    // Created after the start-up frame; deaths in that frame could be wiped along with the
    // counter.
    for (int i = 0; i < 12; ++i)
        unit("Enemy", {float(i), 0, 5}, 0);  // lives 0: each dies in its frame step
    step();
    // The controller may have stepped before the units died; by the next frame it has seen 12.
    step();
    EXPECT_EQ(Manager::enemiesKilled, 12);
    EXPECT_TRUE(Manager::victory);
    EXPECT_TRUE(victoryPanel->activeSelf());
}

TEST_F(ManagerTest, NoPlayerCastleLosesAtOnceAndOpensTheDefeatPanelOnce) {
    build(false, 10, 0, /*playerCastle=*/false);
    step();
    EXPECT_TRUE(Manager::gameOver);
    EXPECT_EQ(Time::timeScale(), 0);
    EXPECT_TRUE(gameOverPanel->activeSelf());
    EXPECT_FALSE(victoryPanel->activeSelf());
    // World steps go on although the time scale is 0, so these frames would show a panel or advert
    // being triggered again.
    step(0.1f, 5);
    EXPECT_EQ(videoAds, 1);
    EXPECT_EQ(interstitials, 0);
    EXPECT_EQ(bannerHides, 1);
}

TEST_F(ManagerTest, DestroyGoalWithoutEnemyCastleWinsInTheFirstFrame) {
    // Without a segment the enemy strength is 0 from the start, which already meets the goal.
    build(true, 0, 0, true, /*enemyCastle=*/false);
    step();
    EXPECT_TRUE(Manager::victory);
    // No level was stored, and a win then opens level 2.
    EXPECT_EQ(PrefsStore::current().getString("KelmUnlockedLevel"), "2");
    EXPECT_EQ(interstitials, 1);
}

TEST_F(ManagerTest, BothCastlesFallingInOneFrameOpenBothPanels) {
    build(true, 0, 0);
    step();
    // Zero and negative lives both count as fallen; the two castles use one of each.
    for (auto* s : w.findWithTag("Enemy Castle")) s->getComponent<Castle>()->lives = -5;
    for (auto* s : w.findWithTag("Player Castle")) s->getComponent<Castle>()->lives = 0;
    step();
    // Neither result blocks the other: each flag opens its own panel and calls its own advert hook
    // once, and the victory still unlocks a level.
    EXPECT_TRUE(Manager::gameOver);
    EXPECT_TRUE(Manager::victory);
    EXPECT_TRUE(gameOverPanel->activeSelf());
    EXPECT_TRUE(victoryPanel->activeSelf());
    EXPECT_EQ(videoAds, 1);
    EXPECT_EQ(interstitials, 1);
    EXPECT_EQ(PrefsStore::current().getString("KelmUnlockedLevel"), "2");
}

TEST_F(ManagerTest, SurrenderAfterVictoryOpensTheDefeatPanelInTheNextFrame) {
    build(true, 0, 0, true, false);
    step();
    ASSERT_TRUE(Manager::victory);
    // Sets the flag and nothing else; the panel waits for the controller's next frame, which runs
    // although the victory has frozen time.
    mgr->surrender();
    EXPECT_TRUE(Manager::gameOver);
    EXPECT_FALSE(gameOverPanel->activeSelf());
    step();
    EXPECT_TRUE(gameOverPanel->activeSelf());
}

TEST_F(ManagerTest, StartUpClearsTheSharedStateOfTheLastBattle) {
    // Leftovers of a finished battle, written before the controller exists, so its start-up has to
    // clear them, including the frozen time scale.
    Manager::enemiesKilled = 30;
    Manager::victory = Manager::gameOver = true;
    Time::setTimeScale(0);
    build(false, 10, 0);
    step();
    EXPECT_EQ(Manager::enemiesKilled, 0);
    EXPECT_FALSE(Manager::victory);
    EXPECT_FALSE(Manager::gameOver);
    EXPECT_EQ(Time::timeScale(), 1);
}

TEST_F(ManagerTest, TallyCountsOnlyLivingSegmentsAndTimeStandsStillWhenFrozen) {
    build(false, 0, 100);
    segment("Enemy Castle", {60, 0, 0}, -3);
    segment("Enemy Castle", {70, 0, 0}, 0.5f);
    step(0.25f);
    // 200 + 0.5; the segment with -3 is left out and does not lower the sum to 197.5.
    EXPECT_FLOAT_EQ(mgr->enemyCastleStrength, 200.5f);
    EXPECT_FLOAT_EQ(mgr->enemyCastleStrengthStart, 200.5f);
    EXPECT_FLOAT_EQ(mgr->time, 0.25f);
    Time::setTimeScale(0);
    // The frames still run, but each adds 0 to the clock at a time scale of 0.
    step(0.25f, 4);
    EXPECT_FLOAT_EQ(mgr->time, 0.25f);
}

TEST_F(ManagerTest, StrengthTextsTruncateAndBarsFillWithoutDividingByZero) {
    build(false, 0, 100, true, /*enemyCastle=*/false);
    SceneObject* pt = w.createObject("Player castle strength text");
    auto* ptext = pt->addComponent<Text>();
    SceneObject* pb = w.createObject("Player castle strength bar");
    auto* pbar = pb->addComponent<Image>();
    SceneObject* eb = w.createObject("Enemy castle strength bar");
    auto* ebar = eb->addComponent<Image>();
    mgr->awake();  // look the HUD up again now that it exists
    step();
    // Follows the first step, which has recorded 300 as the starting strength that the bar divides
    // by.
    for (auto* s : w.findWithTag("Player Castle")) s->getComponent<Castle>()->lives = 149.9f;
    step();
    // Cut off, not rounded: 149.9 shows as 149, while the bar uses the full value and stands just
    // below one half.
    EXPECT_EQ(ptext->text, "149");
    EXPECT_NEAR(pbar->fillAmount, 149.9f / 300, 1e-6);
    EXPECT_EQ(ebar->fillAmount, 0.0f);  // no enemy castle at the start: an empty bar, not NaN
    EXPECT_EQ(Manager::strengthFill(5, 0), 0.0f);
}

// Levels are given as the stored strings; an empty string means that the key is not written at
// all.
struct UnlockCase {
    const char* unlocked;
    const char* current;
    const char* after;
};

class Unlock : public BattleTest, public ::testing::WithParamInterface<UnlockCase> {};

// The unlocked level rises by one when the current level is at least as high: 5 with 5 gives 6,
// and so does 5 with 7, while 5 with 3 stays. The rule is static and works on the stored strings,
// so no world step or Manager object is needed.
TEST_P(Unlock, RaisesTheUnlockedLevelOnlyFromTheFrontier) {
    auto& prefs = PrefsStore::current();
    // Tests the first character, so an empty string skips the write and leaves the key absent.
    if (*GetParam().unlocked) prefs.setString("KelmUnlockedLevel", GetParam().unlocked);
    if (*GetParam().current) prefs.setString("KelmCurrentLevel", GetParam().current);
    Manager::applyUnlockRule();
    EXPECT_EQ(prefs.getString("KelmUnlockedLevel"), GetParam().after);
}

// An unwritten unlocked level opens level 2 whatever the current level is. An unreadable one is
// replaced only when the current level is usable: "abc" with "1" becomes "2", but "abc" with no
// current level stays as it is.
INSTANTIATE_TEST_SUITE_P(
    Manager, Unlock,
    ::testing::Values(UnlockCase{"5", "5", "6"},  // winning the newest level opens the next
                      UnlockCase{"5", "3", "5"},  // replaying an old level changes nothing
                      UnlockCase{"5", "7",
                                 "6"},  // a current level past the frontier still raises by one
                      UnlockCase{"", "4", "2"},  // never written: the second level opens
                      UnlockCase{"", "", "2"},
                      UnlockCase{"5", "", "5"},     // no current level: unchanged
                      UnlockCase{"5", "x", "5"},  // not a number: unchanged
                      // A stored highest level that is not one counts as 1 (level 1 is open),
                      // so winning level 1 opens level 2 instead of nothing or a level below 1.
                      UnlockCase{"abc", "1", "2"}, UnlockCase{"5.7", "1", "2"},
                      UnlockCase{"0", "1", "2"}, UnlockCase{"-3", "1", "2"},
                      UnlockCase{"-3", "3", "2"}, UnlockCase{"abc", "", "abc"}));

TEST_F(ManagerTest, GoalSentences) {
    // A goal of 0 adds no sentence.
    EXPECT_EQ(Manager::goalSentence(false, 10, 0), "Kill 10 enemies.");
    EXPECT_EQ(Manager::goalSentence(false, 0, 90), "Battle at least 90 seconds.");
    // Two goals become a list with dashes and a line break; a single goal stands without a dash.
    EXPECT_EQ(Manager::goalSentence(false, 10, 90),
              "- Kill 10 enemies. \n- Battle at least 90 seconds.");
    // The castle goal silences the other sentences here, and panelText supplies its own text for
    // it.
    EXPECT_EQ(Manager::goalSentence(true, 10, 90), "");
    EXPECT_EQ(Manager::panelText(true, 0, 0), "Destroy the enemy castle.");
    EXPECT_EQ(Manager::panelText(false, 10, 0), "Kill 10 enemies.");
}

TEST_F(ManagerTest, MinimapFollowsItsToggleAndHidesBehindMenus) {
    build(false, 0, 100);
    SceneObject* minimap = w.createObject("Minimap");
    SceneObject* settings = w.createObject("Settings menu");
    settings->setActive(false);
    BattleHooks::settingsMenu = [settings] { return settings; };
    mgr->Minimap = minimap;
    step();
    EXPECT_FALSE(minimap->activeSelf());
    // Changes the wish to see the map; the object follows in the next frame, once the menus have
    // been checked.
    mgr->showHideMinimap();
    step();
    EXPECT_TRUE(minimap->activeSelf());
    // A menu hides the map without clearing the toggle, so the map returns at the end with no
    // second call to showHideMinimap.
    settings->setActive(true);
    step();
    EXPECT_FALSE(minimap->activeSelf());
    settings->setActive(false);
    SceneObject* startMenu = w.createObject("Start menu");
    Manager::StartMenu = startMenu;
    step();
    EXPECT_FALSE(minimap->activeSelf());
    w.destroyImmediate(startMenu);  // a start menu that is gone counts as not shown
    step();
    EXPECT_TRUE(minimap->activeSelf());
}

TEST_F(ManagerTest, ShowHideUnitsFlipsThePanelAndItsSign) {
    // Panel, button and label exist before build adds the Manager, so its lookups can find them.
    SceneObject* panel = w.createObject("Character panel");
    SceneObject* button = w.createObject("Show/hide units");
    SceneObject* label = w.createObject("Text", button);
    auto* t = label->addComponent<Text>();
    build(false, 0, 0);
    step();
    mgr->showHideUnits();
    // Takes effect in the call itself, with no step in between; the sign shows what the next press
    // will do, "+" to open and "-" to close.
    EXPECT_FALSE(panel->activeSelf());
    EXPECT_EQ(t->text, "+");
    mgr->showHideUnits();
    EXPECT_TRUE(panel->activeSelf());
    EXPECT_EQ(t->text, "-");
}

}  // namespace
}  // namespace kelm::test

// Whole single-player battles in the game binary, headless: the autoplay player wins the first
// level and spends its gems, every level survives five minutes of play, and a seed replays
// exactly.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct BattleRun {
    int status = -1;
    std::string err;
    json summary;
    std::string raw;  // the summary file as written
};

// One battle; with `keep` the data folder (the save) stays for the next battle of the same tag.
BattleRun battle(int level, int seconds, int seed, const std::string& tag,
                 const std::string& extra = "", bool keep = false) {
    fs::path dir =
        fs::temp_directory_path() / ("kelm-battle-" + std::to_string(::getpid()) + "-" + tag);
    if (!keep) fs::remove_all(dir);  // a kept folder is reused by the next battle of its tag
    fs::create_directories(dir);
    fs::path summary = dir / "summary.json", err = dir / "stderr.txt";
    std::string cmd = std::string(KELM_BIN) + " --headless --scene GameScene --level " +
                      std::to_string(level) + " --autoplay --seconds " + std::to_string(seconds) +
                      " --seed " + std::to_string(seed) + " --data-dir " + (dir / "data").string() +
                      " --summary-json " + summary.string() + " " + extra + " 2>" + err.string() +
                      " >/dev/null";
    BattleRun r;
    int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream e(err);
    r.err.assign(std::istreambuf_iterator<char>(e), {});
    std::ifstream s(summary);
    r.raw.assign(std::istreambuf_iterator<char>(s), {});
    r.summary = json::parse(r.raw, nullptr, false);
    fs::remove(summary);
    if (!keep) fs::remove_all(dir);
    return r;
}

// The first level's kill goal, as the shipped level table sets it.
int firstLevelKillGoal() {
    std::ifstream in(std::string(KELM_CONTENT_DIR) + "/data/levels.json");
    json doc = json::parse(in, nullptr, false);
    if (doc.is_object() && doc["levels"].is_array())
        for (const json& row : doc["levels"])
            if (row.value("level", 0) == 1) return row.value("killEnemies", 0);
    return -1;
}

TEST(BattleE2E, AutoplayWinsTheFirstLevel) {
    const int goal = firstLevelKillGoal();
    ASSERT_GT(goal, 0) << "level 1 of data/levels.json has no kill goal";
    BattleRun r = battle(1, 240, 1, "win");
    ASSERT_EQ(r.status, 0) << r.err;
    const json& s = r.summary;
    ASSERT_TRUE(s.is_object()) << r.err;
    EXPECT_EQ(s["level"], 1);
    EXPECT_TRUE(s["victory"].get<bool>()) << s.dump(2);
    EXPECT_FALSE(s["gameOver"].get<bool>());
    EXPECT_GE(s["enemiesKilled"].get<int>(), goal);
    EXPECT_GT(s["unitsDeployed"].get<int>(), 0);
    EXPECT_EQ(s["unlockedLevel"], "2");
    EXPECT_EQ(s["timeScale"], 0.0);  // the result froze the battle
}

// The gems of a won battle buy the next unit type in the shop before the following battle, and
// the player's deployed units that fall are counted.
TEST(BattleE2E, AutoplaySpendsItsGemsInTheShop) {
    BattleRun first = battle(1, 240, 3, "shop", "", true);
    ASSERT_EQ(first.status, 0) << first.err;
    ASSERT_TRUE(first.summary.is_object()) << first.raw;
    ASSERT_TRUE(first.summary["victory"].get<bool>()) << first.summary.dump(2);
    ASSERT_EQ(first.summary["store"]["gems"], 25) << "the victory award";
    EXPECT_FALSE(first.summary["store"].contains("unit1"));
    BattleRun second = battle(2, 60, 3, "shop", "", true);
    fs::remove_all(fs::temp_directory_path() /
                   ("kelm-battle-" + std::to_string(::getpid()) + "-shop"));
    ASSERT_EQ(second.status, 0) << second.err;
    ASSERT_TRUE(second.summary.is_object()) << second.raw;
    const json& store = second.summary["store"];
    EXPECT_EQ(store["unit1"], 1) << store.dump();  // the cheapest type, 15 gems
    EXPECT_FALSE(store.contains("unit2") && store["unit2"] == 1);  // 25 more: not affordable
    EXPECT_GE(second.summary["unitsLost"].get<int>(), 0);
    EXPECT_LE(second.summary["unitsLost"].get<int>(), second.summary["unitsDeployed"].get<int>());
}

// On a touch screen the keys do nothing: the autoplay player pans with the on-screen arrows,
// holding two of them at once where it must go across and along.
TEST(BattleE2E, TouchAutoplayPansWithTheOnScreenArrows) {
    fs::path trace = fs::temp_directory_path() /
                     ("kelm-battle-" + std::to_string(::getpid()) + "-touch-trace.jsonl");
    std::string watches;
    for (const char* f : {"moveLeft", "moveRight", "moveUp", "moveDown"})
        watches += std::string(" --watch Mobile.") + f;
    BattleRun r = battle(1, 40, 5, "touch",
                         "--touch" + watches + " --trace " + trace.string() + " --trace-every 5");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_TRUE(r.summary.is_object()) << r.raw;
    EXPECT_GT(r.summary["unitsDeployed"].get<int>(), 0);
    std::ifstream in(trace);
    int held = 0, two = 0;
    for (std::string line; std::getline(in, line);) {
        json row = json::parse(line, nullptr, false);
        if (!row.is_object() || !row.contains("watch")) continue;
        int n = 0;
        for (auto& [k, v] : row["watch"].items()) n += v.is_boolean() && v.get<bool>();
        held += n > 0;
        two += n > 1;
    }
    fs::remove(trace);
    EXPECT_GT(held, 0) << "no arrow was ever held";
    EXPECT_GT(two, 0) << "never two arrows at once";
}

class EveryLevel : public ::testing::TestWithParam<int> {};

TEST_P(EveryLevel, RunsFiveMinutesWithoutError) {
    const int level = GetParam();
    BattleRun r = battle(level, 300, 10 + level, "level" + std::to_string(level));
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("error:"), std::string::npos) << r.err;
    const json& s = r.summary;
    ASSERT_TRUE(s.is_object());
    EXPECT_TRUE(s["contentErrors"].empty());
    EXPECT_EQ(s["level"], level);
    EXPECT_GT(s["enemiesSpawned"].get<int>(), 0);
    EXPECT_GT(s["unitsDeployed"].get<int>(), 0);
    EXPECT_GT(s["battleTime"].get<double>(), 0);
    EXPECT_LE(s["battleTime"].get<double>(), 300.01);
    EXPECT_EQ(s["playerCastleStart"].get<double>(), s["enemyCastleStart"].get<double>());
    // A battle that ended froze at its result; one that did not is still running.
    bool ended = s["victory"].get<bool>() || s["gameOver"].get<bool>();
    EXPECT_EQ(ended, s["timeScale"].get<double>() == 0.0) << s.dump(2);
    if (s["gameOver"].get<bool>()) {
        EXPECT_EQ(s["playerCastle"].get<double>(), 0.0);
    }
}

INSTANTIATE_TEST_SUITE_P(Levels, EveryLevel, ::testing::Range(1, 18),
                         [](const auto& p) { return "level" + std::to_string(p.param); });

TEST(BattleE2E, SameSeedSameBattle) {
    BattleRun a = battle(4, 120, 42, "seed-a");
    BattleRun b = battle(4, 120, 42, "seed-b");
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_EQ(a.summary.dump(), b.summary.dump());
    BattleRun c = battle(4, 120, 43, "seed-c");
    ASSERT_EQ(c.status, 0) << c.err;
    // A different seed plays a different battle (spawn points and deployment spots are drawn).
    EXPECT_NE(a.summary.dump(), c.summary.dump());
}

// A headless run paints nothing; painting must not change the battle. The summary file is
// compared as written, byte for byte.
TEST(BattleE2E, PaintingTheUiChangesNothing) {
    BattleRun quiet = battle(17, 90, 1, "paint-off");
    BattleRun painted = battle(17, 90, 1, "paint-on", "--paint-ui");
    ASSERT_EQ(quiet.status, 0) << quiet.err;
    ASSERT_EQ(painted.status, 0) << painted.err;
    EXPECT_EQ(quiet.raw, painted.raw);
    EXPECT_GT(quiet.summary["enemiesKilled"].get<int>(), 0);  // a battle really ran
}

}  // namespace

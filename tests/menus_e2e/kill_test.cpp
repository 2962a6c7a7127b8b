// Killing the game (SIGKILL) while it saves: during a battle, at the victory (unlock rule and
// gem award) and at a unit unlock in the shop. Whatever the moment, the saved game opens cleanly
// and every key holds what it held before its write or what the write put there.
#include <signal.h>

#include <chrono>
#include <thread>

#include "e2e_util.h"
#include "platform/prefs/prefs_store.h"

namespace kelm::test {
namespace {

pid_t spawnKelm(const std::vector<std::string>& args, const fs::path& errFile) {
    pid_t pid = ::fork();
    if (pid == 0) {
        FILE* err = std::freopen(errFile.c_str(), "w", stderr);
        FILE* out = std::freopen("/dev/null", "w", stdout);
        (void)err;
        (void)out;
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(KELM_BIN));
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(KELM_BIN, argv.data());
        ::_exit(127);
    }
    return pid;
}

struct Saved {
    std::string unlocked, current;
    int gems = 0, unit1 = 0;
    bool setAside = false;
};

Saved readSaved(const fs::path& data) {
    auto store = PrefsStore::open(data / PrefsStore::kFileName);
    Saved s;
    s.unlocked = store->getString("KelmUnlockedLevel");
    s.current = store->getString("KelmCurrentLevel");
    s.gems = store->getInt("gems");
    s.unit1 = store->getInt("unit1");
    s.setAside = store->setAsidePath().has_value();
    return s;
}

// Kills kelm with `args` after `killAfterMs` of real time (or lets it end by itself first).
bool runAndKill(const fs::path& dir, std::vector<std::string> args, int killAfterMs) {
    args.insert(args.end(), {"--headless", "--data-dir", (dir / "data").string()});
    pid_t pid = spawnKelm(args, dir / "err.txt");
    EXPECT_GT(pid, 0);
    // Waits for the kill time, or less when the run ends by itself.
    int status = 0;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(killAfterMs);
    while (std::chrono::steady_clock::now() < until) {
        if (::waitpid(pid, &status, WNOHANG) == pid) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status);
}

void freshStore(const fs::path& dir, int gems, int unit1) {
    fs::remove_all(dir / "data");
    fs::create_directories(dir / "data");
    auto store = PrefsStore::open(dir / "data" / PrefsStore::kFileName);
    store->setString("KelmUnlockedLevel", "1");
    store->setString("KelmCurrentLevel", "1");
    store->setInt("gems", gems);
    if (unit1) store->setInt("unit1", unit1);
}

// Gives each kill time after start-up: from the first frames to well past the end of the run.
const int kKillTimesMs[] = {30,  60,  90,  120,  160,  200,  260,  330,  420,
                            520, 650, 800, 1000, 1300, 1700, 2300, 3200, 60000};

TEST(ProgressSurvivesAKill, BuyingAUnitInTheShop) {
    fs::path dir = testDir("kill-shop");
    writeText(dir / "shop.jsonl",
              "{\"t\":0.1, \"press\":\"Units button\"}\n"
              "{\"t\":0.2, \"press\":\"Unit shop/shop panel/Window/List/1\"}\n"
              "{\"t\":0.3, \"press\":\"Unlock button\"}\n");
    int bought = 0;
    for (int ms : kKillTimesMs) {
        SCOPED_TRACE(ms);
        freshStore(dir, 100, 0);
        runAndKill(
            dir,
            {"--scene", "GameScene", "--seconds", "0.5", "--script", (dir / "shop.jsonl").string()},
            ms);
        Saved s = readSaved(dir / "data");
        EXPECT_FALSE(s.setAside) << "the store file was damaged";
        // The unlock is written before the gems are taken: never the price for nothing.
        EXPECT_TRUE((s.unit1 == 0 && s.gems == 100) ||
                    (s.unit1 == 1 && (s.gems == 100 || s.gems == 85)))
            << s.unit1 << " " << s.gems;
        bought += s.unit1 == 1 && s.gems == 85;
    }
    EXPECT_GT(bought, 0);
    fs::remove_all(dir);
}

TEST(ProgressSurvivesAKill, DuringTheBattleAndTheVictory) {
    fs::path dir = testDir("kill-battle");
    writeText(dir / "start.jsonl", "{\"t\":0.1, \"press\":\"Start button\"}\n");
    int won = 0, before = 0;
    for (int ms : kKillTimesMs) {
        SCOPED_TRACE(ms);
        freshStore(dir, 10, 1);
        runAndKill(dir,
                   {"--scene", "GameScene", "--autoplay", "--seconds", "200", "--script",
                    (dir / "start.jsonl").string()},
                   ms);
        Saved s = readSaved(dir / "data");
        EXPECT_FALSE(s.setAside) << "the store file was damaged";
        EXPECT_EQ(s.current, "1");
        EXPECT_EQ(s.unit1, 1);
        // Before the victory, or after its unlock rule; the award follows the unlock rule.
        EXPECT_TRUE((s.unlocked == "1" && s.gems == 10) ||
                    (s.unlocked == "2" && (s.gems == 10 || s.gems == 35)))
            << s.unlocked << " " << s.gems;
        won += s.unlocked == "2" && s.gems == 35;
        before += s.unlocked == "1";
    }
    // The kills landed on both sides of the victory.
    EXPECT_GT(won, 0);
    EXPECT_GT(before, 0);
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kelm::test

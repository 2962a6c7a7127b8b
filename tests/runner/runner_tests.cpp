// The game binary as a user runs it: exit codes, error lines, the summary.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "platform/prefs/prefs_store.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Outcome of one game run. The default status of -1 is not an exit code a process can return, so
// no test can take it for a real result.
struct Result {
    int status = -1;
    std::string err;
};

// A run that hangs is cut after `limit` seconds and reads as status 124.
Result runKelm(const std::string& args, int limit = 120) {
    // The process id keeps test processes that run side by side from sharing this file. Runs
    // within one process follow each other and reuse the path, which is why it is removed before
    // returning.
    fs::path errFile = fs::temp_directory_path() / ("kelm-run-" + std::to_string(::getpid()) + ".err");
    // The shell splits this string, so callers must quote an argument that holds a space, as the
    // 'Fast clock/Ticker.count' watch does. With a limit of 120 and a time scale of 1 it begins
    // "timeout -k 5 120": a polite stop after 120 seconds, then a kill 5 seconds later if the game
    // ignores it.
    std::string cmd = "timeout -k 5 " + std::to_string(limit * KELM_TEST_TIME_SCALE) + " " + std::string(KELM_BIN) + " " + args + " 2>" +
                      errFile.string() + " >/dev/null";
    int raw = std::system(cmd.c_str());
    Result r;
    // std::system returns a wait status, not an exit code, so it has to be unpacked. If the shell
    // did not exit normally or could not be started, the result stays -1.
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(errFile);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(errFile);
    return r;
}

// Gives each test its own folder tree with an empty content overlay and an empty data folder, so
// that no test sees saved progress or files left by another.
class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        // Process id plus test name makes the folder unique both across parallel processes and
        // between the tests of one process.
        dir = fs::temp_directory_path() / ("kelm-runner-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a folder left by an aborted run could carry the same name. It
        // is cleared before the empty tree is built.
        fs::remove_all(dir);
        fs::create_directories(dir / "content/scenes");
        fs::create_directories(dir / "data");
    }
    void TearDown() override { fs::remove_all(dir); }
    // Arguments shared by most runs. They hold no scene, so each caller adds its own, with a
    // leading space.
    std::string common() const {
        return "--headless --data-dir " + (dir / "data").string() + " --content " + (dir / "content").string();
    }
    fs::path dir;
};

// Runs the sandbox for ten game seconds and reads the results back from the summary file instead
// of from the output, which runKelm throws away.
TEST_F(Runner, SandboxSummaryHoldsTheWatchedValues) {
    fs::path out = dir / "out.json";
    Result r = runKelm(common() + " --scene sandbox --seconds 10 --summary-json " + out.string() +
                       " --watch Clock/Ticker.count --watch 'Fast clock/Ticker.count' --watch Ticker.total --watch Nope/Ticker.count");
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(out);
    auto j = nlohmann::json::parse(in);
    // 600 frames over 10 seconds means the headless run steps 60 frames per game second when no
    // --frame-time is given.
    EXPECT_EQ(j["frames"], 600);
    EXPECT_NEAR(j["gameTime"].get<double>(), 10.0, 1e-3);
    EXPECT_EQ(j["activeScene"], "sandbox");
    // Ticks start one interval after the first frame: 9 whole seconds and 39 quarters fit.
    EXPECT_EQ(j["watch"]["Clock/Ticker.count"], 9);
    EXPECT_EQ(j["watch"]["Fast clock/Ticker.count"], 39);
    // This watch names no object, and the expected value is the sum over both clocks: 9 + 39 = 48.
    EXPECT_EQ(j["watch"]["Ticker.total"], 48);
    // A watch that matches nothing does not fail the run: the status above is still 0, the value
    // is null and the path is listed under watchErrors.
    EXPECT_TRUE(j["watch"]["Nope/Ticker.count"].is_null());
    EXPECT_TRUE(j["watchErrors"].contains("Nope/Ticker.count"));
}

// Widget names may hold a slash: a whole name is matched first, and "\/" escapes a slash in
// a path. Each press of the minimap toggle flips it; a name that matches nothing is left out.
TEST_F(Runner, ScriptedPressFindsNamesThatHoldASlash) {
    // Pairs the name given to the scripted press with the state the minimap must have at the end.
    // Because a press flips the state, true also shows that the name matched once and not twice.
    struct Case {
        const char* press;
        bool shown;
    } cases[] = {{"Show/hide minimap", true},
                 {"HUD/Game panel/Show\\/hide minimap", true},
                 {"/HUD/Game panel/Show\\/hide minimap", true},
                 {"HUD/Game panel/Show/hide minimap", false},  // a path: no part "Show"
                 {"hide minimap", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.press);
        fs::path script = dir / "press.jsonl", out = dir / "out.json";
        {
            // The inner block closes the stream, which flushes both lines to disk before the game
            // opens the script.
            std::ofstream f(script);
            f << "{\"t\":0.5,\"press\":\"Start button\"}\n";
            // Building the line through the JSON library keeps the backslash intact. The C++ text
            // "Show\\/hide" holds one backslash, which has to be doubled again inside a JSON
            // string.
            f << nlohmann::json{{"t", 1}, {"press", c.press}}.dump() << "\n";
        }
        // The start button is pressed at 0.5 s and the tested name at 1 s, so a run of 2 seconds
        // leaves time for both to take effect.
        Result r = runKelm(common() + " --scene GameScene --seconds 2 --script " + script.string() +
                           " --watch Manager/Manager.showMinimap --summary-json " + out.string());
        // The cases whose name matches nothing must also end with status 0, since the watch alone
        // tells them apart.
        ASSERT_EQ(r.status, 0) << r.err;
        std::ifstream in(out);
        auto j = nlohmann::json::parse(in);
        EXPECT_EQ(j["watch"]["Manager/Manager.showMinimap"], c.shown) << j.dump(2);
    }
}

// Writes one faulty scene per case and checks the status, the reason with its place in the file,
// the file name and the number of lines.
TEST_F(Runner, BrokenContentExitsWithStatusTwoAndOneClearLine) {
    struct Case {
        const char* name;
        const char* text;  // nullptr: no file
        const char* expect;
    };
    std::array<Case, 6> cases{{
        {"bad JSON", "{\"objects\": [", "invalid JSON"},
        {"unknown component", R"({"objects": [{"name": "A", "components": [{"type": "Flux"}]}]})", "/objects/0/components/0/type: unknown component type 'Flux'"},
        {"unknown field", R"({"objects": [{"name": "A", "components": [{"type": "Ticker", "speed": 2}]}]})", "/objects/0/components/0/speed: unknown field 'speed' of Ticker"},
        {"wrong value type", R"({"objects": [{"name": "A", "components": [{"type": "Ticker", "interval": true}]}]})", "/objects/0/components/0/interval: expected a number, got a boolean"},
        {"dangling reference", R"({"objects": [{"name": "C", "components": [{"type": "Camera", "isMain": "yes"}]}]})", "/objects/0/components/0/isMain: expected a boolean"},
        {"missing scene", nullptr, "no scene named 'broken'"},
    }};
    for (auto& c : cases) {
        // The last case writes no file, so the scene of the case before it must be gone, or the
        // game would report that one instead.
        fs::remove(dir / "content/scenes/broken.json");
        // The temporary stream is destroyed at the end of the statement, so the text is on disk
        // before the run starts.
        if (c.text) std::ofstream(dir / "content/scenes/broken.json") << c.text;
        Result r = runKelm(common() + " --scene broken --seconds 1");
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.name << ": " << r.err;
        if (c.text) {
            EXPECT_NE(r.err.find("broken.json"), std::string::npos) << c.name;
        }
        // Exactly one newline means one finished line: output without a line end would count as 0,
        // and a second message as 2.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << ": one line\n" << r.err;
    }
}

TEST_F(Runner, BadScriptAndBadFlagsAreReported) {
    std::ofstream(dir / "s.jsonl") << "{\"t\": 1, \"key\": \"space\", \"action\": \"down\"}\n{\"t\": \"soon\"}\n";
    Result r = runKelm(common() + " --scene sandbox --seconds 1 --script " + (dir / "s.jsonl").string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find(":2:"), std::string::npos) << r.err;
    Result bad = runKelm(common() + " --scene sandbox --watch nodot");
    EXPECT_NE(bad.status, 0);
}

// Counts line ends, so empty text gives 0 and a last line without a newline is not counted.
size_t lines(const std::string& s) { return static_cast<size_t>(std::count(s.begin(), s.end(), '\n')); }

// Input that once aborted the game, hung it or was taken for a valid run: each must end at once
// with one line that names the problem and the documented status.
TEST_F(Runner, CrashesHangsAndBadCommandLinesEndWithOneClearLine) {
    // Only the path is needed while the table is built. The script itself is written after the
    // table, before the first run.
    const std::string script = (dir / "s.jsonl").string();
    const std::string scene = (dir / "content/scenes/huge.json").string();
    // 1e999 is well-formed JSON but beyond the range of a double, so the fault lies in the
    // number's size and not in the syntax.
    std::ofstream(scene) << R"({"objects": [{"name": "A", "components": [{"type": "Ticker", "interval": 1e999}]}]})";
    std::ofstream(dir / "data/a-file") << "x";
    // A second content folder keeps the faulty build list away from the other cases, which use the
    // content folder that holds huge.json.
    fs::create_directories(dir / "listed");
    std::ofstream(dir / "listed/build.json") << R"({"scenes": ["sandbox", 1e999]})";
    fs::create_directories(dir / "a-folder");
    struct Case {
        std::string name;
        std::string args;
        int status;
        std::vector<std::string> expect;  // each must appear in the one line
    };
    // Ends with a space so that a case can append its flag directly.
    const std::string sandbox = common() + " --scene sandbox ";
    // Two statuses are expected here: 2 when a content or script file holds the mistake, 64 when
    // the command line itself does. The messages also differ by kind: text that does not parse as
    // the wanted number is named as such, while a readable number beyond the limits is "outside".
    // So --trace-every 1e99 is "not a whole number", but --height 1000000000 is "outside".
    std::vector<Case> cases = {
        {"number too large in content", common() + " --scene huge --seconds 1", 2,
         {"huge.json", "/objects/0/components/0/interval", "too large"}},
        {"number too large, check-content", "--check-content --content " + (dir / "content").string(), 2,
         {"huge.json", "/objects/0/components/0/interval", "too large"}},
        {"number too large in the build list", "--headless --data-dir " + (dir / "data").string() + " --content " + (dir / "listed").string(), 2,
         {"listed/build.json", "/scenes/1", "too large"}},
        {"number too large in a script line", sandbox + "--seconds 1 --script " + script, 2,
         {"s.jsonl:2", "/t", "too large"}},
        {"--seconds nan", sandbox + "--seconds nan", 64, {"--seconds", "not a finite number"}},
        {"--seconds inf", sandbox + "--seconds inf", 64, {"--seconds", "not a finite number"}},
        {"--seconds 1e308", sandbox + "--seconds 1e308", 64, {"--seconds", "outside"}},
        {"--seconds -1", sandbox + "--seconds -1", 64, {"--seconds", "outside"}},
        {"--seconds 0", sandbox + "--seconds 0", 64, {"--seconds", "outside"}},
        {"--frame-time nan", sandbox + "--frame-time nan", 64, {"--frame-time", "not a finite number"}},
        {"--frame-time 1e-9", sandbox + "--frame-time 1e-9", 64, {"--frame-time", "outside"}},
        {"--frame-time words", sandbox + "--frame-time fast", 64, {"--frame-time", "not a number"}},
        {"--trace-every 0", sandbox + "--trace-every 0", 64, {"--trace-every", "outside"}},
        {"--trace-every 1e99", sandbox + "--trace-every 1e99", 64, {"--trace-every", "not a whole number"}},
        {"--level -1", sandbox + "--level -1", 64, {"--level", "outside"}},
        {"--level nan", sandbox + "--level nan", 64, {"--level", "not a whole number"}},
        {"--frames 99999999999", sandbox + "--frames 99999999999", 64, {"--frames", "outside"}},
        {"--until 0", sandbox + "--until 0", 64, {"--until", "outside"}},
        {"--until nan", sandbox + "--until nan", 64, {"--until", "not a finite number"}},
        {"--width nan", sandbox + "--width nan", 64, {"--width", "not a whole number"}},
        {"--height 1e9", sandbox + "--height 1000000000", 64, {"--height", "outside"}},
        {"--seed -1", sandbox + "--seed -1", 64, {"--seed", "outside"}},
        {"--seed 2^64", sandbox + "--seed 18446744073709551616", 64, {"--seed", "outside"}},
        {"--script a folder", sandbox + "--script " + (dir / "a-folder").string(), 64, {"--script", "not a file"}},
        {"--script missing", sandbox + "--script " + (dir / "nope.jsonl").string(), 64, {"--script", "no such file"}},
        {"--data-dir a file", "--headless --scene sandbox --data-dir " + (dir / "data/a-file").string(), 64,
         {"--data-dir", "not a folder"}},
    };
    std::ofstream(script) << "{\"t\": 1, \"key\": \"space\", \"action\": \"down\"}\n{\"t\": 1e999, \"key\": \"space\", \"action\": \"up\"}\n";
    for (auto& c : cases) {
        // A shorter limit than the default, as these inputs must be refused at once. A hang would
        // come back as 124 and fail the status check below.
        Result r = runKelm(c.args, 30);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.err;
        EXPECT_EQ(lines(r.err), 1u) << c.name << ": one line\n" << r.err;
        for (auto& e : c.expect) EXPECT_NE(r.err.find(e), std::string::npos) << c.name << ": no '" << e << "' in\n" << r.err;
    }
}

TEST_F(Runner, GoodNumbersAtTheEdgesOfTheirRangesStillRun) {
    // The seed is 2^64 - 1, the largest unsigned 64-bit value and one below the seed refused in
    // the test above. With --trace-every 1 there is one trace line per frame, so the line count
    // gives the frame count.
    Result r = runKelm(common() + " --scene sandbox --seconds 0.5 --frame-time 0.25 --seed 18446744073709551615 --trace-every 1 --trace " +
                       (dir / "t.jsonl").string());
    EXPECT_EQ(r.status, 0) << r.err;
    std::ifstream in(dir / "t.jsonl");
    std::string line;
    int n = 0;
    while (std::getline(in, line)) ++n;
    EXPECT_EQ(n, 2);  // 0.5 s at 0.25 s a frame
}

// A modder's overlay with one mistake: --check-content finds it up front, says it once with the
// file that holds it and where, and fails.
TEST_F(Runner, CheckContentReportsEachMistakeOnceInTheFileThatHoldsIt) {
    // Loads a shipped file to be changed in memory. Starting from real content means the single
    // edit is the only mistake in the overlay.
    auto builtIn = [](const std::string& rel) {
        std::ifstream in(fs::path(KELM_CONTENT) / rel);
        return nlohmann::json::parse(in);
    };
    nlohmann::json knight = builtIn("templates/Knight.json");
    knight["components"][0]["dieParticles"] = "No such puff";
    nlohmann::json wall = builtIn("templates/Castle wall.json");
    wall["components"][0]["colour"] = "red";
    nlohmann::json levels = builtIn("data/levels.json");
    nlohmann::json gap = levels;
    // Erases by index, so the second row goes and the table jumps over level 2, which is the level
    // the error must name.
    gap["levels"].erase(1);
    // An overlay to write and the fragments its single error line must hold. The paths in files
    // are relative to the content folder.
    struct Case {
        std::string name;
        std::vector<std::pair<std::string, std::string>> files;  // overlay path, text
        std::vector<std::string> expect;
    };
    std::vector<Case> cases = {
        {"missing particles template", {{"templates/Knight.json", knight.dump()}},
         {"templates/Knight.json", "/components/0/dieParticles", "no template named 'No such puff'"}},
        {"broken template used by scenes and templates", {{"templates/Castle wall.json", wall.dump()}},
         {"templates/Castle wall.json", "/components/0/colour", "unknown field"}},
        {"broken sound in the overlay", {{"sounds/deploy.json", R"({"gain": 0.5, "layers": [{"kind": "tone", "freq": "high"}]})"}},
         {"content/sounds/deploy.json", "/layers/0"}},
        {"broken animator in the overlay", {{"animators/idle.json", R"({"states": [{"name": "idle", "length": "long"}]})"}},
         {"content/animators/idle.json", "/states/0"}},
        {"bad sprite box", {{"sprites/coin.json", R"({"box": [-4, 10], "shapes": []})"}},
         {"content/sprites/coin.json", "/box", "positive width"}},
        {"sprite number too large", {{"sprites/coin.json", R"({"box": [1e999, 10], "shapes": []})"}},
         {"content/sprites/coin.json", "/box/0", "too large"}},
        {"level table of the wrong type", {{"data/levels.json", R"({"levels": {"level": 1}})"}},
         {"content/data/levels.json", "/levels", "expected"}},
        {"empty level table", {{"data/levels.json", R"({"levels": []})"}}, {"content/data/levels.json", "no levels listed"}},
        {"level table with a gap", {{"data/levels.json", gap.dump()}}, {"content/data/levels.json", "no row for level 2"}},
        {"level row with a bad goal", {{"data/levels.json", R"({"levels": [{"level": 1, "killEnemies": -5}]})"}},
         {"content/data/levels.json", "/levels/0/killEnemies", "0..1000000"}},
        {"build list names a missing scene", {{"build.json", R"({"scenes": ["splash", "Nowhere"]})"}},
         {"content/build.json", "/scenes/1", "no scene named 'Nowhere'"}},
    };
    for (auto& c : cases) {
        // Starts each case with an empty overlay; otherwise the broken files of earlier cases
        // would add their own error lines. This also drops the scenes folder made in SetUp, so the
        // loop creates the parent folders it needs.
        fs::remove_all(dir / "content");
        for (auto& [rel, text] : c.files) {
            fs::create_directories((dir / "content" / rel).parent_path());
            std::ofstream(dir / "content" / rel) << text;
        }
        Result r = runKelm("--check-content --content " + (dir / "content").string());
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        // A faulty template may be reached from several scenes and templates, yet the count must
        // stay at 1.
        EXPECT_EQ(lines(r.err), 1u) << c.name << ": each mistake once\n" << r.err;
        // Searching backwards from position 0 can only match at the very start, so this tests for
        // a prefix.
        EXPECT_EQ(r.err.rfind("error: ", 0), 0u) << c.name << ": " << r.err;
        for (auto& e : c.expect) EXPECT_NE(r.err.find(e), std::string::npos) << c.name << ": no '" << e << "' in\n" << r.err;
    }
}

// A data folder the game may read but not write: the stored progress is played and the player
// is told once, in the log and on the first screen.
TEST_F(Runner, ReadOnlyDataFolderPlaysTheStoredProgressAndSaysSo) {
    fs::path data = dir / "data";
    {
        // The block ends the store's life before the folder is made read-only, so nothing is still
        // held open for writing when the game starts.
        auto store = kelm::PrefsStore::open(data / kelm::PrefsStore::kFileName);
        // The level is stored as a string and the gems as an integer. The summary checks below
        // expect "5" and 40, so the types must survive as well as the values.
        store->setString("KelmUnlockedLevel", "5");
        store->setInt("gems", 40);
    }
    fs::path out = dir / "out.json";
    // Built by hand instead of through runKelm because the command may have to be wrapped in a
    // mount namespace first.
    std::string game = std::string(KELM_BIN) + " --headless --scene levelselect --seconds 1 --data-dir " + data.string() +
                       " --summary-json " + out.string() + " --watch 'Save notice/Panel/Text/Text.text'";
    std::string cmd;
    if (::geteuid() == 0) {
        // Root writes through permission bits: a read-only view of the folder, in a mount
        // namespace of the run's own.
        cmd = "unshare -m --propagation private sh -c \"mount --bind " + data.string() + " " + data.string() +
              " && mount -o remount,bind,ro " + data.string() + " && exec " + game + "\"";
    } else {
        // Read permission lists the folder; execute permission is needed too, or the files in it
        // could not be opened.
        fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);
        cmd = game;
    }
    // The error file and the summary lie beside the data folder, not in it, since nothing can be
    // written there during the run.
    fs::path errFile = dir / "err.txt";
    int raw = std::system((cmd + " 2>" + errFile.string() + " >/dev/null").c_str());
    // Restored before the first check that can leave the test early; without write permission
    // TearDown could not delete the folder's files.
    fs::permissions(data, fs::perms::owner_all);
    std::ifstream errIn(errFile);
    std::string err((std::istreambuf_iterator<char>(errIn)), {});
    // Skips only when all three hold: running as root, a failed command and an error text that
    // speaks of mounting. Other failures go on to the assertion below.
    if (::geteuid() == 0 && WEXITSTATUS(raw) != 0 && err.find("mount") != std::string::npos)
        GTEST_SKIP() << "cannot make a read-only folder here: " << err;
    ASSERT_TRUE(WIFEXITED(raw) && WEXITSTATUS(raw) == 0) << err;

    size_t said = 0;
    // Resumes one character after each hit, so every occurrence is counted. The message must
    // appear exactly once in the log.
    for (size_t at = err.find("cannot be saved"); at != std::string::npos; at = err.find("cannot be saved", at + 1)) ++said;
    EXPECT_EQ(said, 1u) << err;
    EXPECT_NE(err.find(data.string()), std::string::npos) << err;

    std::ifstream in(out);
    auto j = nlohmann::json::parse(in);
    EXPECT_EQ(j["store"]["KelmUnlockedLevel"], "5");
    EXPECT_EQ(j["store"]["gems"], 40);
    // Asserted, not just expected, because the next check takes the last element of this array.
    ASSERT_TRUE(j["levelButtons"]["open"].is_array()) << j.dump();
    // The stored unlocked level is 5, so the last open button must be "5". This shows that the
    // progress was read although it cannot be written.
    EXPECT_EQ(j["levelButtons"]["open"].back(), "5") << j["levelButtons"].dump();
    EXPECT_NE(j["saveProblem"].get<std::string>().find("cannot be saved in"), std::string::npos) << j["saveProblem"];
    EXPECT_NE(j["watch"]["Save notice/Panel/Text/Text.text"].get<std::string>().find("Progress cannot be saved in " + data.string()), std::string::npos)
        << j["watch"].dump();
    // The store on disk is as it was.
    EXPECT_EQ(kelm::PrefsStore::open(data / kelm::PrefsStore::kFileName)->getString("KelmUnlockedLevel"), "5");
}

// Passes no --content overlay, so a mistake in the game's own files fails this test.
TEST_F(Runner, BuiltInContentIsConsistent) {
    Result r = runKelm(std::string("--check-content --data-dir ") + (dir / "data").string());
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

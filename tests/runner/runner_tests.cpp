// The game binary as a user runs it: exit codes, error lines, the summary.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

struct Result {
    int status = -1;
    std::string err;
};

Result runKelm(const std::string& args) {
    fs::path errFile = fs::temp_directory_path() / ("kelm-run-" + std::to_string(::getpid()) + ".err");
    std::string cmd = std::string(KELM_BIN) + " " + args + " 2>" + errFile.string() + " >/dev/null";
    int raw = std::system(cmd.c_str());
    Result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    std::ifstream in(errFile);
    r.err.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(errFile);
    return r;
}

class Runner : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("kelm-runner-" + std::to_string(::getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir);
        fs::create_directories(dir / "content/scenes");
        fs::create_directories(dir / "data");
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string common() const {
        return "--headless --data-dir " + (dir / "data").string() + " --content " + (dir / "content").string();
    }
    fs::path dir;
};

TEST_F(Runner, SandboxSummaryHoldsTheWatchedValues) {
    fs::path out = dir / "out.json";
    Result r = runKelm(common() + " --scene sandbox --seconds 10 --summary-json " + out.string() +
                       " --watch Clock/Ticker.count --watch 'Fast clock/Ticker.count' --watch Ticker.total --watch Nope/Ticker.count");
    ASSERT_EQ(r.status, 0) << r.err;
    std::ifstream in(out);
    auto j = nlohmann::json::parse(in);
    EXPECT_EQ(j["frames"], 600);
    EXPECT_NEAR(j["gameTime"].get<double>(), 10.0, 1e-3);
    EXPECT_EQ(j["activeScene"], "sandbox");
    // Ticks start one interval after the first frame: 9 whole seconds and 39 quarters fit.
    EXPECT_EQ(j["watch"]["Clock/Ticker.count"], 9);
    EXPECT_EQ(j["watch"]["Fast clock/Ticker.count"], 39);
    EXPECT_EQ(j["watch"]["Ticker.total"], 48);
    EXPECT_TRUE(j["watch"]["Nope/Ticker.count"].is_null());
    EXPECT_TRUE(j["watchErrors"].contains("Nope/Ticker.count"));
}

// Widget names may hold a slash: a whole name is matched first, and "\/" escapes a slash in
// a path. Each press of the minimap toggle flips it; a name that matches nothing is left out.
TEST_F(Runner, ScriptedPressFindsNamesThatHoldASlash) {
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
            std::ofstream f(script);
            f << "{\"t\":0.5,\"press\":\"Start button\"}\n";
            f << nlohmann::json{{"t", 1}, {"press", c.press}}.dump() << "\n";
        }
        Result r = runKelm(common() + " --scene GameScene --seconds 2 --script " + script.string() +
                           " --watch Manager/Manager.showMinimap --summary-json " + out.string());
        ASSERT_EQ(r.status, 0) << r.err;
        std::ifstream in(out);
        auto j = nlohmann::json::parse(in);
        EXPECT_EQ(j["watch"]["Manager/Manager.showMinimap"], c.shown) << j.dump(2);
    }
}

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
        fs::remove(dir / "content/scenes/broken.json");
        if (c.text) std::ofstream(dir / "content/scenes/broken.json") << c.text;
        Result r = runKelm(common() + " --scene broken --seconds 1");
        EXPECT_EQ(r.status, 2) << c.name << ": " << r.err;
        EXPECT_NE(r.err.find(c.expect), std::string::npos) << c.name << ": " << r.err;
        if (c.text) EXPECT_NE(r.err.find("broken.json"), std::string::npos) << c.name;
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

TEST_F(Runner, BuiltInContentIsConsistent) {
    Result r = runKelm(std::string("--check-content --data-dir ") + (dir / "data").string());
    EXPECT_EQ(r.status, 0) << r.err;
}

}  // namespace

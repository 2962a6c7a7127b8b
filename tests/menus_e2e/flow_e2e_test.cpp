// The single-player game from launch to a won level and back, on an empty saved game.
#include "e2e_util.h"

namespace kelm::test {
namespace {

using nlohmann::json;

struct GameRun {
    int status;
    json summary;
    std::string err;
};

GameRun play(const fs::path& dir, const std::string& script, const std::string& extra) {
    writeText(dir / "script.jsonl", script);
    GameRun r;
    r.status = runKelm("--headless --data-dir '" + (dir / "data").string() + "' --script '" +
                           (dir / "script.jsonl").string() + "' --summary-json '" +
                           (dir / "out.json").string() + "' " + extra,
                       dir / "err.txt");
    r.summary = readJson(dir / "out.json");
    r.err = readText(dir / "err.txt");
    return r;
}

json visit(const json& summary, const std::string& scene) {
    for (auto& v : summary["sceneVisits"])
        if (v["scene"] == scene) return v;
    return nullptr;
}

TEST(MenusEndToEnd, FromTheSplashThroughAWonFirstLevelBackToTheCampaign) {
    fs::path dir = testDir("flow");
    GameRun r =
        play(dir, readText(fs::path(KELM_E2E_DIR) / "flow.jsonl"), "--autoplay --seconds 200");
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_FALSE(r.summary.is_discarded()) << r.err;
    EXPECT_EQ(r.summary["contentErrors"], json::array());
    EXPECT_EQ(r.summary["scenes"],
              json({"splash", "menu", "onoffselect", "levelselect", "GameScene", "levels"}));

    // The level select on an empty store: only level 1 open, and the store says "1".
    json ls = visit(r.summary, "levelselect");
    ASSERT_FALSE(ls.is_null());
    EXPECT_EQ(ls["levelButtons"]["open"], json({"1"}));
    EXPECT_EQ(ls["levelButtons"]["locked"].size(), 16u);
    EXPECT_EQ(ls["store"]["KelmUnlockedLevel"], "1");
    EXPECT_EQ(ls["store"]["KelmCurrentLevel"], "1");
    // The battle loaded behind the loading bar.
    json loading = r.summary["loadingProgress"];
    EXPECT_NE(std::find(loading.begin(), loading.end(), "50%"), loading.end()) << loading;
    EXPECT_EQ(loading.back(), "100%");

    // Won by the autoplay player: gems paid, level 2 opened.
    json battle = visit(r.summary, "GameScene");
    ASSERT_FALSE(battle.is_null());
    EXPECT_EQ(battle["store"]["KelmUnlockedLevel"], "2");
    EXPECT_EQ(battle["store"]["gems"], 25);

    // Back on the campaign's level list with level 2 open.
    EXPECT_EQ(r.summary["activeScene"], "levels");
    EXPECT_EQ(r.summary["levelButtons"]["open"], json({"1", "2"}));
    EXPECT_EQ(r.summary["store"]["KelmUnlockedLevel"], "2");
    // The advert owner made in the splash lived through every scene.
    EXPECT_TRUE(r.summary["adverts"]["ownerAlive"].get<bool>());
    fs::remove_all(dir);
}

TEST(MenusEndToEnd, LinksAndShareFromTheMainMenuAndTheQuitScreen) {
    fs::path dir = testDir("links");
    const std::string script =
        "{\"t\":0.5, \"tap_object\":\"MenuButton_03\"}\n"
        "{\"t\":1.0, \"tap_object\":\"MenuButton_06\"}\n"
        "{\"t\":1.5, \"press\":\"Close share sheet\"}\n"
        "{\"t\":2.0, \"press\":\"Quit button\"}\n"  // the main menu's way to the quit screen
        "{\"t\":5.0, \"press\":\"Rate button\"}\n"
        "{\"t\":5.5, \"press\":\"Ad3 button\"}\n"
        "{\"t\":6.0, \"press\":\"Quit button\"}\n";  // the quit screen's own: the game ends
    GameRun r = play(dir, script, "--scene menu --seconds 20");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.summary["scenes"], json({"menu", "quit"}));
    EXPECT_EQ(r.summary["urlsOpened"],
              json({"https://kelm.example/store/developer", "https://kelm.example/store/kelm#rate",
                    "https://kelm.example/games/3"}));
    EXPECT_EQ(r.summary["shareSheets"], 1);
    EXPECT_TRUE(r.summary["quitRequested"].get<bool>());
    EXPECT_LT(r.summary["runTime"].get<double>(), 7.0);
    fs::remove_all(dir);
}

TEST(MenusEndToEnd, LinkAddressesComeFromTheSettingsFile) {
    fs::path dir = testDir("settings");
    writeText(dir / "data/settings.json",
              R"({"links": {"developerListing": "https://kelm.example/ours"}})");
    GameRun r =
        play(dir, "{\"t\":0.5, \"tap_object\":\"MenuButton_03\"}\n", "--scene menu --seconds 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.summary["urlsOpened"], json({"https://kelm.example/ours"}));
    // A broken file: defaults, one line naming it, and the file left as the player wrote it.
    writeText(dir / "data/settings.json", "{ broken");
    r = play(dir, "{\"t\":0.5, \"tap_object\":\"MenuButton_03\"}\n", "--scene menu --seconds 2");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.summary["urlsOpened"], json({"https://kelm.example/store/developer"}));
    EXPECT_NE(r.err.find("settings.json: not valid JSON"), std::string::npos) << r.err;
    EXPECT_EQ(readText(dir / "data/settings.json"), "{ broken");
    fs::remove_all(dir);
}

// A held back key acts once: the main menu goes to the quit screen, which waits for a press of
// its own instead of ending the game because the key is still down.
TEST(MenusEndToEnd, HoldingBackOnTheMainMenuStopsAtTheQuitScreen) {
    fs::path dir = testDir("back");
    GameRun r = play(dir, "{\"t\":0.5, \"key\":\"escape\", \"action\":\"down\"}\n",
                     "--scene menu --seconds 10");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.summary["scenes"], json({"menu", "quit"}));
    EXPECT_FALSE(r.summary["quitRequested"].get<bool>());
    r = play(dir,
             "{\"t\":0.5, \"key\":\"escape\", \"action\":\"down\"}\n"
             "{\"t\":2.0, \"key\":\"escape\", \"action\":\"up\"}\n"
             "{\"t\":2.5, \"key\":\"escape\", \"action\":\"press\"}\n",
             "--scene menu --seconds 10");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.summary["scenes"], json({"menu", "quit"}));
    EXPECT_TRUE(r.summary["quitRequested"].get<bool>());
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kelm::test

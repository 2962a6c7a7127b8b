// The house adverts promote the level the player is to play next, worded from the level data.
#include "menus/house_promos.h"

#include <chrono>
#include <thread>

#include "battle/progress_keys.h"
#include "menus_fixture.h"
#include "platform/netbind/network_system.h"
#include "server_process.h"
#include "test_peer.h"

namespace kelm::test {
namespace {

// Adds level data to the menu world. The rows skip 2 to 4, 7 and 8 on purpose, so a stored level
// can fall into a gap.
class HousePromosTest : public MenusTest {
protected:
    void SetUp() override {
        // Must come first: the base deletes and recreates the content root, which would wipe data
        // written earlier. It makes no data directory, and writeFile does not create one.
        MenusTest::SetUp();
        std::filesystem::create_directories(root / "data");
        writeFile("data/levels.json", R"({"levels": [
            {"level": 1, "destroyCastle": false, "killEnemies": 6, "timeSeconds": 0},
            {"level": 5, "destroyCastle": true, "killEnemies": 0, "timeSeconds": 0},
            {"level": 6, "destroyCastle": false, "killEnemies": 24, "timeSeconds": 90},
            {"level": 9, "destroyCastle": false, "killEnemies": 40, "timeSeconds": 0},
            {"level": 10, "destroyCastle": true, "killEnemies": 30, "timeSeconds": 0}]})");
    }
};

// The promoted row is the highest one not above the stored level: 8 falls back to row 6, and 99 to
// row 10. A castle goal combined with a kill count is worded as an alternative, while a time limit
// is added as a further sentence.
TEST_F(HousePromosTest, TheNextLevelToPlayIsPromotedWithItsOwnMission) {
    struct Case {
        const char* unlocked;  // nullptr: never written
        const char* title;
        const char* line;
    } cases[] = {
        {nullptr, "Level 1", "Kill 6 enemies."},
        {"9", "Level 9", "Kill 40 enemies."},
        {"6", "Level 6", "Kill 24 enemies. Battle at least 90 seconds."},
        {"5", "Level 5", "Destroy the enemy castle."},
        {"10", "Level 10", "Destroy the enemy castle. Or: Kill 30 enemies."},
        {"8", "Level 6", "Kill 24 enemies. Battle at least 90 seconds."},  // no row for 7, 8
        {"99", "Level 10", "Destroy the enemy castle. Or: Kill 30 enemies."},  // past the last
        {"abc", "Level 1", "Kill 6 enemies."},  // not a level: only level 1 is open
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.unlocked ? c.unlocked : "absent");
        // A fresh store per case keeps the previous level from leaking into the "never written"
        // case.
        PrefsStore::setCurrent(PrefsStore::openInMemory());
        if (c.unlocked) PrefsStore::current().setString(progress::kUnlockedLevel, c.unlocked);
        std::vector<HousePromo> p = menu::housePromotions();
        ASSERT_FALSE(p.empty());
        EXPECT_EQ(p[0].title, c.title);
        EXPECT_EQ(p[0].line, c.line);
        // Dropping the six characters of "Level " leaves the number, so "Level 10" gives "Play
        // level 10".
        EXPECT_EQ(p[0].action, "Play level " + std::string(c.title).substr(6));
        // The other promotions name no level and offer no action.
        for (size_t i = 1; i < p.size(); ++i) {
            EXPECT_EQ(p[i].title.find("Level"), std::string::npos) << p[i].title;
            EXPECT_TRUE(p[i].action.empty());
        }
    }
}

TEST_F(HousePromosTest, PlayingThePromotedLevelStoresItAndLoadsTheBattle) {
    PrefsStore::current().setString(progress::kUnlockedLevel, "9");
    std::vector<HousePromo> p = menu::housePromotions();
    ASSERT_TRUE(p[0].onAction);
    p[0].onAction();
    // The action only requests the scene; the change happens in the next frame step.
    frame();
    EXPECT_EQ(PrefsStore::current().getString(progress::kCurrentLevel), "9");
    EXPECT_EQ(scene(), "GameScene");
}

// Over the online screens the advert's level button leaves online play before the battle: a
// rival in the room sees this side go instead of waiting for a match that never comes.
TEST_F(HousePromosTest, PlayingALevelFromOnlinePlayLeavesTheRoomFirst) {
    test::ServerProcess server;
    ASSERT_NE(server.port(), 0);
    // Set before connect, so that this side reaches the server process started above.
    NetworkSystem::connectSettings() = test::local(server.port());
    net::NetSession& s = NetworkSystem::of(w).session();
    // Waits in real time, up to five seconds, because the server is a separate process. World
    // frames drive this side's session; the rival belongs to no world, so it has to be serviced
    // and flushed by hand.
    auto runUntil = [&](const std::function<bool()>& done, test::TestPeer* peer = nullptr) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            frame();
            if (peer) {
                peer->session.service();
                peer->session.flush();
            }
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    };
    ASSERT_TRUE(NetworkSystem::of(w).connect("1"));
    ASSERT_TRUE(runUntil([&] { return s.isConnected(); }));
    ASSERT_TRUE(s.createRoom());
    // The room must exist before the rival connects, since the rival joins a random room as soon
    // as it reaches the master.
    ASSERT_TRUE(runUntil([&] { return s.inRoom(); }));
    test::TestPeer rival("Rival");
    // Installed before connect so that the event cannot be missed.
    rival.session.hooks.onConnectedToMaster = [&] { rival.session.joinRandomRoom(); };
    ASSERT_TRUE(rival.session.connect(test::local(server.port()), "1"));
    ASSERT_TRUE(runUntil([&] { return rival.session.inRoom() && s.playerCount() == 2; }, &rival));

    PrefsStore::current().setString(progress::kUnlockedLevel, "5");
    std::vector<HousePromo> p = menu::housePromotions();
    ASSERT_TRUE(p[0].onAction);
    p[0].onAction();
    // Checked without a frame in between: the connection has to be dropped inside the action
    // itself, ahead of the scene change.
    EXPECT_FALSE(s.isConnected() || s.isConnecting());
    // The rival learns of the departure through the server, so both sides keep running until its
    // count falls from 2 to 1. The same frames carry out the scene change checked below.
    EXPECT_TRUE(runUntil([&] { return rival.session.playerCount() == 1; }, &rival))
        << "the rival still counts this side in the room";
    EXPECT_FALSE(s.inRoom());
    EXPECT_EQ(scene(), "GameScene");
    EXPECT_EQ(PrefsStore::current().getString(progress::kCurrentLevel), "5");
}

// Missing or broken level data: the adverts keep to their general lines.
TEST_F(HousePromosTest, WithoutLevelDataNoLevelIsPromoted) {
    // An empty list counts as failure too: the general promotions must remain when no level can be
    // named.
    auto noLevel = [] {
        std::vector<HousePromo> p = menu::housePromotions();
        for (auto& x : p)
            if (x.title.rfind("Level", 0) == 0 || !x.action.empty()) return false;
        return !p.empty();
    };
    std::filesystem::remove(root / "data/levels.json");
    EXPECT_TRUE(noLevel());
    writeFile("data/levels.json", R"({"levels": [{"level": "one"}]})");
    EXPECT_TRUE(noLevel());
    // Here the level number is valid and only the kill count has the wrong type; the row still
    // must not be promoted.
    writeFile("data/levels.json", R"({"levels": [{"level": 1, "killEnemies": "six"}]})");
    EXPECT_TRUE(noLevel());
}

}  // namespace
}  // namespace kelm::test

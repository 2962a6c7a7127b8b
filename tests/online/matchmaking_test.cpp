// The online menu and the lobby against a real kelm-server on 127.0.0.1 that refuses rooms (its
// room cap, its cap on rooms made from one address within a minute): the search tries again a
// few times a moment apart, then the player is back at the main panel, still connected; a try
// after the limit has passed makes the room.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "online/battle/castle_multiplayer.h"
#include "online/battle/register.h"
#include "online/match/lobby.h"
#include "online/match/main_menu.h"
#include "online/match/online_report.h"
#include "online/match/register.h"
#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/netbind/network_system.h"
#include "platform/prefs/prefs_store.h"
#include "platform/scene/content_library.h"
#include "platform/scene/scene_manager.h"
#include "server_process.h"
#include "test_peer.h"

namespace kelm {
namespace {

using namespace std::chrono_literals;

size_t countOf(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

class Matchmaking : public ::testing::Test {
protected:
    std::filesystem::path root;
    ContentLibrary lib;
    std::unique_ptr<test::ServerProcess> server;
    std::unique_ptr<World> w;
    log::Capture logs;

    // Refusals that reached the game, as its log tells them.
    int refusals() const {
        int n = 0;
        for (auto& l : logs.lines())
            n += l.text.find("network: joining or creating a room failed (the server makes no more rooms now)") !=
                 std::string::npos;
        return n;
    }

    void SetUp() override {
        registerNetTypes();
        registerOnlineBattleTypes();
        registerOnlineMatchTypes();
        CastleMultiplayer::LocalCastle = nullptr;
        OnlineReport::reset();
        root = std::filesystem::temp_directory_path() / ("kelm_matchmaking_" + std::to_string(getpid()));
        std::filesystem::create_directories(root / "scenes");
        for (const char* scene : {"Menu", "Waiting"}) std::ofstream(root / "scenes" / (std::string(scene) + ".json")) << R"({"objects": []})";
        lib.addRoot(root);
        ContentLibrary::setCurrent(&lib);
    }
    void TearDown() override {
        w.reset();
        ContentLibrary::setCurrent(nullptr);
        std::filesystem::remove_all(root);
    }

    void startServer(std::vector<std::string> args) {
        server = std::make_unique<test::ServerProcess>(std::move(args));
        ASSERT_NE(server->port(), 0);
        NetworkSystem::connectSettings() = test::local(server->port());
        w = std::make_unique<World>();
        SceneManager::loadSceneNow(*w, "Menu");
    }
    net::NetSession& session() { return NetworkSystem::of(*w).session(); }

    // Frames of 1/60 s, the server's answers arriving in real time between them.
    bool run(const std::function<bool()>& done, double seconds, std::initializer_list<test::TestPeer*> peers = {}) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline) {
            w->step(1.0f / 60);
            for (auto* p : peers) {
                p->session.service();
                p->session.flush();
            }
            if (done()) return true;
            std::this_thread::sleep_for(4ms);
        }
        return false;
    }

    // A room of another game version made from this address first: it holds the server's one
    // room, or this address's one creation of the minute, and is no match for the player.
    void occupy(test::TestPeer& other) { ASSERT_TRUE(test::connectAndMatch(other, server->port(), "2")); }

    MainMenu* menu() {
        SceneObject* o = w->createObject("Online menu");
        auto* mm = o->addComponent<MainMenu>();
        mm->mainUI = w->createObject("Main panel");
        mm->searchingPanel = w->createObject("Searching panel");
        mm->nameScreen = w->createObject("Name screen");
        mm->inbetweenScene = "Waiting";
        mm->joinRetries = 2;
        mm->joinRetryWait = 0.3f;
        PrefsStore::current().setString("Username", "Ann");
        w->step(1.0f / 60);
        return mm;
    }
};

TEST_F(Matchmaking, RefusedRoomsAreTriedAgainThenThePlayerIsBackAtTheMainPanel) {
    struct Case {
        const char* name;
        std::vector<std::string> serverArgs;
    } cases[] = {
        {"room cap", {"--max-rooms", "1"}},
        {"rooms per address", {"--max-rooms-per-address-per-minute", "1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineReport::reset();
        logs.clear();
        startServer(c.serverArgs);
        test::TestPeer other("Old");
        occupy(other);
        MainMenu* mm = menu();
        mm->Battle();
        EXPECT_TRUE(mm->isConnecting);
        EXPECT_FALSE(mm->mainUI->activeSelf());
        EXPECT_TRUE(mm->searchingPanel->activeSelf());
        ASSERT_TRUE(run([&] { return !mm->isConnecting; }, 8, {&other})) << "still searching\n" << server->output();
        // The first try and two more, each refused by the server.
        EXPECT_EQ(refusals(), 3) << server->output();
        EXPECT_TRUE(mm->mainUI->activeSelf());
        EXPECT_FALSE(mm->searchingPanel->activeSelf());
        EXPECT_TRUE(session().isConnected()) << "a refusal is no lost connection";
        EXPECT_FALSE(session().inRoom());
        EXPECT_EQ(OnlineReport::searchesFailed(), 1);
        EXPECT_TRUE(logs.contains("online: the server refused a room (the server makes no more "
                                  "rooms now); trying again (2 of 2)"));
        EXPECT_TRUE(logs.contains("online: no room to play in (the server makes no more rooms "
                                  "now); back in the menu",
                                  log::Level::Warning));
        // Nothing more is tried until the player presses the button again.
        run([] { return false; }, 1, {&other});
        EXPECT_EQ(refusals(), 3);
        EXPECT_EQ(w->activeSceneName(), "Menu");
        w.reset();
    }
}

TEST_F(Matchmaking, ATryAfterTheRoomCapFreesMakesTheRoom) {
    startServer({"--max-rooms", "1"});
    test::TestPeer other("Old");
    occupy(other);
    MainMenu* mm = menu();
    mm->Battle();
    ASSERT_TRUE(run([&] { return server->output().find("room limit reached") != std::string::npos; }, 5, {&other}));
    // The other room closes before the next try.
    other.session.leaveRoom();
    ASSERT_TRUE(run([&] { return w->activeSceneName() == "Waiting"; }, 5, {&other})) << server->output();
    EXPECT_TRUE(session().inRoom());
    EXPECT_EQ(session().playerCount(), 1);
    EXPECT_EQ(OnlineReport::searchesFailed(), 0);
    EXPECT_EQ(countOf(server->output(), "room limit reached, creation refused"), 1u);
}

// Alone in the lobby, the player leaves to look for another room; the server refuses it the new
// one it makes (one room a minute from this address): after the tries, back in the menu.
TEST_F(Matchmaking, TheLobbyGoesBackToTheMenuWhenItsNewRoomIsRefused) {
    startServer({"--max-rooms-per-address-per-minute", "1"});
    net::NetSession& s = session();
    ASSERT_TRUE(NetworkSystem::of(*w).connect("1"));
    ASSERT_TRUE(run([&] { return s.isConnected(); }, 5));
    ASSERT_TRUE(s.createRoom());
    ASSERT_TRUE(run([&] { return s.inRoom(); }, 5));
    SceneManager::loadSceneNow(*w, "Waiting");
    auto* lobby = w->createObject("Lobby")->addComponent<Lobby>();
    lobby->menuScene = "Menu";
    lobby->gameScene = "Battle";
    lobby->rejoinMinWait = lobby->rejoinMaxWait = 0.2f;
    lobby->joinRetries = 2;
    lobby->joinRetryWait = 0.3f;
    ASSERT_TRUE(run([&] { return w->activeSceneName() == "Menu"; }, 8)) << server->output();
    EXPECT_EQ(refusals(), 3) << server->output();
    EXPECT_TRUE(s.isConnected());
    EXPECT_FALSE(s.inRoom());
    EXPECT_EQ(OnlineReport::current().value("left", ""), "no room");
    EXPECT_EQ(OnlineReport::searchesFailed(), 1);
    EXPECT_FALSE(logs.contains("connection lost"));
}

// A client in the lobby whose opponent leaves before the battle. For good: the opponent, alone a
// moment ago, went to look for another room as this player came in; the player looks on (no
// room open: it makes one) and the next player meets it. As inactive (the leave button, a lost
// connection): back in the menu.
TEST_F(Matchmaking, TheLobbyLooksOnWhenItsOpponentLeftForAnotherRoom) {
    struct Case {
        const char* name;
        bool inactive;
    } cases[] = {{"for good", false}, {"as inactive", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnlineReport::reset();
        logs.clear();
        startServer({});
        test::TestPeer first("Bo");
        ASSERT_TRUE(test::connectAndMatch(first, server->port()));
        net::NetSession& s = session();
        ASSERT_TRUE(NetworkSystem::of(*w).connect("1"));
        ASSERT_TRUE(run([&] { return s.isConnected(); }, 5, {&first}));
        s.joinRandomRoom();
        ASSERT_TRUE(run([&] { return s.inRoom() && s.playerCount() == 2; }, 5, {&first}));
        const std::string firstRoom = s.roomName();
        SceneManager::loadSceneNow(*w, "Waiting");
        auto* lobby = w->createObject("Lobby")->addComponent<Lobby>();
        lobby->menuScene = "Menu";
        lobby->gameScene = "Battle";
        w->step(1.0f / 60);
        ASSERT_FALSE(s.isMasterClient());

        first.session.leaveRoom(c.inactive);
        if (c.inactive) {
            ASSERT_TRUE(run([&] { return w->activeSceneName() == "Menu"; }, 5, {&first})) << server->output();
            EXPECT_FALSE(s.inRoom());
            EXPECT_EQ(OnlineReport::current().value("left", ""), "opponent left");
            w.reset();
            continue;
        }
        ASSERT_TRUE(run([&] { return s.inRoom() && s.roomName() != firstRoom && s.playerCount() == 1; }, 5,
                        {&first}))
            << server->output();
        EXPECT_TRUE(s.isMasterClient());
        EXPECT_EQ(w->activeSceneName(), "Waiting");
        EXPECT_EQ(OnlineReport::matchesLeft(), 0);
        EXPECT_TRUE(logs.contains("online: Bo left for another room; looking for one too"));
        test::TestPeer next("Cy");
        ASSERT_TRUE(test::connectAndMatch(next, server->port()));
        EXPECT_EQ(next.session.roomName(), s.roomName());
        EXPECT_TRUE(run([&] { return s.playerCount() == 2; }, 5, {&first, &next}));
        w.reset();
    }
}

}  // namespace
}  // namespace kelm

// A rogue peer against a real kelm master: a bare session joins the master's lobby, creates its
// castle at a forged place, a second castle and a unit, and sends the master-only calls and a
// scene load. The master refuses and counts each, stands the castle where the lobby puts the
// second player's, keeps no foreign object, and its match goes on.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "server_process.h"
#include "test_peer.h"

namespace kelm {
namespace {

using nlohmann::json;
using test::TestPeer;

pid_t spawn(const std::vector<std::string>& args, const std::string& logFile) {
    pid_t pid = fork();
    if (pid == 0) {
        FILE* f = std::fopen(logFile.c_str(), "w");
        if (f) {
            dup2(fileno(f), STDOUT_FILENO);
            dup2(fileno(f), STDERR_FILENO);
        }
        std::vector<char*> argv;
        for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        _exit(127);
    }
    return pid;
}

TEST(RoguePeer, EveryForgeryIsRefusedAndTheMatchGoesOn) {
    test::ServerProcess server;
    ASSERT_NE(server.port(), 0);
    auto dir = std::filesystem::temp_directory_path() / ("kelm-rogue-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string summaryPath = (dir / "master.json").string();
    pid_t master = spawn({KELM_BINARY, "--headless", "--realtime", "--scene", "Start Menu", "--autoplay", "--bot",
                          "name=Master", "--server", "127.0.0.1:" + std::to_string(server.port()), "--data-dir",
                          (dir / "data").string(), "--seconds", "16", "--summary-json", summaryPath},
                         (dir / "master.log").string());
    ASSERT_GT(master, 0);

    TestPeer rogue("Rogue");
    rogue.session.setSceneSync(true);
    bool wantRoom = true;
    rogue.session.hooks.onConnectedToMaster = [&] { rogue.session.joinRandomRoom(); };
    rogue.session.hooks.onJoinRandomFailed = [&](net::JoinError) { wantRoom = true; };
    ASSERT_TRUE(rogue.session.connect(test::local(server.port()), "1"));
    // Join the master's room as soon as it is open (the master is alone in its lobby).
    auto retryAt = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::pumpUntil({&rogue}, [&] {
        if (rogue.session.inRoom()) return true;
        if (wantRoom && rogue.session.isConnected() && std::chrono::steady_clock::now() >= retryAt) {
            wantRoom = false;
            retryAt = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
            rogue.session.joinRandomRoom();
        }
        return false;
    }, 10));
    // The castle at a forged place and turn, a second castle, and a unit only the master may make.
    // The castles carry the master's content digest (copied from its own castle), so they are
    // judged on the rest.
    std::vector<net::Value> digest;
    ASSERT_TRUE(test::pumpUntil({&rogue}, [&] {
        for (auto& s : rogue.spawned)
            if (s.templateName == "Online castle" && s.owner == rogue.session.masterActor()) digest = s.data;
        return !digest.empty();
    }, 10));
    ASSERT_NE(rogue.session.instantiate("Online castle", {5, 0, 7}, {0, 0.7071f, 0, 0.7071f}, 0, digest), nullptr);
    ASSERT_NE(rogue.session.instantiate("Online castle", {-40, 0, 0}, {}, 0, digest), nullptr);
    ASSERT_NE(rogue.session.instantiate("Swordsman", {0, 0, 0}, {}), nullptr);
    // The master loads the battle for the room.
    ASSERT_TRUE(test::pumpUntil({&rogue}, [&] {
        return !rogue.scenes.empty() && rogue.scenes.back() == "Online Battle";
    }, 10));
    test::pumpFor({&rogue}, 0.3);
    int masterCastle = 0;
    for (auto& s : rogue.spawned)
        if (s.templateName == "Online castle" && s.owner == rogue.session.masterActor()) masterCastle = s.id;
    ASSERT_NE(masterCastle, 0);
    net::NetView* start = rogue.session.sceneView(1);
    ASSERT_NE(start, nullptr);
    start->rpc("StartGame", net::RpcTarget::All);
    net::NetView* castle = rogue.session.view(masterCastle);
    ASSERT_NE(castle, nullptr);
    castle->rpc("EndBattleClient", net::RpcTarget::Others, 12.0f, false, 0, 0);
    castle->rpc("Disconnect", net::RpcTarget::All);
    // A non-master's scene load stays on its own peer (the session never sends it for the room;
    // the server refuses a forged one): the master must stay in the battle.
    rogue.session.loadScene("Start Menu");
    test::pumpFor({&rogue}, 3);

    int status = 0;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(40);
    while (waitpid(master, &status, WNOHANG) == 0) {
        test::pumpFor({&rogue}, 0.1);
        if (std::chrono::steady_clock::now() > deadline) {
            kill(master, SIGKILL);
            waitpid(master, &status, 0);
            FAIL() << "the master did not finish";
        }
    }
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    json s = json::parse(std::ifstream(summaryPath));
    const json& o = s["online"];
    const json& refused = o["refused"];
    EXPECT_EQ(refused["create Swordsman"]["creation by a non-master"], 1) << refused.dump();
    EXPECT_EQ(refused["create Online castle"]["second castle"], 1) << refused.dump();
    EXPECT_EQ(refused["StartGame"]["not from the master"], 1) << refused.dump();
    EXPECT_EQ(refused["EndBattleClient"]["not from the master"], 1) << refused.dump();
    EXPECT_EQ(refused["Disconnect"]["not from the master"], 1) << refused.dump();
    // The rogue's castle stands where the lobby puts the second player's castle.
    int clientCastles = 0;
    for (auto& c : o["castles"]) {
        if (c["owner"] != "client") continue;
        ++clientCastles;
        EXPECT_NEAR(c["position"][0].get<double>(), -40, 1e-3);
        EXPECT_NEAR(c["position"][2].get<double>(), 0, 1e-3);
        double y = std::fmod(c["rotationY"].get<double>() + 360, 360);
        EXPECT_LT(std::min(y, 360 - y), 0.01);
    }
    EXPECT_EQ(clientCastles, 1);
    for (auto& obj : o["networkedObjects"]) EXPECT_NE(obj["name"], "Swordsman");
    // The match went on: started, still in the battle, never left.
    EXPECT_TRUE(o.contains("startGameAfter"));
    EXPECT_EQ(s["activeScene"], "Online Battle");
    EXPECT_FALSE(o.contains("left")) << o.dump();
    EXPECT_TRUE(o["inRoom"].get<bool>());
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace kelm

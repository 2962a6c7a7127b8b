// The room server under abuse, over real sockets on 127.0.0.1: a connection
// flood, silent connections, vanishing room creators, one player filling the
// object cap, and a client that stops reading. Honest players keep playing
// during each attack and can connect, create rooms and play right after it.
//
// Every peer of a test shares the address 127.0.0.1, so the per-address caps
// are shown for what they refuse; the other defences are shown with those
// caps set out of the way.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <memory>
#include <thread>

#include "raw_peer.h"
#include "server_process.h"
#include "test_peer.h"

namespace kelm::test {
namespace {

using namespace kelm::wire;

long rssKb(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (f >> key) {
        if (key == "VmRSS:") {
            long kb = 0;
            f >> kb;
            return kb;
        }
        f.ignore(1 << 12, '\n');
    }
    return -1;
}

class Abuse : public ::testing::Test {
protected:
    void start(std::vector<std::string> args) {
        server = std::make_unique<ServerProcess>(std::move(args));
        ASSERT_NE(server->port(), 0) << server->output();
        ASSERT_TRUE(connectAndMatch(a, port()));
        ASSERT_TRUE(connectAndMatch(b, port()));
        ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.session.playerCount() == 2; }));
        view = a.session.instantiate("Castle", {}, {});
        ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.session.view(view->id()) != nullptr; }));
    }
    uint16_t port() const { return server->port(); }

    // The honest match goes on: a call from Ann reaches Bob.
    void expectMatchGoesOn(const char* when) {
        size_t before = b.calls.size();
        ASSERT_TRUE(view->rpc("Ping", RpcTarget::Others, int(before))) << when;
        EXPECT_TRUE(pumpUntil({&a, &b}, [&] { return b.calls.size() == before + 1; }))
            << when << "\n"
            << server->output();
    }
    // A newcomer connects, finds or creates a room, and a second one meets it there.
    void expectNewPlayersMeet(const char* when) {
        auto c = std::make_unique<TestPeer>("Cid");
        auto d = std::make_unique<TestPeer>("Dan");
        ASSERT_TRUE(connectAndMatch(*c, port())) << when << "\n" << server->output();
        ASSERT_TRUE(connectAndMatch(*d, port())) << when;
        EXPECT_EQ(c->session.roomName(), d->session.roomName()) << when;
        NetView* v = c->session.instantiate("Castle", {}, {});
        ASSERT_NE(v, nullptr) << when;
        EXPECT_TRUE(pumpUntil({c.get(), d.get()}, [&] { return d->alive.count(v->id()) > 0; }))
            << when;
    }
    bool logHas(const std::string& text) {
        return pumpUntil({&a, &b},
                         [&] { return server->output().find(text) != std::string::npos; });
    }

    std::unique_ptr<ServerProcess> server;
    TestPeer a{"Ann"}, b{"Bob"};
    NetView* view = nullptr;
};

// Raw peers flooding from a thread of their own (an attacker completes its
// handshakes), optionally sending their hello.
struct Flood {
    Flood(uint16_t port, int count, bool hello) {
        thread = std::thread([=, this] {
            std::vector<std::unique_ptr<RawPeer>> peers;
            while (!stop) {
                if (int(peers.size()) < count) {
                    for (int i = 0; i < 10 && int(peers.size()) < count; ++i)
                        peers.push_back(std::make_unique<RawPeer>(port));
                }
                for (auto& p : peers) {
                    bool was = p->connected;
                    p->poll(0);
                    if (!was && p->connected && hello) p->send(Hello{"1", "flood"});
                }
                int up = 0;
                for (auto& p : peers) up += p->connected && !p->disconnected;
                held = up;
                created = int(peers.size());
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
            for (auto& p : peers) p->close();
        });
    }
    ~Flood() { end(); }
    void end() {
        stop = true;
        if (thread.joinable()) thread.join();
    }
    std::thread thread;
    std::atomic<bool> stop{false};
    std::atomic<int> held{0}, created{0};
};

TEST_F(Abuse, ConnectionFloodFromOneAddressIsCapped) {
    start({"--max-clients-per-address", "8"});
    {
        Flood flood(port(), 40, true);
        ASSERT_TRUE(pumpUntil(
            {&a, &b}, [&] { return flood.created == 40; }, 10));
        pumpFor({&a, &b}, 1.0);
        // Ann and Bob hold 2 of the address's 8 connections.
        EXPECT_LE(flood.held, 6);
        EXPECT_TRUE(logHas("refused a connection from 127.0.0.1"));
        expectMatchGoesOn("during the flood");
    }
    expectMatchGoesOn("after the flood");
    expectNewPlayersMeet("after the flood");
}

TEST_F(Abuse, SilentConnectionsCannotLockPlayersOut) {
    start({"--max-clients", "64", "--max-clients-per-address", "4095", "--hello-timeout", "1"});
    {
        Flood flood(port(), 400, false);
        ASSERT_TRUE(pumpUntil(
            {&a, &b}, [&] { return flood.created >= 200; }, 10));
        expectMatchGoesOn("during the flood");
        expectNewPlayersMeet("during the flood");
        EXPECT_TRUE(logHas("silent, made way for a newer connection"));
    }
    expectNewPlayersMeet("after the flood");
}

TEST_F(Abuse, VanishedRoomCreatorsDoNotBlockNewRooms) {
    start({"--max-rooms", "12"});
    {
        // Eleven creators fill the server's rooms with Ann's and vanish
        // (their places stay as inactive for the player TTL).
        std::vector<std::unique_ptr<TestPeer>> gone;
        for (int i = 0; i < 11; ++i) {
            gone.push_back(std::make_unique<TestPeer>("ghost"));
            ASSERT_TRUE(gone.back()->session.connect(local(port()), "1"));
            ASSERT_TRUE(
                pumpUntil({gone.back().get()}, [&] { return gone.back()->session.isConnected(); }));
            gone.back()->session.createRoom();
            ASSERT_TRUE(
                pumpUntil({gone.back().get()}, [&] { return gone.back()->session.inRoom(); }));
        }
    }
    ASSERT_TRUE(logHas("' left as inactive"));
    pumpFor({&a, &b}, 0.5);
    expectMatchGoesOn("after the creators vanished");
    expectNewPlayersMeet("after the creators vanished");
    EXPECT_TRUE(logHas("closed to make way for a new room"));
}

TEST_F(Abuse, RoomCreationsPerAddressPerMinuteAreCapped) {
    start({"--max-rooms-per-address-per-minute", "6"});
    // Ann's room counts; five more come and go, then the address is refused.
    TestPeer x("Xan");
    ASSERT_TRUE(x.session.connect(local(port()), "2"));
    ASSERT_TRUE(pumpUntil({&x}, [&] { return x.session.isConnected(); }));
    int created = 0;
    for (int i = 0; i < 8; ++i) {
        x.events.clear();
        x.session.createRoom();
        ASSERT_TRUE(pumpUntil({&x}, [&] { return x.session.inRoom() || x.has("joinFailed"); }));
        if (!x.session.inRoom()) {
            EXPECT_EQ(x.lastJoinError, JoinError::RoomLimit);
            break;
        }
        ++created;
        x.session.leaveRoom(false);
        ASSERT_TRUE(pumpUntil({&x}, [&] { return x.has("leftRoom"); }));
    }
    EXPECT_EQ(created, 5);
    EXPECT_TRUE(logHas("rooms within a minute"));
    expectMatchGoesOn("after the room creations");
}

struct ShareCase {
    const char* share;
    int masterMay, clientMay;  // of a 100-object room of two
};

class ObjectShare : public Abuse, public ::testing::WithParamInterface<ShareCase> {};

TEST_P(ObjectShare, EachPlayerHasItsOwnShareOfTheRoom) {
    const ShareCase& c = GetParam();
    start({"--max-objects-per-room", "100", "--master-object-share", c.share});
    // Bob (the client) tries to fill the whole room first; Ann still gets hers.
    // Each side's count of what the other kept and its own refusals meet
    // only once every creation has been answered.
    for (int i = 0; i < 100; ++i) b.session.instantiate("Unit", {}, {});
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.alive.size() == 1 + 100 - b.refused.size(); }))
        << a.alive.size() << " " << b.refused.size();
    int bobGot = 100 - int(b.refused.size());
    for (int i = 0; i < 100; ++i) a.session.instantiate("Unit", {}, {});
    ASSERT_TRUE(pumpUntil(
        {&a, &b}, [&] { return int(b.alive.size()) == 101 - int(a.refused.size()) + bobGot; }))
        << b.alive.size() << " " << a.refused.size();
    int annGot = 101 - int(a.refused.size());  // with her castle
    EXPECT_EQ(bobGot, c.clientMay);
    EXPECT_EQ(annGot, c.masterMay);
    // What one peer holds, the other sees: nothing refused reached it.
    EXPECT_EQ(int(a.alive.size()), annGot + bobGot);
    EXPECT_EQ(int(b.alive.size()), annGot + bobGot);
    expectMatchGoesOn("with the room full");
}

INSTANTIATE_TEST_SUITE_P(Shares, ObjectShare,
                         ::testing::Values(ShareCase{"0.5", 50, 50}, ShareCase{"0.8", 80, 20}),
                         [](const auto& p) {
                             return p.param.masterMay == 50 ? "Half" : "MasterMore";
                         });

TEST_F(Abuse, ClientThatStopsReadingIsDroppedAndItsMemoryFreed) {
    start({"--max-queued-bytes", "262144", "--stats-interval", "0.3", "--player-ttl", "1"});
    // Settle and take the server's own counters as the reference.
    size_t lines = server->statLines();
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return server->statLines() >= lines + 2; }));
    long long queued0 = server->statValue("queued");
    long long cached0 = server->statValue("cached");
    ASSERT_GE(queued0, 0);
    long rss0 = rssKb(server->pid());

    // Xan sends as fast as the caps allow to Yul, who never reads again.
    TestPeer x("Xan"), y("Yul");
    ASSERT_TRUE(x.session.connect(local(port()), "1"));
    ASSERT_TRUE(pumpUntil({&x}, [&] { return x.session.isConnected(); }));
    x.session.createRoom("sink");
    ASSERT_TRUE(pumpUntil({&x}, [&] { return x.session.inRoom(); }));
    ASSERT_TRUE(y.session.connect(local(port()), "1"));
    ASSERT_TRUE(pumpUntil({&y}, [&] { return y.session.isConnected(); }));
    y.session.joinRoom("sink");
    ASSERT_TRUE(
        pumpUntil({&x, &y}, [&] { return y.session.inRoom() && x.session.playerCount() == 2; }));
    NetView* pipe = x.session.instantiate("Pipe", {}, {});
    x.session.setSendRate(60);
    std::string filler(200, 'z');
    long long peak = 0;
    long rssPeak = rss0;
    bool dropped = false;
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!dropped && std::chrono::steady_clock::now() < until) {
        for (int i = 0; i < 3; ++i) pipe->rpc("Fill", RpcTarget::Others, filler);
        for (TestPeer* p : {&a, &b, &x}) {
            p->session.service();
            p->session.flush();
        }
        peak = std::max(peak, server->statValue("queued"));
        rssPeak = std::max(rssPeak, rssKb(server->pid()));
        dropped = server->output().find("'Yul' disconnected: its queue") != std::string::npos;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(dropped) << server->output();
    EXPECT_GT(peak, queued0 + 100000) << "the queue did grow before the cap";
    expectMatchGoesOn("while a client stopped reading");

    // Once the abusers are gone (and Xan's place has expired), the counters
    // are back where they started.
    x.session.disconnect();
    ASSERT_TRUE(logHas("'Xan' expired"));
    lines = server->statLines();
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return server->statLines() >= lines + 2; }));
    EXPECT_LE(server->statValue("queued"), queued0 + 4096);
    EXPECT_LE(server->statValue("cached"), cached0);
    long rss1 = rssKb(server->pid());
    std::printf(
        "server memory: queued %lld -> peak %lld -> %lld bytes; RSS %ld -> peak %ld -> %ld KiB\n",
        queued0, peak, server->statValue("queued"), rss0, rssPeak, rss1);
    expectNewPlayersMeet("after the abusers left");
}

}  // namespace
}  // namespace kelm::test

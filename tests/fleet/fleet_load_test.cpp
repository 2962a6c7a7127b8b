// 200 bare sessions arrive in random order at three servers of one fleet and
// match the way the game does: random join, a room of two when none is open,
// and a player alone for a while leaves and tries again.
//
// The while is drawn afresh for every room a player waits in, as the game's
// lobby draws its wait. Drawn once per player, two players whose waits lie
// closer than a join takes can keep step for good: both leave at the same
// moment, both find nothing open (each one's room went as it left), both
// make a room again, and so on. One seed of this test held such a pair.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

#include "fleet_fixture.h"
#include "platform/net/net_session.h"

namespace kelm::test {
namespace {

using namespace kelm::net;
using Clock = std::chrono::steady_clock;

struct Bare {
    explicit Bare(int i) : session(quietSettings()), index(i) {}
    static SessionSettings quietSettings() {
        SessionSettings s;
        s.log = [](std::string_view) {};
        return s;
    }
    NetSession session;
    int index;
    uint16_t port = 0;
    double arriveAt = 0, aloneFor = 0;
    Clock::time_point askedAt, matchedAt, aloneSince;
    bool started = false, matched = false, leaving = false, broken = false;
    int mostSeen = 0;
};

TEST(FleetLoad, TwoHundredClientsAtThreeServersAllMeetInRoomsOfTwo) {
    KELM_NEED_REDIS();
    RedisProcess redis;
    ASSERT_TRUE(redis.ping());
    std::vector<std::string> roomy{"--max-clients-per-address", "4000",
                                   "--max-rooms-per-address-per-minute", "100000"};
    std::vector<std::unique_ptr<ServerProcess>> servers;
    for (int i = 0; i < 3; ++i) servers.push_back(fleetServer(redis, "s" + std::to_string(i + 1), roomy));
    for (auto& s : servers) ASSERT_NE(s->port(), 0);

    const int kClients = 200;
    std::mt19937 rng(20261224);
    std::vector<std::unique_ptr<Bare>> clients;
    for (int i = 0; i < kClients; ++i) {
        auto c = std::make_unique<Bare>(i);
        c->port = servers[rng() % 3]->port();
        c->arriveAt = std::uniform_real_distribution<double>(0, 3)(rng);
        Bare* b = c.get();
        // Named, so the servers' logs tell what happened to a client that never met.
        b->session.setNickname("c" + std::to_string(i));
        auto& h = b->session.hooks;
        auto seen = [b] {
            b->mostSeen = std::max(b->mostSeen, b->session.playerCount());
            if (b->session.playerCount() == 2 && !b->matched) {
                b->matched = true;
                b->matchedAt = Clock::now();
            }
        };
        h.onConnectedToMaster = [b] {
            b->askedAt = Clock::now();
            b->session.joinRandomRoom();
        };
        h.onJoinRandomFailed = [b](JoinError) {
            RoomOptions o;
            o.maxPlayers = 2;
            b->session.createRoom("", o);
        };
        h.onJoinFailed = [b](JoinError) { b->session.joinRandomRoom(); };
        h.onJoinedRoom = [b, seen, &rng] {
            b->aloneSince = Clock::now();
            b->aloneFor = std::uniform_real_distribution<double>(1.0, 2.5)(rng);
            seen();
        };
        h.onPlayerEntered = [seen](const Player&) { seen(); };
        h.onPlayerLeft = [b](const Player&) {
            if (b->matched) b->broken = true;
        };
        h.onLeftRoom = [b] {
            b->leaving = false;
            b->session.joinRandomRoom();
        };
        h.onDisconnected = [b](DisconnectReason) { b->broken = true; };
        clients.push_back(std::move(c));
    }

    auto t0 = Clock::now();
    auto since = [&](Clock::time_point t) { return std::chrono::duration<double>(t - t0).count(); };
    auto deadline = t0 + std::chrono::seconds(40);
    for (;;) {
        auto now = Clock::now();
        size_t done = 0;
        for (auto& c : clients) {
            if (!c->started && since(now) >= c->arriveAt) {
                c->started = true;
                ConnectSettings cs;
                cs.port = c->port;
                cs.embedFallback = false;
                ASSERT_TRUE(c->session.connect(cs, "1"));
            }
            c->session.service();
            c->session.flush();
            // Alone too long: leave for good and try the other rooms.
            if (c->session.inRoom() && !c->matched && !c->leaving &&
                c->session.playerCount() == 1 &&
                std::chrono::duration<double>(now - c->aloneSince).count() > c->aloneFor) {
                c->leaving = true;
                c->session.leaveRoom(false);
            }
            done += c->matched;
        }
        if (done == clients.size() || now > deadline) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    std::map<std::string, int> perRoom;
    std::vector<double> waits;
    uint64_t redirects = 0;
    for (auto& c : clients) {
        if (!c->matched) {
            std::string trail;
            std::string nick = "'c" + std::to_string(c->index) + "'";
            for (auto& s : servers) {
                std::string out = s->output();
                for (size_t at = 0, end; at < out.size(); at = end + 1) {
                    end = out.find('\n', at);
                    if (end == std::string::npos) end = out.size();
                    std::string_view line(out.data() + at, end - at);
                    if (line.find(nick) != std::string_view::npos)
                        trail += "  [:" + std::to_string(s->port()) + "] " + std::string(line) + "\n";
                }
            }
            ADD_FAILURE() << "client " << c->index << " never met anyone (waiting "
                          << c->aloneFor << " s before leaving; "
                          << (c->session.inRoom() ? "in room " + c->session.roomName() : "in no room")
                          << ", " << c->session.stats().redirects << " redirects); its trail:\n"
                          << trail;
        }
        EXPECT_FALSE(c->broken) << "client " << c->index << " lost its opponent or server";
        EXPECT_LE(c->mostSeen, 2) << "client " << c->index;
        if (!c->matched) continue;
        ++perRoom[c->session.roomName()];
        waits.push_back(std::chrono::duration<double>(c->matchedAt - c->askedAt).count());
        redirects += c->session.stats().redirects;
    }
    for (auto& [room, n] : perRoom) EXPECT_EQ(n, 2) << room;
    ASSERT_FALSE(waits.empty());
    std::sort(waits.begin(), waits.end());
    // Nobody waits long while others of its version wait too.
    EXPECT_LT(waits.back(), 10.0);
    std::printf("fleet load: %zu matched in %zu rooms, %llu redirects; wait median %.2f s, "
                "p99 %.2f s, max %.2f s\n",
                waits.size(), perRoom.size(), (unsigned long long)redirects,
                waits[waits.size() / 2], waits[std::min(waits.size() - 1, waits.size() * 99 / 100)],
                waits.back());
    EXPECT_GT(redirects, 0u) << "no join crossed servers";
    // Every reserved place was there when its player came, unless its room
    // had closed meanwhile as its only player left (a race of the leaving
    // rule above, which the servers count apart).
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    long long gone = 0;
    for (auto& s : servers) {
        EXPECT_EQ(s->statValue("tickets-refused"), 0) << s->output();
        gone += std::max(0LL, s->statValue("tickets-room-gone"));
    }
    std::printf("fleet load: %lld players sent to a room that closed before they came\n", gone);
}

}  // namespace
}  // namespace kelm::test

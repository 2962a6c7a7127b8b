// A fleet of kelm-server processes sharing one real redis-server: joins
// across servers, tickets, a server or Redis lost, rejoin, the fleet list.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <random>
#include <set>

#include "fleet/redis_directory.h"
#include "fleet_fixture.h"
#include "lossy_relay.h"
#include "raw_peer.h"
#include "test_peer.h"

namespace kelm::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Waits for `done`, servicing `players` meanwhile as their games do each
// frame: a client left unserviced goes silent, and its server rightly drops
// it after its peer timeout, which a wait of a few seconds can reach.
bool waitFor(const std::function<bool()>& done, double seconds,
             std::initializer_list<TestPeer*> players = {}) {
    auto deadline = Clock::now() + std::chrono::milliseconds(int(seconds * 1000));
    for (;;) {
        for (auto* p : players) {
            p->session.service();
            p->session.flush();
        }
        if (done()) return true;
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
}

// What a bound allows past the time the settings promise: a loaded machine
// wakes threads late, and the sanitizer build runs slower still, so it grows
// with the time limits.
double slack(double seconds) {
    return seconds * KELM_TEST_TIME_SCALE;
}

double inSeconds(int ms) {
    return ms / 1000.0;
}

bool logHas(ServerProcess& s, const std::string& text) {
    return s.output().find(text) != std::string::npos;
}

// A raw client past its hello.
std::unique_ptr<RawPeer> rawClient(uint16_t port, const std::string& nick) {
    auto p = std::make_unique<RawPeer>(port);
    if (!p->waitConnected()) return nullptr;
    p->send(wire::Hello{"1", nick});
    p->poll(50);
    return p;
}

template <class T>
bool rawGot(RawPeer& p, double seconds) {
    return waitFor(
        [&] {
            p.poll(5);
            return !p.got<T>().empty();
        },
        seconds);
}

class Fleet : public ::testing::Test {
protected:
    void SetUp() override {
        KELM_NEED_REDIS();
        redis = std::make_unique<RedisProcess>();
        ASSERT_TRUE(redis->ping()) << "redis-server did not start";
    }
    std::string openRooms() { return redis->query({"ZCARD", "kelm:open:1"}); }
    // A directory client of its own, as a server holds one (no server behind the address).
    std::unique_ptr<fleet::RedisDirectory> directory(const std::string& id, int ticketMs) {
        fleet::DirectorySettings ds;
        ds.url = *fleet::parseDirectoryUrl(redis->url());
        ds.serverId = id;
        ds.publicAddress = "127.0.0.1:1";
        ds.ticketMs = ticketMs;
        auto d = std::make_unique<fleet::RedisDirectory>(ds);
        d->start([](std::string_view) {});
        return d;
    }
    std::unique_ptr<RedisProcess> redis;
};

// ---------------------------------------------------------------- matchmaking

TEST_F(Fleet, RandomJoinOnAnotherServerFollowsTheRedirect) {
    auto s1 = fleetServer(*redis, "s1");
    auto s2 = fleetServer(*redis, "s2");
    TestPeer a("Ann"), b("Bob");
    ASSERT_TRUE(connectAndMatch(a, s1->port()));
    ASSERT_EQ(a.session.playerCount(), 1);
    ASSERT_TRUE(waitFor([&] { return openRooms() == "1"; }, 3)) << "the room was never listed";
    EXPECT_EQ(redis->query({"HGET", "kelm:room:" + a.session.roomName(), "server"}), "s1");

    ASSERT_TRUE(connectAndMatch(b, s2->port()));
    EXPECT_EQ(b.session.roomName(), a.session.roomName());
    EXPECT_EQ(b.session.stats().redirects, 1u);
    EXPECT_FALSE(b.has("joinRandomFailed")) << "the game saw nothing of the redirect";
    EXPECT_EQ(b.count("connected"), 1);
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.has("entered:Bob"); }));

    // The match runs on s1: a creation of Ann reaches Bob, a call of Bob reaches Ann.
    NetView* castle = a.session.instantiate("Castle", {1, 0, 0}, {});
    ASSERT_TRUE(castle);
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.alive.count(castle->id()) == 1; }));
    b.session.view(castle->id())->rpc("Hit", RpcTarget::MasterClient, 7);
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return !a.calls.empty(); }));
    EXPECT_EQ(a.calls.back().method, "Hit");

    // Full now: out of the open list; s2 has let Bob go.
    EXPECT_TRUE(waitFor([&] { return openRooms() == "0"; }, 3));
    EXPECT_EQ(redis->query({"HGET", "kelm:room:" + a.session.roomName(), "players"}), "2");
    EXPECT_TRUE(logHas(*s2, "sent to server s1"));
    EXPECT_TRUE(waitFor([&] { return s2->statValue("clients") == 0; }, 3)) << s2->output();
}

TEST_F(Fleet, NoRoomAnywhereCreatesOneWhereTheClientIs) {
    auto s1 = fleetServer(*redis, "s1");
    auto s2 = fleetServer(*redis, "s2");
    TestPeer a("Ann"), other("Old");
    // A room of another game version is not a match.
    ASSERT_TRUE(connectAndMatch(other, s1->port(), "2"));
    ASSERT_TRUE(connectAndMatch(a, s2->port()));
    EXPECT_TRUE(a.has("joinRandomFailed"));
    EXPECT_EQ(a.session.stats().redirects, 0u);
    EXPECT_NE(a.session.roomName(), other.session.roomName());
    EXPECT_TRUE(waitFor(
        [&] { return redis->query({"HGET", "kelm:room:" + a.session.roomName(), "server"}) == "s2"; },
        3));
}

// Every take races for one last place from four servers at once: one wins.
TEST_F(Fleet, LastPlaceIsTakenExactlyOnce) {
    auto holder = directory("holder", 600);
    ASSERT_TRUE(waitFor([&] { return holder->up(); }, 3));
    server::DirectoryRoom room{"room-last", "1", 2, 1, true, true, {}};
    holder->publish(room);
    ASSERT_TRUE(waitFor([&] { return openRooms() == "1"; }, 3));

    std::vector<std::unique_ptr<fleet::RedisDirectory>> takers;
    for (int i = 0; i < 4; ++i) takers.push_back(directory("taker" + std::to_string(i), 600));
    for (auto& t : takers) ASSERT_TRUE(waitFor([&] { return t->up(); }, 3));
    std::vector<std::thread> threads;
    for (auto& t : takers)
        threads.emplace_back([&t] {
            for (int k = 0; k < 25; ++k) t->take(uint64_t(k), "1", "");
        });
    for (auto& th : threads) th.join();
    std::vector<server::DirectoryAnswer> answers;
    auto takes = [&](fleet::RedisDirectory& t) {
        std::vector<server::DirectoryAnswer> got;
        t.poll(got);
        for (auto& a : got)
            if (a.kind == server::DirectoryAnswer::Kind::Take) answers.push_back(a);
    };
    ASSERT_TRUE(waitFor(
        [&] {
            for (auto& t : takers) takes(*t);
            return answers.size() == 100;
        },
        5));
    std::vector<std::string> tickets;
    for (auto& a : answers) {
        EXPECT_TRUE(a.ok) << a.error;
        if (!a.room.empty()) {
            EXPECT_EQ(a.room, "room-last");
            EXPECT_EQ(a.server, "holder");
            EXPECT_EQ(a.address, "127.0.0.1:1");
            EXPECT_EQ(a.ticket.size(), 32u);
            tickets.push_back(a.ticket);
        }
    }
    ASSERT_EQ(tickets.size(), 1u) << "the last place went out more than once (or not at all)";

    // An unused reservation runs out and the place is there again.
    std::this_thread::sleep_for(700ms);
    takers[0]->take(1000, "1", "");
    answers.clear();
    ASSERT_TRUE(waitFor(
        [&] {
            takes(*takers[0]);
            return !answers.empty();
        },
        3));
    EXPECT_EQ(answers[0].room, "room-last");
    EXPECT_NE(answers[0].ticket, tickets[0]);

    // A player in (the holder reports the reservation used): full, off the list.
    room.players = 2;
    room.listed = false;
    room.consumed = {answers[0].ticket};
    holder->publish(room);
    EXPECT_TRUE(waitFor([&] { return openRooms() == "0"; }, 3));
    EXPECT_EQ(redis->query({"ZCARD", "kelm:resv:room-last"}), "0");
}

// A random join reads past any number of rooms that cannot take anyone to the
// free one behind them: rooms whose places are all held by tickets in flight
// (they stay listed), and stale entries (room gone, server gone, full, closed,
// of another version), which leave the list as they are read.
TEST_F(Fleet, ARandomJoinFindsTheFreeRoomBehindAnyNumberThatTakeNobody) {
    constexpr int kAhead = 150;  // more than one page of the take script
    auto holder = directory("holder", 3000);
    // Its tickets outlast the test: a held place is not freed by the clock meanwhile.
    auto taker = directory("taker", 60000);
    ASSERT_TRUE(waitFor([&] { return holder->up() && taker->up(); }, 3));
    uint64_t tag = 0;
    // Takes `n` rooms at random for `version` at once; "" for each take that found none.
    auto takeMany = [&](const std::string& version, int n) {
        std::map<uint64_t, std::string> rooms;
        for (int i = 0; i < n; ++i) {
            rooms[++tag] = "(no answer)";
            taker->take(tag, version, "");
        }
        size_t answered = 0;
        waitFor(
            [&] {
                std::vector<server::DirectoryAnswer> got;
                taker->poll(got);
                for (auto& a : got)
                    if (a.kind == server::DirectoryAnswer::Kind::Take && rooms.count(a.tag)) {
                        EXPECT_TRUE(a.ok) << a.error;
                        rooms[a.tag] = a.room;
                        ++answered;
                    }
                return answered == size_t(n);
            },
            10);
        std::vector<std::string> out;
        for (auto& [t, r] : rooms) out.push_back(r);
        return out;
    };
    auto take = [&](const std::string& version) { return takeMany(version, 1)[0]; };
    auto listed = [&](const std::string& version) {
        return redis->query({"ZCARD", "kelm:open:" + version});
    };
    auto name = [](const std::string& kind, int i) {
        char b[16];
        std::snprintf(b, sizeof b, "%03d", i);
        return kind + "-" + b;
    };

    // Stale entries written as a directory that lost track of them would leave
    // them; each older than the free room.
    struct Stale {
        const char* kind;
        const char* server;
        const char* version;  // of the room itself (the list is "v-KIND")
        const char* players;  // of 2
        const char* listed;
        bool hash;  // false: the room is gone, only its entry is left
    };
    const Stale stale[] = {
        {"gone", "holder", "", "1", "1", false},
        {"ghost", "ghost", "", "1", "1", true},  // a server that stopped beating
        {"full", "holder", "", "2", "1", true},
        {"closed", "holder", "", "1", "0", true},
        {"other", "holder", "2", "1", "1", true},
    };
    for (const Stale& c : stale) {
        SCOPED_TRACE(c.kind);
        const std::string version = std::string("v-") + c.kind;
        for (int i = 0; i < kAhead; ++i) {
            const std::string room = name(c.kind, i);
            if (c.hash)
                redis->query({"HSET", "kelm:room:" + room, "server", c.server, "version",
                              *c.version ? c.version : version, "max", "2", "players", c.players,
                              "open", c.listed, "listed", c.listed, "created", std::to_string(i + 1)});
            redis->query({"ZADD", "kelm:open:" + version, std::to_string(i + 1), room});
        }
        ASSERT_EQ(listed(version), std::to_string(kAhead));
        holder->publish({std::string("free-") + c.kind, version, 2, 1, true, true, {}});
        ASSERT_TRUE(waitFor([&] { return listed(version) == std::to_string(kAhead + 1); }, 3));
        EXPECT_EQ(take(version), std::string("free-") + c.kind);
        // Read once and gone: only the free room is listed (its last place now held).
        EXPECT_EQ(listed(version), "1");
        EXPECT_EQ(take(version), "");
    }

    // Rooms whose one free place is held by a ticket not yet redeemed.
    const std::string version = "v-held";
    for (int i = 0; i < kAhead; ++i) holder->publish({name("held", i), version, 2, 1, true, true, {}});
    ASSERT_TRUE(waitFor([&] { return listed(version) == std::to_string(kAhead); }, 3));
    std::vector<std::string> taken = takeMany(version, kAhead);
    std::set<std::string> held(taken.begin(), taken.end());
    ASSERT_EQ(held.size(), size_t(kAhead));
    ASSERT_FALSE(held.count(""));
    std::this_thread::sleep_for(5ms);  // created after every held room
    holder->publish({"free-held", version, 2, 1, true, true, {}});
    ASSERT_TRUE(waitFor([&] { return listed(version) == std::to_string(kAhead + 1); }, 3));
    EXPECT_EQ(take(version), "free-held");
    // The held rooms stay listed: their places come back if the tickets run out.
    EXPECT_EQ(listed(version), std::to_string(kAhead + 1));
    EXPECT_EQ(take(version), "");
}

// ---------------------------------------------------------------- tickets

// Takes a ticket for `creator`'s room: a raw client at `via` asks for a
// random join and keeps the redirect it is sent.
wire::Redirect ticketFor(uint16_t via) {
    auto p = rawClient(via, "Raw");
    if (!p) return {};
    p->send(wire::JoinRandom{});
    if (!rawGot<wire::Redirect>(*p, 3)) return {};
    return p->got<wire::Redirect>().front();
}

TEST_F(Fleet, TicketsAreCheckedByTheServerThatHoldsTheRoom) {
    auto s1 = fleetServer(*redis, "s1");
    auto s2 = fleetServer(*redis, "s2");
    auto brief = fleetServer(*redis, "s3", {"--ticket-ms", "300"});
    ServerProcess alone;  // no directory: nothing to check a ticket with

    struct Case {
        const char* name;
        // Present the ticket (or a mangled one) at s1; true when joined.
        std::function<void(wire::Redirect&, std::string& room)> mangle;
        uint16_t issuer;
        int waitMs;
        bool joins;
        uint16_t at;
        bool roomClosesFirst;  // its only player leaves while the joiner is on its way
    };
    std::string otherRoom;
    std::vector<Case> cases = {
        {"valid", [](wire::Redirect&, std::string&) {}, s2->port(), 0, true, s1->port(), false},
        {"forged", [](wire::Redirect& r, std::string&) { r.ticketLo ^= 0x5a5a5a5a5a5a5a5aull; },
         s2->port(), 0, false, s1->port(), false},
        {"wrong room", [&](wire::Redirect&, std::string& room) { room = otherRoom; }, s2->port(),
         0, false, s1->port(), false},
        {"expired", [](wire::Redirect&, std::string&) {}, brief->port(), 700, false, s1->port(),
         false},
        {"at a server without a directory", [](wire::Redirect&, std::string&) {}, s2->port(), 0,
         false, alone.port(), false},
        // Refused, not left waiting: the game then makes a room of its own.
        {"its room closed meanwhile", [](wire::Redirect&, std::string&) {}, s2->port(), 0, false,
         s1->port(), true},
    };
    // A second room on s1, full and closed: what the wrong-room case names.
    TestPeer o1("O1"), o2("O2");
    ASSERT_TRUE(connectAndMatch(o1, s1->port()));
    ASSERT_TRUE(connectAndMatch(o2, s1->port()));
    otherRoom = o1.session.roomName();
    ASSERT_EQ(o2.session.roomName(), otherRoom);

    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        TestPeer creator("Cre");
        ASSERT_TRUE(connectAndMatch(creator, s1->port()));
        ASSERT_TRUE(waitFor([&] { return openRooms() == "1"; }, 3));
        wire::Redirect r = ticketFor(c.issuer);
        ASSERT_EQ(r.room, creator.session.roomName());
        ASSERT_EQ(r.port, s1->port());
        std::string room = r.room;
        c.mangle(r, room);
        std::this_thread::sleep_for(std::chrono::milliseconds(c.waitMs));
        if (c.roomClosesFirst) {
            creator.session.leaveRoom();
            ASSERT_TRUE(pumpUntil({&creator}, [&] { return !creator.session.inRoom(); }));
            ASSERT_TRUE(waitFor(
                [&] { return redis->query({"EXISTS", "kelm:room:" + room}) == "0"; }, 3));
        }
        auto p = rawClient(c.at, "Joiner");
        ASSERT_TRUE(p);
        p->send(wire::JoinTicket{room, r.ticketHi, r.ticketLo});
        ASSERT_TRUE(waitFor(
            [&] {
                p->poll(5);
                return !p->got<wire::Joined>().empty() || !p->got<wire::JoinFailed>().empty();
            },
            3));
        if (c.joins) {
            ASSERT_EQ(p->got<wire::Joined>().size(), 1u);
            EXPECT_EQ(p->got<wire::Joined>()[0].room, r.room);
            // The same ticket again: used up.
            auto again = rawClient(s1->port(), "Again");
            again->send(wire::JoinTicket{room, r.ticketHi, r.ticketLo});
            ASSERT_TRUE(rawGot<wire::JoinFailed>(*again, 3));
            EXPECT_EQ(again->got<wire::JoinFailed>()[0].error, JoinError::TicketRefused);
            again.reset();
        } else {
            ASSERT_EQ(p->got<wire::JoinFailed>().size(), 1u);
            EXPECT_EQ(p->got<wire::JoinFailed>()[0].error, JoinError::TicketRefused);
        }
        // Leave the room clean for the next case.
        p.reset();
        creator.session.leaveRoom();
        pumpUntil({&creator}, [&] { return !creator.session.inRoom(); });
        ASSERT_TRUE(waitFor([&] { return openRooms() == "0"; }, 3));
    }
    EXPECT_TRUE(logHas(*s1, "refused (ticket unknown, used or expired)")) << s1->output();
    EXPECT_TRUE(logHas(*s1, "refused (ticket issued for another room)"));
    EXPECT_TRUE(logHas(alone, "refused (this server has no room directory)"));
    EXPECT_TRUE(logHas(*s1, "refused (its room closed before the player came)")) << s1->output();
    // Told apart from the tickets that should never have come (the used,
    // forged, wrong-room and expired ones).
    EXPECT_TRUE(waitFor(
        [&] {
            return s1->statValue("tickets-room-gone") == 1 &&
                   s1->statValue("tickets-refused") == 4;
        },
        3))
        << s1->output();
}

// A client gives up on a redirect while the other server seats it, its answer
// slow to come back: the seat is handed back at once. The room's master sees
// the player leave (not an opponent who never plays, held until the player's
// timeout and then as an inactive player's place), and the room is open to
// the next player again.
TEST_F(Fleet, ARedirectGivenUpOnLeavesNoSeatBehind) {
    // In front of s1, which publishes it: what s1 sends the client comes late.
    LossyRelay slow(0, 0, 20);
    slow.setDownDelay(1500);
    ServerProcess s1({"--directory", redis->url(), "--public-address",
                      "127.0.0.1:" + std::to_string(slow.port()), "--server-id", "s1",
                      "--stats-interval", "0.5"});
    slow.setTarget(s1.port());
    auto s2 = fleetServer(*redis, "s2", {"--ticket-ms", "6000"});
    ASSERT_TRUE(waitFor([&] { return logHas(s1, "as server s1"); }, 5)) << s1.output();

    TestPeer a("Ann"), b("Bob");
    ASSERT_TRUE(connectAndMatch(a, s1.port()));
    ASSERT_TRUE(waitFor([&] { return openRooms() == "1"; }, 3));
    // Its hello and ticket reach s1 about 1.6 s after the redirect, the
    // answer comes back 1.5 s later: the client gives up in between.
    ConnectSettings cs = local(s2->port());
    cs.connectTimeoutMs = 2300;
    b.session.hooks.onConnectedToMaster = [&] { b.session.joinRandomRoom(); };
    ASSERT_TRUE(b.session.connect(cs, "1"));
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.has("joinRandomFailed"); }, 10));
    ASSERT_EQ(b.session.stats().redirects, 1u);
    ASSERT_FALSE(b.session.inRoom());
    ASSERT_TRUE(a.has("entered:Bob")) << "s1 never seated the client; the case did not happen";

    EXPECT_TRUE(pumpUntil({&a, &b}, [&] { return a.has("left:Bob"); }, 1.5))
        << "the seat is still held\n" << s1.output();
    EXPECT_FALSE(a.has("inactive:Bob"));
    EXPECT_EQ(a.session.playerCount(), 1);
    EXPECT_TRUE(pumpUntil({&a, &b}, [&] { return openRooms() == "1"; }, 3)) << "the room takes no one";
    // The late answer changes nothing, and s1 lets the connection go.
    pumpFor({&a, &b}, 2);
    EXPECT_FALSE(b.session.inRoom());
    EXPECT_EQ(a.session.playerCount(), 1);
    EXPECT_FALSE(a.has("inactive:Bob"));
    EXPECT_TRUE(pumpUntil({&a, &b}, [&] { return s1.statValue("clients") == 1; }, 6)) << s1.output();
    EXPECT_FALSE(logHas(s1, "'Bob' left as inactive")) << s1.output();
}

// A game that closes in the middle of a redirect, just after the other
// server seated it: the seat is handed back at once (its opponent sees a
// player leave, not an inactive place held until the player's timeout), and
// closing waits no longer than its bound. Both ways a session ends.
TEST_F(Fleet, ClosingDuringARedirectLeavesNoSeatBehind) {
    for (bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "disconnect()");
        // In front of s1, which publishes it: what s1 sends the client comes late.
        LossyRelay slow(0, 0, 20);
        slow.setDownDelay(1500);
        ServerProcess s1({"--directory", redis->url(), "--public-address",
                          "127.0.0.1:" + std::to_string(slow.port()), "--server-id", "s1"});
        slow.setTarget(s1.port());
        auto s2 = fleetServer(*redis, "s2", {"--ticket-ms", "6000"});
        ASSERT_TRUE(waitFor([&] { return logHas(s1, "as server s1"); }, 5)) << s1.output();

        TestPeer a("Ann");
        auto b = std::make_unique<TestPeer>("Bob");
        ASSERT_TRUE(connectAndMatch(a, s1.port()));
        ASSERT_TRUE(waitFor([&] { return openRooms() == "1"; }, 3));
        b->session.hooks.onConnectedToMaster = [&] { b->session.joinRandomRoom(); };
        ASSERT_TRUE(b->session.connect(local(s2->port()), "1"));
        // s1 seats Bob; its answer is on the way for 1.5 s.
        ASSERT_TRUE(pumpUntil({&a, b.get()}, [&] { return a.has("entered:Bob"); }, 10)) << s1.output();
        ASSERT_EQ(b->session.stats().redirects, 1u);
        ASSERT_FALSE(b->session.inRoom());

        auto closing = Clock::now();
        if (destroy)
            b.reset();
        else
            b->session.disconnect();
        double took = std::chrono::duration<double>(Clock::now() - closing).count();
        EXPECT_LT(took, NetSession::kShutdownLeaveMs * 1e-3 + 0.5) << "closing waited past its bound";

        EXPECT_TRUE(pumpUntil({&a}, [&] { return a.has("left:Bob"); }, 1.5)) << "the seat is still held\n"
                                                                             << s1.output();
        EXPECT_FALSE(a.has("inactive:Bob"));
        EXPECT_EQ(a.session.playerCount(), 1);
        EXPECT_TRUE(waitFor([&] { return openRooms() == "1"; }, 3)) << "the room takes no one";
        EXPECT_FALSE(logHas(s1, "'Bob' left as inactive")) << s1.output();
        a.session.disconnect();
        b.reset();
        ASSERT_TRUE(waitFor([&] { return openRooms() == "0"; }, 3));
    }
}

// ---------------------------------------------------------------- faults

TEST_F(Fleet, DeadServersRoomsLeaveTheDirectoryAndOthersPlayOn) {
    // The killed server's entry expires at most `expiryMs` after the kill (its
    // last beat came before it), and the next beat of the live one, at most
    // `heartbeatMs` later, sweeps its rooms: 5 s with the defaults.
    const fleet::DirectorySettings ds;
    const double bound = inSeconds(ds.expiryMs + ds.heartbeatMs) + slack(1.0);
    auto s1 = fleetServer(*redis, "s1");
    auto s2 = fleetServer(*redis, "s2");
    TestPeer a("Ann"), b1("B1"), b2("B2");
    ASSERT_TRUE(connectAndMatch(b1, s2->port()));
    ASSERT_TRUE(connectAndMatch(b2, s2->port()));
    ASSERT_EQ(b1.session.roomName(), b2.session.roomName());
    ASSERT_TRUE(connectAndMatch(a, s1->port()));
    std::string dead = a.session.roomName();
    ASSERT_TRUE(waitFor([&] { return openRooms() == "1"; }, 3, {&b1, &b2}));

    s1->signal(SIGKILL);
    auto killedAt = Clock::now();
    // The players on s2 keep playing meanwhile.
    ASSERT_TRUE(waitFor([&] { return redis->query({"EXISTS", "kelm:room:" + dead}) == "0"; },
                        2 * bound, {&a, &b1, &b2}))
        << "the dead server's room never left the directory";
    double gone = std::chrono::duration<double>(Clock::now() - killedAt).count();
    EXPECT_LT(gone, bound) << "the dead server's room stayed listed " << gone << " s";
    EXPECT_EQ(openRooms(), "0");
    EXPECT_EQ(redis->query({"SISMEMBER", "kelm:servers", "s1"}), "0");
    // Logged by s2's directory thread once Redis has answered the sweep: it
    // may come a moment after the room is gone.
    EXPECT_TRUE(waitFor([&] { return logHas(*s2, "swept 1 rooms of servers gone silent: s1"); },
                        slack(1.0), {&a, &b1, &b2}))
        << s2->output();

    // Ann is back at her menu (the connection lost); the match on s2 goes on.
    ASSERT_TRUE(pumpUntil({&a, &b1, &b2}, [&] { return a.has("disconnected"); },
                          inSeconds(ConnectSettings{}.peerTimeoutMs) + slack(3.0)));
    NetView* v = b1.session.instantiate("Castle", {}, {});
    ASSERT_TRUE(v);
    ASSERT_TRUE(pumpUntil({&b1, &b2}, [&] { return b2.alive.count(v->id()) == 1; }));

    // Nobody is sent to the dead room.
    TestPeer c("Cid");
    ASSERT_TRUE(connectAndMatch(c, s2->port()));
    EXPECT_EQ(c.session.stats().redirects, 0u);
    EXPECT_EQ(c.session.playerCount(), 1);
}

TEST_F(Fleet, LostRedisKeepsMatchesRefusesCrossJoinsAndComesBack) {
    auto s1 = fleetServer(*redis, "s1");
    auto s2 = fleetServer(*redis, "s2");
    TestPeer a("Ann"), b("Bob");
    ASSERT_TRUE(connectAndMatch(a, s1->port()));
    ASSERT_TRUE(waitFor([&] { return openRooms() == "1"; }, 3));
    wire::Redirect held;
    ASSERT_TRUE(connectAndMatch(b, s2->port()));
    ASSERT_EQ(b.session.roomName(), a.session.roomName());
    // A ticket for a second room on s1, to present while Redis is gone.
    TestPeer x("Xen");
    ASSERT_TRUE(connectAndMatch(x, s1->port()));
    ASSERT_TRUE(waitFor([&] { return openRooms() == "1"; }, 3));
    held = ticketFor(s2->port());
    ASSERT_EQ(held.room, x.session.roomName());

    redis->kill(SIGKILL);
    ASSERT_TRUE(waitFor([&] { return logHas(*s1, "directory: lost") && logHas(*s2, "directory: lost"); },
                        5, {&a, &b}))
        << s1->output();
    // The match goes on.
    NetView* v = a.session.instantiate("Castle", {}, {});
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.alive.count(v->id()) == 1; }));
    // A redirected join cannot be checked: refused, with the reason in the log.
    auto p = rawClient(s1->port(), "Late");
    p->send(wire::JoinTicket{held.room, held.ticketHi, held.ticketLo});
    ASSERT_TRUE(waitFor(
        [&] {
            p->poll(5);
            return !p->got<wire::JoinFailed>().empty();
        },
        3, {&a, &b}));
    EXPECT_EQ(p->got<wire::JoinFailed>()[0].error, JoinError::TicketRefused);
    EXPECT_TRUE(logHas(*s1, "the room directory is unreachable")) << s1->output();
    x.session.leaveRoom();
    ASSERT_TRUE(pumpUntil({&x, &a, &b}, [&] { return !x.session.inRoom(); }));
    // A random join stays on its own server, and says so.
    TestPeer c("Cid");
    ASSERT_TRUE(connectAndMatch(c, s2->port()));
    EXPECT_EQ(c.session.stats().redirects, 0u);
    EXPECT_TRUE(logHas(*s2, "directory down: client")) << s2->output();
    EXPECT_TRUE(waitFor([&] { return s2->output().find("directory=down") != std::string::npos; }, 3,
                        {&a, &b, &c}));

    // Redis is back (empty): the servers publish their rooms again and
    // matchmaking across them works within seconds: a server tries again
    // every `retryMs`, and its first beat and its rooms follow at once.
    const fleet::DirectorySettings ds;
    ASSERT_TRUE(redis->start());
    auto backAt = Clock::now();
    ASSERT_TRUE(waitFor([&] { return logHas(*s1, "directory: back at") && logHas(*s2, "directory: back at"); },
                        5, {&a, &b, &c}));
    ASSERT_TRUE(waitFor(
        [&] { return redis->query({"HGET", "kelm:room:" + c.session.roomName(), "server"}) == "s2"; },
        5, {&a, &b, &c}));
    TestPeer e("Eve");
    ASSERT_TRUE(connectAndMatch(e, s1->port()));
    double back = std::chrono::duration<double>(Clock::now() - backAt).count();
    EXPECT_EQ(e.session.stats().redirects, 1u);
    EXPECT_EQ(e.session.roomName(), c.session.roomName()) << "the oldest open room was Cid's";
    EXPECT_LT(back, inSeconds(ds.retryMs) + slack(2.0));
    // The match played through it all.
    size_t before = a.calls.size();
    b.session.view(v->id())->rpc("Hit", RpcTarget::MasterClient, 1);
    EXPECT_TRUE(pumpUntil({&a, &b}, [&] { return a.calls.size() > before; })) << s1->output();
    EXPECT_TRUE(a.session.inRoom() && b.session.inRoom());
}

// The directory's calls run on a thread of their own with short timeouts: a
// Redis that hangs (no answer, no closed connection) never holds up a match,
// and a join waits at most about one timeout before it is served locally.
TEST_F(Fleet, AHungRedisNeverStallsAMatch) {
    auto s1 = fleetServer(*redis, "s1");
    auto s2 = fleetServer(*redis, "s2");
    TestPeer a("Ann"), b("Bob");
    ASSERT_TRUE(connectAndMatch(a, s1->port()));
    ASSERT_TRUE(waitFor([&] { return openRooms() == "1"; }, 3));
    ASSERT_TRUE(connectAndMatch(b, s2->port()));
    NetView* v = a.session.instantiate("Castle", {}, {});
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.alive.count(v->id()) == 1; }));

    redis->signal(SIGSTOP);
    // Calls keep crossing the room while the server's directory waits in vain.
    double worst = 0;
    for (int i = 0; i < 20; ++i) {
        size_t before = a.calls.size();
        auto sent = Clock::now();
        b.session.view(v->id())->rpc("Ping", RpcTarget::MasterClient, i);
        ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.calls.size() > before; }, 3));
        worst = std::max(worst, std::chrono::duration<double>(Clock::now() - sent).count());
        std::this_thread::sleep_for(50ms);
    }
    // Not scaled: a call held up by the hung directory waits a whole timeout.
    const fleet::DirectorySettings ds;
    EXPECT_LT(worst, inSeconds(ds.timeoutMs) / 2) << "a call waited on the hung directory";
    // A new join is served by the server it asked, after at most a timeout or
    // two (the call in flight, then its own).
    TestPeer c("Cid");
    auto asked = Clock::now();
    ASSERT_TRUE(connectAndMatch(c, s1->port()));
    EXPECT_LT(std::chrono::duration<double>(Clock::now() - asked).count(),
              inSeconds(2 * ds.timeoutMs) + slack(1.5));
    EXPECT_TRUE(waitFor([&] { return logHas(*s1, "directory: lost"); }, 3)) << s1->output();
    redis->signal(SIGCONT);
    EXPECT_TRUE(waitFor([&] { return logHas(*s1, "directory: back at"); }, 5)) << s1->output();
}

// A room closed while the directory cannot be reached still leaves it once
// the directory answers again; left listed, every random join in the fleet
// would be sent to a room that is not there.
TEST_F(Fleet, ARoomClosedWhileRedisIsAwayLeavesTheDirectoryWhenItIsBack) {
    auto s1 = fleetServer(*redis, "s1");
    auto s2 = fleetServer(*redis, "s2");
    TestPeer a("Ann");
    ASSERT_TRUE(connectAndMatch(a, s1->port()));
    std::string room = a.session.roomName();
    ASSERT_TRUE(waitFor([&] { return openRooms() == "1"; }, 3));

    // The servers' connections are cut as the room closes: its removal meets
    // a dead connection (or no connection at all), and s1 is back within its
    // retry period, long before its entry expires (a fresh start would wipe
    // its rooms anyway and hide the case).
    ASSERT_NE(redis->query({"CLIENT", "KILL", "TYPE", "normal"}), "");
    a.session.leaveRoom();
    ASSERT_TRUE(pumpUntil({&a}, [&] { return !a.session.inRoom(); }));
    ASSERT_TRUE(waitFor([&] { return logHas(*s1, "directory: lost"); }, 3)) << s1->output();
    ASSERT_TRUE(waitFor([&] { return logHas(*s1, "directory: back at"); }, 5)) << s1->output();
    ASSERT_FALSE(logHas(*s1, "entry had expired")) << "the case needs s1's entry kept";

    EXPECT_TRUE(waitFor([&] { return redis->query({"EXISTS", "kelm:room:" + room}) == "0"; }, 2))
        << s1->output();
    EXPECT_EQ(openRooms(), "0");
    // A random join elsewhere finds nothing to be sent to and makes its own room.
    TestPeer b("Bob");
    ASSERT_TRUE(connectAndMatch(b, s2->port()));
    EXPECT_TRUE(b.has("joinRandomFailed"));
    EXPECT_EQ(b.session.stats().redirects, 0u);
}

// ---------------------------------------------------------------- rejoin, list

TEST_F(Fleet, RejoinFindsTheRoomThroughTheDirectory) {
    auto s1 = fleetServer(*redis, "s1");
    auto s2 = fleetServer(*redis, "s2");
    TestPeer a("Ann"), b("Bob");
    ASSERT_TRUE(connectAndMatch(a, s1->port()));
    ASSERT_TRUE(waitFor([&] { return openRooms() == "1"; }, 3));
    ASSERT_TRUE(connectAndMatch(b, s2->port()));
    std::string room = b.session.roomName();
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.has("entered:Bob"); }));

    b.session.disconnect();  // dropped: the place is kept
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.has("inactive:Bob"); }));
    // Back at the server it knows; the room is on the other one.
    b.session.hooks.onConnectedToMaster = [&] { b.session.rejoinRoom(); };
    ASSERT_TRUE(b.session.connect(local(s2->port()), "1"));
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.session.inRoom(); }));
    EXPECT_EQ(b.session.roomName(), room);
    EXPECT_EQ(b.session.stats().redirects, 2u);
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.count("entered:Bob") == 2; }));
    EXPECT_TRUE(logHas(*s2, "(rejoin)"));

    // A room nobody holds: refused as before.
    TestPeer c("Cid");
    c.session.hooks.onConnectedToMaster = [&] { c.session.joinRoom("room-nowhere"); };
    ASSERT_TRUE(c.session.connect(local(s2->port()), "1"));
    ASSERT_TRUE(pumpUntil({&c}, [&] { return c.has("joinFailed"); }));
    EXPECT_EQ(c.lastJoinError, JoinError::NotFound);
}

TEST_F(Fleet, ListShowsServersRoomsAndPlayers) {
    auto s1 = fleetServer(*redis, "s1");
    auto s2 = fleetServer(*redis, "s2");
    TestPeer a("Ann"), b("Bob");
    ASSERT_TRUE(connectAndMatch(a, s1->port()));
    ASSERT_TRUE(waitFor([&] { return openRooms() == "1"; }, 3));
    ASSERT_TRUE(connectAndMatch(b, s2->port()));
    ASSERT_TRUE(waitFor([&] { return openRooms() == "0"; }, 3));
    std::this_thread::sleep_for(1200ms);  // a heartbeat with the load
    std::string cmd = std::string(KELM_SERVER_BINARY) + " --directory " + redis->url() + " --list";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_TRUE(f);
    std::string out;
    char buf[512];
    while (fgets(buf, sizeof buf, f)) out += buf;
    EXPECT_EQ(pclose(f), 0);
    EXPECT_NE(out.find("2 servers, 1 rooms, 2 players"), std::string::npos) << out;
    EXPECT_NE(out.find(a.session.roomName()), std::string::npos) << out;
    EXPECT_NE(out.find("127.0.0.1:" + std::to_string(s2->port())), std::string::npos) << out;

    // The password never shows.
    cmd = std::string(KELM_SERVER_BINARY) + " --directory redis://:hunter2@127.0.0.1:1 --list 2>&1";
    f = popen(cmd.c_str(), "r");
    out.clear();
    while (fgets(buf, sizeof buf, f)) out += buf;
    EXPECT_NE(pclose(f), 0);
    EXPECT_EQ(out.find("hunter2"), std::string::npos) << out;
    EXPECT_NE(out.find("redis://:***@127.0.0.1:1"), std::string::npos) << out;
}

TEST(FleetSettings, DirectoryUrlsParseOrSayWhy) {
    struct Case {
        const char* text;
        bool ok;
        const char* host;
        int port, db;
        const char* password;
    } cases[] = {
        {"redis://127.0.0.1:6380", true, "127.0.0.1", 6380, 0, ""},
        {"redis://cache.local/3", true, "cache.local", 6379, 3, ""},
        {"redis://:pw@10.0.0.1:7000/1", true, "10.0.0.1", 7000, 1, "pw"},
        {"http://127.0.0.1:6379", false, "", 0, 0, ""},
        {"redis://:6379", false, "", 0, 0, ""},
        {"redis://h:0", false, "", 0, 0, ""},
        {"redis://h:99999", false, "", 0, 0, ""},
        {"redis://h:6379/x", false, "", 0, 0, ""},
    };
    for (auto& c : cases) {
        std::string why;
        auto u = fleet::parseDirectoryUrl(c.text, &why);
        EXPECT_EQ(u.has_value(), c.ok) << c.text;
        if (!u) {
            EXPECT_FALSE(why.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(u->host, c.host);
        EXPECT_EQ(u->port, c.port);
        EXPECT_EQ(u->db, c.db);
        EXPECT_EQ(u->password, c.password);
        EXPECT_EQ(u->display().find("pw"), std::string::npos);
    }
    EXPECT_TRUE(fleet::validServerId("eu-1.a_b"));
    EXPECT_FALSE(fleet::validServerId(""));
    EXPECT_FALSE(fleet::validServerId("a b"));
    EXPECT_FALSE(fleet::validServerId(std::string(65, 'a')));
}

// A client gives up on a redirect after its connect timeout and makes a room
// where it is; a ticket still good after that could seat it at the other
// server all the same, as an opponent who never plays.
TEST(FleetSettings, ATicketLastsNoLongerThanAClientWaitsForItsRedirect) {
    EXPECT_LE(fleet::DirectorySettings{}.ticketMs, net::ConnectSettings{}.connectTimeoutMs);
}

}  // namespace
}  // namespace kelm::test

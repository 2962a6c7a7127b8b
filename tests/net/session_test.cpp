// NetSession against a real kelm-server process on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <tuple>
#include <limits>

#include <enet/enet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "server_process.h"
#include "test_peer.h"

namespace kelm::test {
namespace {

// Runs client sessions in the test process against a server in a process of its own, and in one
// test against a hand-written ENet host. A peer moves on only while it is pumped, so the tests
// act, pump the peers until the expected effect shows, and then check the events, calls and
// objects that each peer has recorded. One left out of the pump list stands still, which some
// tests use. The derived fixtures change the server's arguments or, in TwoPlayers, begin with Ann
// as master and Bob as client in one room.
class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        server = std::make_unique<ServerProcess>(serverArgs());
        // The port stays 0 when the server did not report one within the constructor's wait. A
        // fatal failure in SetUp() keeps the test body from running against nothing.
        ASSERT_NE(server->port(), 0) << server->output();
    }
    // Called from SetUp(), not from a constructor, so that a derived fixture's override is already
    // in effect.
    virtual std::vector<std::string> serverArgs() { return {}; }
    uint16_t port() const { return server->port(); }
    std::unique_ptr<ServerProcess> server;
};

TEST_F(SessionTest, MatchmakingFillsRoomsOfTwoAndCreatesMore) {
    TestPeer a("Ann"), b("Bob"), c("Cid");
    ASSERT_TRUE(connectAndMatch(a, port()));
    // No open room: Ann's random join failed and she created a room for 2.
    EXPECT_TRUE(a.has("joinRandomFailed"));
    EXPECT_TRUE(a.session.isMasterClient());
    EXPECT_EQ(a.session.playerCount(), 1);
    EXPECT_EQ(a.session.maxPlayers(), 2);
    EXPECT_FALSE(a.session.roomName().empty());
    EXPECT_FALSE(a.session.nextPlayer());

    ASSERT_TRUE(connectAndMatch(b, port()));
    EXPECT_FALSE(b.has("joinRandomFailed"));
    EXPECT_EQ(b.session.roomName(), a.session.roomName());
    EXPECT_FALSE(b.session.isMasterClient());
    EXPECT_EQ(b.session.playerCount(), 2);
    // Bob's own view of the room is complete once his join is, but Ann learns of him by a message
    // of her own, so her side needs this wait before her count is checked.
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.has("entered:Bob"); }));
    EXPECT_EQ(a.session.playerCount(), 2);
    ASSERT_TRUE(a.session.nextPlayer());
    EXPECT_EQ(a.session.nextPlayer()->nickname, "Bob");
    EXPECT_EQ(b.session.nextPlayer()->nickname, "Ann");
    EXPECT_EQ(b.session.localPlayer()->nickname, "Bob");
    EXPECT_TRUE(b.session.nextPlayer()->isMaster);

    // The room is full: the third player finds none and opens another.
    ASSERT_TRUE(connectAndMatch(c, port()));
    EXPECT_TRUE(c.has("joinRandomFailed"));
    EXPECT_NE(c.session.roomName(), a.session.roomName());
    EXPECT_TRUE(c.session.isMasterClient());
    // An event that must not come cannot be waited for, so the peers get a moment in which a stray
    // one would arrive.
    pumpFor({&a, &b, &c}, 0.1);
    EXPECT_FALSE(a.has("entered:Cid"));
}

TEST_F(SessionTest, DifferentVersionsNeverMeet) {
    TestPeer a("One"), b("Two");
    ASSERT_TRUE(connectAndMatch(a, port(), "1"));
    ASSERT_TRUE(connectAndMatch(b, port(), "2"));
    // Ann's room still has one of its two places free, so the version is all that keeps Bob out;
    // he falls back to creating a room, as she did.
    EXPECT_TRUE(b.has("joinRandomFailed"));
    EXPECT_NE(a.session.roomName(), b.session.roomName());
    EXPECT_TRUE(b.session.isMasterClient());
    pumpFor({&a, &b}, 0.1);
    EXPECT_EQ(a.session.playerCount(), 1);
}

// The master's way out of the room passes the master role on.
struct MasterExit {
    const char* name;
    std::function<void(TestPeer&)> leave;
    // The event Bob records for this exit: "left" when the place is given up for good, "inactive"
    // when it is kept for a return.
    const char* seenByOther;
};

// The parameter is an index into the table of exits inside the test, so the values given at the
// instantiation must match its rows. WithParamInterface adds the parameter without a second
// ::testing::Test base, which SessionTest already brings.
class MasterLeaves : public SessionTest, public ::testing::WithParamInterface<int> {};

TEST_P(MasterLeaves, OtherPlayerBecomesMaster) {
    static const MasterExit exits[] = {
        {"leave", [](TestPeer& p) { p.session.leaveRoom(false); }, "left:Ann"},
        {"leaveInactive", [](TestPeer& p) { p.session.leaveRoom(true); }, "inactive:Ann"},
        {"disconnect", [](TestPeer& p) { p.session.disconnect(); }, "inactive:Ann"},
    };
    const MasterExit& e = exits[GetParam()];
    TestPeer a("Ann"), b("Bob");
    ASSERT_TRUE(connectAndMatch(a, port()));
    ASSERT_TRUE(connectAndMatch(b, port()));
    ASSERT_FALSE(b.session.isMasterClient());
    e.leave(a);
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.has(e.seenByOther); })) << e.name;
    // No further pumping happens before these checks, so the new master must be known by the time
    // the exit itself is seen. The count is 1 in all three cases, because an inactive player is
    // not counted.
    EXPECT_TRUE(b.session.isMasterClient()) << e.name;
    EXPECT_TRUE(b.has("master:Bob")) << e.name;
    EXPECT_EQ(b.session.playerCount(), 1) << e.name;
}
INSTANTIATE_TEST_SUITE_P(Exits, MasterLeaves, ::testing::Values(0, 1, 2));

// Ann joins first and so creates the room and is its master; Bob takes the second and last place.
class TwoPlayers : public SessionTest {
protected:
    void SetUp() override {
        SessionTest::SetUp();
        ASSERT_TRUE(connectAndMatch(a, port()));
        ASSERT_TRUE(connectAndMatch(b, port()));
        // Bob can be in the room before Ann has heard of it. Without this wait a test could begin
        // while she still counts herself alone.
        ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.session.playerCount() == 2; }));
    }
    // Ann (master) creates a castle both peers know.
    NetView* shared(TestPeer& owner, const char* tmpl = "Castle") {
        NetView* v = owner.session.instantiate(tmpl, {1, 2, 3}, {0, 1, 0, 0});
        int id = v ? v->id() : 0;
        // The result is the owner's view. Waiting for the id to show up at the other peer is what
        // lets a test look up that side with session.view(id) right afterwards.
        TestPeer& other = &owner == &a ? b : a;
        if (!pumpUntil({&a, &b}, [&] { return other.alive.count(id) > 0; })) return nullptr;
        return v;
    }
    // As members of the derived class the peers are destroyed before the server, which belongs to
    // the base, so they do not see it go away during teardown.
    TestPeer a{"Ann"}, b{"Bob"};
};

TEST_F(TwoPlayers, RemoteCallsReachTheirTargets) {
    NetView* va = shared(a);
    ASSERT_NE(va, nullptr);
    NetView* vb = b.session.view(va->id());
    ASSERT_NE(vb, nullptr);
    EXPECT_TRUE(va->isMine());
    EXPECT_FALSE(vb->isMine());

    // To all: the sender runs its copy inside the call, before any service().
    ASSERT_TRUE(va->rpc("StartGame", RpcTarget::All));
    // Checked before anything is pumped, which is what shows that the local copy ran inside rpc()
    // itself.
    ASSERT_EQ(a.calls.size(), 1u);
    EXPECT_EQ(a.calls[0].method, "StartGame");
    EXPECT_TRUE(a.calls[0].local);

    // Every argument type travels intact and in order.
    IntArray ids{5, -7, 1 << 30};
    ASSERT_TRUE(va->rpc("EndBattleClient", RpcTarget::Others, 75.25f, true, 3, -4,
                        std::string("knight"), Vec3{1.5f, -2, 3}, Quat{0, 0.7071f, 0, 0.7071f},
                        ids));
    EXPECT_EQ(a.calls.size(), 1u) << "Others does not run on the sender";

    // From the client to the master; and the master's call to itself stays local.
    ASSERT_TRUE(vb->rpc("ClientSpawn", RpcTarget::MasterClient, Vec3{4, 0, 2}, 1));
    EXPECT_TRUE(b.calls.empty());
    ASSERT_TRUE(va->rpc("MasterSelf", RpcTarget::MasterClient, 9));
    ASSERT_EQ(a.calls.size(), 2u);
    EXPECT_EQ(a.calls[1].method, "MasterSelf");

    // Bob expects StartGame and EndBattleClient, hence 2. Ann expects her two local calls and
    // Bob's ClientSpawn, hence 3.
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.calls.size() >= 2 && a.calls.size() >= 3; }));
    // The extra time lets a duplicate or a misdirected call arrive, such as MasterSelf reaching
    // Bob, and upset the exact counts below.
    pumpFor({&a, &b}, 0.15);
    ASSERT_EQ(b.calls.size(), 2u);
    EXPECT_EQ(b.calls[0].method, "StartGame");
    EXPECT_FALSE(b.calls[0].local);
    EXPECT_EQ(b.calls[0].sender, a.session.localActor());
    EXPECT_EQ(b.calls[1].method, "EndBattleClient");
    float d = 0;
    bool won = false;
    int mk = 0, ck = 0;
    std::string type;
    Vec3 pos;
    Quat rot;
    IntArray got;
    // unpack() is tried on a call rebuilt from the recorded name and arguments; the sender 0 and
    // the local flag are only there to fill the structure.
    RpcCall call{b.calls[1].method, b.calls[1].args, 0, false};
    ASSERT_TRUE(call.unpack(d, won, mk, ck, type, pos, rot, got));
    EXPECT_EQ(d, 75.25f);
    EXPECT_TRUE(won);
    EXPECT_EQ(mk, 3);
    EXPECT_EQ(ck, -4);
    EXPECT_EQ(type, "knight");
    EXPECT_EQ(pos, (Vec3{1.5f, -2, 3}));
    EXPECT_EQ(rot, (Quat{0, 0.7071f, 0, 0.7071f}));
    EXPECT_EQ(got, ids);
    // Mistyped unpacking fails rather than converting.
    int wrong = 0;
    // The first argument went out as the float 75.25 and is asked for here as an int: the answer
    // has to be a failure, not 75. The other targets have the right types, so nothing else can
    // cause it.
    EXPECT_FALSE(
        (RpcCall{"x", b.calls[1].args, 0, false}.unpack(wrong, won, mk, ck, type, pos, rot, got)));

    ASSERT_EQ(a.calls.size(), 3u);
    EXPECT_EQ(a.calls[2].method, "ClientSpawn");
    EXPECT_EQ(a.calls[2].sender, b.session.localActor());
}

// Checks the pace as well as the order: the handler counts what it writes, and the number of
// updates read over ten seconds has to fit the rate that was set.
TEST_F(TwoPlayers, StreamAtThreePerSecondDeliversInOrder) {
    a.session.setStreamRate(3);
    b.session.setStreamRate(3);
    NetView* va = shared(a, "Unit");
    ASSERT_NE(va, nullptr);
    NetView* vb = b.session.view(va->id());
    int written = 0;
    va->setStreamHandler([&](NetView&, StateStream& s) {
        ASSERT_TRUE(s.isWriting());
        s.sendNext(++written);
        // The other values follow from the counter, so the reader can tell that the fields of an
        // update belong together. Update 7 carries 93.0, x = 7 and false.
        s.sendNext(100.0f - written);
        s.sendNext(Vec3{float(written), 0, 0});
        s.sendNext(Quat{});
        s.sendNext(written % 2 == 0);
    });
    std::vector<int> seen;
    vb->setStreamHandler([&](NetView&, StateStream& s) {
        ASSERT_TRUE(s.isReading());
        int n = 0;
        float h = 0;
        Vec3 p;
        Quat q;
        bool attacking = false;
        ASSERT_TRUE(s.receiveNext(n) && s.receiveNext(h) && s.receiveNext(p) && s.receiveNext(q) &&
                    s.receiveNext(attacking));
        EXPECT_EQ(h, 100.0f - n);
        EXPECT_EQ(p.x, float(n));
        EXPECT_EQ(attacking, n % 2 == 0);
        seen.push_back(n);
    });
    pumpFor({&a, &b}, 10.0);
    // Ten seconds at three a second make 30 updates. The range allows two fewer, for the start and
    // for one still on its way at the end, and one more.
    EXPECT_GE(seen.size(), 28u);
    EXPECT_LE(seen.size(), 31u);
    // Strictly rising numbers rule out repeats as well as reordering; a gap would pass, since only
    // the count above limits losses.
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
    // The client never writes an object it does not control.
    EXPECT_EQ(b.session.stats().streamEntriesSent, 0u);
}

// Through a real server: after the first acknowledgement the updates go as changes, the reader
// gets every value bit for bit, and a writer of the typed form is read just the same.
TEST_F(TwoPlayers, PackedStreamSendsChangesAndReadsExactValues) {
    a.session.setStreamRate(30);
    NetView* va = shared(a, "Unit");
    ASSERT_NE(va, nullptr);
    NetView* vb = b.session.view(va->id());
    int written = 0;
    // Writer and reader both compute the values from the update's number, so the reader knows
    // exactly what to expect even when updates in between are missing.
    auto valuesOf = [](int n) {
        // Walks along x, falls in health, turns now and then; -0.0 at the start.
        const float h = n == 0 ? -0.0f : 500.0f - 0.37f * float(n);
        // The fields change at different paces, which gives the packed form something to leave
        // out. The position moves with each update; n / 10 is an integer division, so the rotation
        // holds for ten updates (19 gives 0.01, 20 gives 0.02); the flag is set for three updates
        // and clear for four.
        return std::tuple{h, Vec3{0.1f * float(n), 0, -3}, Quat{0, float(n / 10) * 0.01f, 0, 1}, n % 7 < 3};
    };
    va->setStreamHandler([&](NetView&, StateStream& s) {
        // The values are taken before written++ below, so the number sent is the one they were
        // computed from.
        auto [h, p, q, att] = valuesOf(written);
        s.sendNext(written++);
        s.sendNext(h);
        s.sendNext(p);
        s.sendNext(q);
        s.sendNext(att);
    });
    int seen = 0, exact = 0, last = -1;
    vb->setStreamHandler([&](NetView&, StateStream& s) {
        int n = 0;
        float h = 0;
        Vec3 p;
        Quat q;
        bool att = false;
        ASSERT_TRUE(s.receiveNext(n) && s.receiveNext(h) && s.receiveNext(p) && s.receiveNext(q) &&
                    s.receiveNext(att));
        auto [eh, ep, eq, eatt] = valuesOf(n);
        // The health is compared by its bits because -0.0f == 0.0f holds, and a lost sign in
        // update 0 would go unnoticed. The result counts as 0 or 1, so exact equals seen only if
        // no update was off.
        exact += std::bit_cast<uint32_t>(h) == std::bit_cast<uint32_t>(eh) && p == ep && q == eq && att == eatt;
        // Greater, not exactly one more: a lost update is allowed, a repeated or late one is not.
        EXPECT_GT(n, last);
        last = n;
        ++seen;
    });
    // At 30 updates a second this takes somewhat over a second, long enough for acknowledgements
    // to come back and for changes to replace full updates. It also makes sure the division at the
    // end has entries to divide by.
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return seen >= 40; }));
    EXPECT_EQ(exact, seen);
    const auto& st = a.session.stats();
    EXPECT_LE(st.streamFullSent, 3u) << "the first update, and those before the first acknowledgement";
    EXPECT_GT(b.session.stats().streamAcksSent, 10u);
    EXPECT_EQ(b.session.stats().streamRejected, 0u);
    // One object a packet: typed, each would be 45 bytes with the packet's framing; packed, the
    // framing (12 bytes with the packet header) is most of it.
    EXPECT_LT(double(st.streamBytesSent) / double(st.streamEntriesSent), 25.0);
}

// Starts its own server instead of using TwoPlayers, because Ann's settings have to be given when
// she is built. Only she has packed streams turned off; Bob is not told, so he has to recognise
// the typed form from what arrives.
TEST(SessionStreams, TypedWriterIsReadAsBefore) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0) << server.output();
    SessionSettings typed = TestPeer::quiet();
    typed.packedStreams = false;
    TestPeer a("Ann", typed), b("Bob");
    ASSERT_TRUE(connectAndMatch(a, server.port()));
    ASSERT_TRUE(connectAndMatch(b, server.port()));
    a.session.setStreamRate(30);
    NetView* va = a.session.instantiate("Unit", {}, {});
    ASSERT_NE(va, nullptr);
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.alive.count(va->id()) > 0; }));
    int n = 0;
    va->setStreamHandler([&](NetView&, StateStream& s) {
        // The same number goes out as the first value and as the z of the position (update 3 sends
        // 3.0 and z = 3.0), so the reader can check one against the other.
        s.sendNext(float(++n));
        s.sendNext(Vec3{1, 2, float(n)});
    });
    std::vector<float> got;
    b.session.view(va->id())->setStreamHandler([&](NetView&, StateStream& s) {
        float h = 0;
        Vec3 p;
        ASSERT_TRUE(s.receiveNext(h) && s.receiveNext(p));
        EXPECT_EQ(p.z, h);
        got.push_back(h);
    });
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return got.size() >= 10; }));
    // The counter covers full updates of the packed form only: the typed ones are whole too, yet
    // leave it at 0.
    EXPECT_EQ(a.session.stats().streamFullSent, 0u);
    // A float with its tag takes 5 bytes and a Vec3 with its tag 13, so the average cannot be
    // below 18. The division is between integers and rounds down, which makes this bound no looser
    // than it looks.
    EXPECT_GE(a.session.stats().streamBytesSent / a.session.stats().streamEntriesSent, 5u + 13)
        << "every update whole, with its tags";
}

// The writer puts a string where the reader asks for a float. The reader has to get the value
// before it, then nothing more from that update, even where the types match again.
TEST_F(TwoPlayers, MistypedStreamValueEndsThatUpdate) {
    a.session.setStreamRate(30);
    NetView* va = shared(a, "Unit");
    ASSERT_NE(va, nullptr);
    NetView* vb = b.session.view(va->id());
    va->setStreamHandler([&](NetView&, StateStream& s) {
        s.sendNext(7);
        s.sendNext("not a float");
        s.sendNext(8);
    });
    int updates = 0;
    // Each flag starts at the opposite of what is expected, so a handler that never ran could not
    // pass the checks.
    bool firstRead = false, wrongRead = true, laterRead = true, failed = false;
    vb->setStreamHandler([&](NetView&, StateStream& s) {
        int first = 0, later = 0;
        float f = 0;
        firstRead = s.receiveNext(first) && first == 7;
        wrongRead = s.receiveNext(f);
        laterRead = s.receiveNext(later);  // right type, but the update has ended
        failed = s.failed();
        ++updates;
    });
    // Two updates, because the flags hold the result of the latest one: firstRead being true after
    // the second shows that the failure did not carry over from the first.
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return updates >= 2; }));
    EXPECT_TRUE(firstRead);
    EXPECT_FALSE(wrongRead);
    EXPECT_FALSE(laterRead);
    EXPECT_TRUE(failed);
}

TEST_F(TwoPlayers, LaterJoinerGetsCachedCreationsAndScene) {
    a.session.setSceneSync(true);
    b.session.setSceneSync(true);
    a.session.loadScene("Lobby");
    // Checked without pumping: the master's own scene hook runs inside loadScene(), while Bob
    // hears of the scene through the server.
    EXPECT_EQ(a.scenes, std::vector<std::string>{"Lobby"});
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return !b.scenes.empty(); }));
    EXPECT_EQ(b.scenes, std::vector<std::string>{"Lobby"});

    NetView* castle = a.session.instantiate("Castle", {10, 0, 0}, {0, 1, 0, 0}, 0, {1, "red"});
    // Created only to be destroyed below, so that a creation kept for later joiners has to be
    // taken back as well.
    NetView* gone = a.session.instantiate("Effect", {0, 0, 0}, {});
    NetView* other = b.session.instantiate("CastleB", {-10, 0, 0}, {});
    ASSERT_TRUE(castle && gone && other);
    int castleId = castle->id(), goneId = gone->id(), otherId = other->id();
    ASSERT_TRUE(a.session.destroy(goneId));
    a.session.loadScene("GameScene");
    // Waits for both directions. Bob must have the second scene and have seen the effect go, and
    // Ann must have Bob's castle; otherwise its absence after he leaves could just mean that it
    // never arrived.
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] {
        return b.scenes.size() == 2 && a.alive.count(otherId) && !b.alive.count(goneId) &&
               b.destroyed.size() == 1;
    }));

    // Bob leaves for good; Cid takes the free place and sees the room as it is.
    b.session.leaveRoom(false);
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.has("left:Bob"); }));
    EXPECT_FALSE(a.alive.count(otherId)) << "a leaver's objects go with it";

    TestPeer c("Cid");
    c.session.setSceneSync(true);
    // The scene load holds delivery, as the engine does while loading.
    c.session.hooks.loadScene = [&](const std::string& s) {
        c.scenes.push_back(s);
        c.session.setDeliveryHeld(true);
    };
    ASSERT_TRUE(connectAndMatch(c, port()));
    ASSERT_TRUE(pumpUntil({&a, &c}, [&] { return !c.scenes.empty(); }));
    // Only the current scene is passed on; "Lobby", loaded earlier, is not replayed to a newcomer.
    EXPECT_EQ(c.scenes, std::vector<std::string>{"GameScene"});
    EXPECT_TRUE(c.spawned.empty()) << "creations wait while the scene loads";
    pumpFor({&a, &c}, 0.1);
    EXPECT_TRUE(c.spawned.empty());
    // What arrives while delivery is held must be queued and not lost, so the creation has to be
    // found here.
    EXPECT_GT(c.session.pendingDeliveries(), 0u);
    c.session.setDeliveryHeld(false);
    ASSERT_TRUE(pumpUntil({&a, &c}, [&] { return !c.spawned.empty(); }));
    // Three objects were created, but the effect was destroyed and CastleB went with Bob, so only
    // Ann's castle is left to hand on.
    ASSERT_EQ(c.spawned.size(), 1u);
    EXPECT_EQ(c.spawned[0].id, castleId);
    EXPECT_EQ(c.spawned[0].templateName, "Castle");
    EXPECT_EQ(c.spawned[0].position, (Vec3{10, 0, 0}));
    EXPECT_EQ(c.spawned[0].rotation, (Quat{0, 1, 0, 0}));
    EXPECT_EQ(c.spawned[0].owner, a.session.localActor());
    ASSERT_EQ(c.spawned[0].data.size(), 2u);
    EXPECT_EQ(std::get<int32_t>(c.spawned[0].data[0]), 1);
    EXPECT_EQ(std::get<std::string>(c.spawned[0].data[1]), "red");
}

TEST_F(TwoPlayers, MasterDestroysAnyObjectOwnerItsOwn) {
    NetView* bobs = shared(b, "Unit");
    ASSERT_NE(bobs, nullptr);
    int id = bobs->id();
    // The master may destroy the client's object.
    ASSERT_TRUE(a.session.destroy(id));
    // The master's own copy is gone as soon as destroy() returns, while Bob's goes when the
    // message reaches him.
    EXPECT_FALSE(a.alive.count(id));
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return !b.alive.count(id); }));
    // The client may not destroy the master's object: refused locally.
    NetView* anns = shared(a, "Unit");
    ASSERT_NE(anns, nullptr);
    // The refusal comes back as the return value, so there is nothing to wait for and Bob's copy
    // must still be there.
    EXPECT_FALSE(b.session.destroy(anns->id()));
    EXPECT_TRUE(b.alive.count(anns->id()));
}

TEST_F(TwoPlayers, SceneSyncOffIgnoresMasterScene) {
    a.session.loadScene("GameScene");
    NetView* v = shared(a);  // something after the scene, to know it has arrived
    ASSERT_NE(v, nullptr);
    EXPECT_TRUE(b.scenes.empty());
    // The room's scene is still known to a session that does not follow it; only the loading is
    // left out.
    EXPECT_EQ(b.session.roomScene(), "GameScene");
    // A non-master's load is its own.
    b.session.loadScene("Other");
    EXPECT_EQ(b.scenes, std::vector<std::string>{"Other"});
    // Time for a scene that was wrongly passed on to reach Ann, whose list must keep its single
    // entry.
    pumpFor({&a, &b}, 0.1);
    EXPECT_EQ(a.scenes, std::vector<std::string>{"GameScene"});
}

TEST_F(TwoPlayers, HeldDeliveryKeepsEverythingInOrder) {
    NetView* va = shared(a);
    ASSERT_NE(va, nullptr);
    b.session.setDeliveryHeld(true);
    for (int i = 0; i < 50; ++i) va->rpc("Step", RpcTarget::Others, i);
    // Bob is pumped all along, so the calls do reach his session; only their delivery is held
    // back.
    pumpFor({&a, &b}, 0.3);
    EXPECT_TRUE(b.calls.empty());
    b.session.setDeliveryHeld(false);
    // A single service() has to hand out the whole backlog, all 50 calls, since nothing is pumped
    // between it and the check.
    b.session.service();
    ASSERT_EQ(b.calls.size(), 50u);
    for (int i = 0; i < 50; ++i) EXPECT_EQ(std::get<int32_t>(b.calls[i].args[0]), i);
}

TEST_F(TwoPlayers, ServerStopGivesEveryoneDisconnected) {
    // A third peer that is connected but in no room, to tell apart what a lost connection means
    // inside a room and outside one.
    TestPeer lobby("Lone");
    ASSERT_TRUE(lobby.session.connect(local(port()), "1"));
    ASSERT_TRUE(pumpUntil({&lobby}, [&] { return lobby.session.isConnected(); }));
    NetView* v = shared(a);
    ASSERT_NE(v, nullptr);
    // stop() returns 0 only if the server ended by itself on SIGTERM with that status; one ended
    // by a signal gives -1.
    EXPECT_EQ(server->stop(), 0);
    ASSERT_TRUE(pumpUntil({&a, &b, &lobby}, [&] {
        return a.has("disconnected") && b.has("disconnected") && lobby.has("disconnected");
    }));
    for (TestPeer* p : {&a, &b, &lobby}) {
        EXPECT_EQ(p->lastDisconnect, DisconnectReason::ConnectionLost);
        EXPECT_FALSE(p->session.isConnected());
        EXPECT_FALSE(p->session.inRoom());
    }
    // In-room peers leave the room first, and their networked objects go.
    EXPECT_TRUE(a.has("leftRoom"));
    EXPECT_TRUE(a.alive.empty());
    EXPECT_FALSE(lobby.has("leftRoom"));
}

// Calls destroy() from inside the two kinds of handler, while the session is still busy with the
// very view that goes away.
TEST_F(TwoPlayers, HandlersMayDestroyTheirOwnObject) {
    NetView* unit = shared(a, "Unit");
    ASSERT_NE(unit, nullptr);
    int id = unit->id();
    // The master's unit removes itself when told to, inside its own handler.
    unit->setRpcHandler([&](NetView& v, const RpcCall& c) {
        if (c.method == "Die") a.session.destroy(v.id());
    });
    // Called by Bob and run on Ann, so the handler is entered from the delivery of a message and
    // not from a local call.
    ASSERT_TRUE(b.session.view(id)->rpc("Die", RpcTarget::MasterClient));
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return !b.alive.count(id); }));
    EXPECT_EQ(a.session.view(id), nullptr);
    // And a stream writer that destroys its object while streams are written.
    NetView* fx = shared(a, "Effect");
    ASSERT_NE(fx, nullptr);
    int fxId = fx->id();
    // The object goes after one value has been written, in the middle of the session's round over
    // its streams. Bob must still hear of its end.
    fx->setStreamHandler([&](NetView& v, StateStream& s) {
        s.sendNext(1);
        a.session.destroy(v.id());
    });
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return !b.alive.count(fxId); }));
}

// Each form of the stream (packed, typed) checks an update before it goes out: a bad one is
// dropped here, the good ones go on, and the server never sees anything malformed.
TEST_F(TwoPlayers, UnsendableValuesAreDroppedBeforeTheyLeave) {
    a.session.setStreamRate(30);
    // Exactly as long as a string may be. One character more makes the over-long case, and five of
    // them make an update in which each value is legal but the whole is too large.
    const std::string longest(wire::Limits{}.maxStringBytes, 'x');
    const std::vector<std::pair<const char*, std::function<void(StateStream&)>>> bad = {
        {"NaN", [](StateStream& s) { s.sendNext(std::nanf("")); }},
        {"infinite position", [](StateStream& s) { s.sendNext(Vec3{0, std::numeric_limits<float>::infinity(), 0}); }},
        {"over-long string", [&](StateStream& s) { s.sendNext(longest + "y"); }},
        {"too many values",
         [](StateStream& s) {
             // The <= is meant: it writes one value more than the limit allows.
             for (size_t i = 0; i <= wire::Limits{}.maxStreamValues; ++i) s.sendNext(1.0f);
         }},
        {"larger than a stream packet",
         [&](StateStream& s) {
             for (int i = 0; i < 5; ++i) s.sendNext(longest);
         }},
    };
    NetView* good = shared(a, "Unit");
    ASSERT_TRUE(good);
    // A valid stream from the same session runs beside the bad ones, to show that dropping an
    // update does not hold up the others.
    good->setStreamHandler([](NetView&, StateStream& s) { s.sendNext(1.0f); });
    int goodSeen = 0;
    b.session.view(good->id())->setStreamHandler([&](NetView&, StateStream&) { ++goodSeen; });
    std::vector<int> badSeen(bad.size(), 0);
    for (size_t i = 0; i < bad.size(); ++i) {
        NetView* v = shared(a, "Unit");
        ASSERT_TRUE(v) << bad[i].first;
        // i is captured by value because the handler runs long after this turn of the loop; bad
        // and badSeen are shared by reference.
        v->setStreamHandler([&, i](NetView&, StateStream& s) { bad[i].second(s); });
        b.session.view(v->id())->setStreamHandler([&, i](NetView&, StateStream&) { ++badSeen[i]; });
    }
    EXPECT_FALSE(good->rpc("Hit", RpcTarget::Others, std::numeric_limits<float>::infinity()));
    EXPECT_FALSE(good->rpc("Say", RpcTarget::All, std::string(1000, 'x')));
    EXPECT_TRUE(a.calls.empty()) << "a refused call to All does not run locally either";
    for (bool packed : {true, false}) {
        a.session.setPackedStreams(packed);
        // Counting starts anew for each form, so the packed updates cannot make up for missing
        // typed ones.
        const int before = goodSeen;
        // Well past the server's malformed-message limit, had they been sent.
        pumpFor({&a, &b}, 0.6);
        // At 30 a second, 0.6 s gives about 18 updates; asking for 10 leaves room for a slow
        // machine.
        EXPECT_GE(goodSeen - before, 10) << (packed ? "packed" : "typed");
        for (size_t i = 0; i < bad.size(); ++i)
            EXPECT_EQ(badSeen[i], 0) << bad[i].first << (packed ? ", packed" : ", typed");
    }
    EXPECT_TRUE(a.session.isConnected());
    EXPECT_EQ(server->output().find("malformed"), std::string::npos);
}

// Allows a single room, so that the second creation already meets the limit.
class RoomLimit : public SessionTest {
    std::vector<std::string> serverArgs() override { return {"--max-rooms", "1"}; }
};

TEST_F(RoomLimit, CreationBeyondTheLimitFails) {
    TestPeer a("Ann"), b("Bob");
    ASSERT_TRUE(connectAndMatch(a, port()));
    ASSERT_TRUE(b.session.connect(local(port()), "2"));  // another version: cannot join Ann
    ASSERT_TRUE(pumpUntil({&b}, [&] { return b.session.isConnected(); }));
    // A plain creation, not a random join first, so the failure seen next is the creation's own.
    // The reason is checked too, because other causes also end in "joinFailed".
    b.session.createRoom();
    ASSERT_TRUE(pumpUntil({&b}, [&] { return b.has("joinFailed"); }));
    EXPECT_EQ(b.lastJoinError, JoinError::RoomLimit);
    // Once Ann's room empties and closes, there is room again.
    a.session.leaveRoom(false);
    ASSERT_TRUE(pumpUntil({&a}, [&] { return a.has("leftRoom"); }));
    b.session.createRoom("named");
    ASSERT_TRUE(pumpUntil({&b}, [&] { return b.session.inRoom(); }));
    EXPECT_EQ(b.session.roomName(), "named");
    // The server's log line may reach us a moment after the join itself.
    EXPECT_TRUE(pumpUntil(
        {&b}, [&] { return server->output().find("room named: created") != std::string::npos; }));
}

// Keeps an inactive player's place for one second, short enough for the test to wait until it has
// run out.
class ShortTtl : public SessionTest {
    std::vector<std::string> serverArgs() override { return {"--player-ttl", "1"}; }
};

TEST_F(ShortTtl, InactivePlayerRejoinsWithinTtlOnly) {
    TestPeer a("Ann"), b("Bob");
    ASSERT_TRUE(connectAndMatch(a, port()));
    ASSERT_TRUE(connectAndMatch(b, port()));
    NetView* unit = b.session.instantiate("Unit", {}, {});
    ASSERT_NE(unit, nullptr);
    int unitId = unit->id();
    int actor = b.session.localActor();
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.alive.count(unitId) > 0; }));

    b.session.leaveRoom(true);
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.has("leftRoom") && a.has("inactive:Bob"); }));
    EXPECT_TRUE(a.alive.count(unitId)) << "an inactive player's objects stay";
    // The count leaves out the inactive Bob although his place and objects are kept. So the room
    // shows 1 of 2 and is still full for Cid below.
    EXPECT_EQ(a.session.playerCount(), 1);

    // Its place is kept: nobody else can take it meanwhile.
    TestPeer c("Cid");
    ASSERT_TRUE(connectAndMatch(c, port()));
    EXPECT_NE(c.session.roomName(), a.session.roomName());

    ASSERT_TRUE(b.session.rejoinRoom());
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.session.inRoom() && a.has("entered:Bob"); }));
    // The rejoiner has to be the same player to the room, with his old actor number, or the
    // objects kept for him would no longer be his.
    EXPECT_EQ(b.session.localActor(), actor);
    EXPECT_EQ(b.session.roomName(), a.session.roomName());
    EXPECT_TRUE(b.alive.count(unitId)) << "the rejoiner gets its own objects back";
    // Numbering goes on after the object that was kept: starting over would give the new unit the
    // id of the old one.
    EXPECT_EQ(b.session.instantiate("Unit", {}, {})->id(), unitId + 1);

    b.session.leaveRoom(true);
    // Events add up over the whole test, so has("leftRoom") would already be true from the first
    // leave; the count tells the second one.
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.count("leftRoom") == 2; }));
    // Gone once the 1 s above is out, at the server's next look at its
    // inactive places (ten a second); a loaded machine (or the sanitizer
    // build) answers later, as the time limits allow.
    EXPECT_TRUE(pumpUntil({&a, &b}, [&] { return a.alive.count(unitId) == 0; },
                          1.0 + 0.1 + 0.5 * KELM_TEST_TIME_SCALE))
        << "expired: its objects are destroyed";
    // The return value only says that the request went out. That the place has expired is for the
    // server to find, and its refusal comes as "joinFailed".
    ASSERT_TRUE(b.session.rejoinRoom());
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.has("joinFailed"); }));
    EXPECT_EQ(b.lastJoinError, JoinError::RejoinRefused);
    EXPECT_FALSE(b.session.inRoom());
}

TEST_F(SessionTest, ConnectOrEmbedStartsALocalServerOnlyWhenNoneAnswers) {
    // A port nobody serves: take a free one from a short-lived server.
    uint16_t freePort;
    {
        // The probe is destroyed at the end of this block, which stops it and frees the port
        // before the first session tries it.
        ServerProcess probe;
        freePort = probe.port();
    }
    ASSERT_NE(freePort, 0);
    ConnectSettings s;
    s.port = freePort;
    s.probeTimeoutMs = 300;
    TestPeer first("First"), second("Second");
    ASSERT_TRUE(first.session.connectOrEmbed(s, "1"));
    // The first session has to be up before the second one looks for a server, or the second would
    // find nobody and start one too.
    ASSERT_TRUE(pumpUntil({&first}, [&] { return first.session.isConnected(); }));
    EXPECT_TRUE(first.session.runsEmbeddedServer());
    ASSERT_TRUE(second.session.connectOrEmbed(s, "1"));
    ASSERT_TRUE(pumpUntil({&first, &second}, [&] { return second.session.isConnected(); }));
    EXPECT_FALSE(second.session.runsEmbeddedServer());
    // And they meet there.
    first.session.createRoom();
    ASSERT_TRUE(pumpUntil({&first}, [&] { return first.session.inRoom(); }));
    second.session.joinRandomRoom();
    ASSERT_TRUE(pumpUntil({&first, &second}, [&] { return first.has("entered:Second"); }));

    // A configured server that does not answer is not replaced. The port is held by a socket
    // that never answers, so no other server can take it meanwhile.
    const int silent = ::socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(silent, 0);
    // The port is left at 0, so the system picks a free one at bind(); getsockname() then writes
    // it back into addr, from where it is read in network byte order.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ASSERT_EQ(::bind(silent, reinterpret_cast<sockaddr*>(&addr), len), 0);
    ASSERT_EQ(::getsockname(silent, reinterpret_cast<sockaddr*>(&addr), &len), 0);
    // Closes the socket on the early returns of the ASSERT macros below as well as at the end of
    // the test.
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{silent};
    ConnectSettings fixed = local(ntohs(addr.sin_port));
    fixed.connectTimeoutMs = 300;
    TestPeer third("Third");
    ASSERT_TRUE(third.session.connectOrEmbed(fixed, "1"));
    // connectOrEmbed() has already returned true, so the failure can only show up later, as an
    // event with its reason.
    ASSERT_TRUE(pumpUntil({&third}, [&] { return third.has("disconnected"); }));
    EXPECT_EQ(third.lastDisconnect, DisconnectReason::ConnectFailed);
    EXPECT_FALSE(third.session.runsEmbeddedServer());
}

// ---- room options, timeouts and bursts

TEST_F(SessionTest, ClosedRoomIsNeverJoinedAtRandomOrByName) {
    TestPeer a("Ann"), b("Bob"), c("Cid");
    ASSERT_TRUE(a.session.connect(local(port()), "1"));
    ASSERT_TRUE(pumpUntil({&a}, [&] { return a.session.isConnected(); }));
    // Four places, so the room is never full in this test and a refusal must come from its being
    // closed or from the version.
    RoomOptions four;
    four.maxPlayers = 4;
    ASSERT_TRUE(a.session.createRoom("keep", four));
    ASSERT_TRUE(pumpUntil({&a}, [&] { return a.session.inRoom(); }));
    EXPECT_TRUE(a.session.isRoomOpen());
    ASSERT_TRUE(b.session.connect(local(port()), "1"));
    ASSERT_TRUE(pumpUntil({&b}, [&] { return b.session.isConnected(); }));
    ASSERT_TRUE(b.session.joinRoom("keep"));
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.session.inRoom() && a.has("entered:Bob"); }));

    EXPECT_FALSE(b.session.setRoomOpen(false)) << "only the master sets the room's options";
    ASSERT_TRUE(a.session.setRoomOpen(false));
    // The master sees its own change at once, while Bob learns of it through the server and has to
    // be waited for.
    EXPECT_FALSE(a.session.isRoomOpen());
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return !b.session.isRoomOpen(); }));

    // Nobody new gets in: not at random (a room of its own instead), not by name.
    ASSERT_TRUE(connectAndMatch(c, port()));
    EXPECT_TRUE(c.has("joinRandomFailed"));
    EXPECT_NE(c.session.roomName(), "keep");
    TestPeer d("Dan");
    ASSERT_TRUE(d.session.connect(local(port()), "1"));
    ASSERT_TRUE(pumpUntil({&d}, [&] { return d.session.isConnected(); }));
    ASSERT_TRUE(d.session.joinRoom("keep"));
    ASSERT_TRUE(pumpUntil({&a, &b, &d}, [&] { return d.has("joinFailed"); }));
    EXPECT_EQ(d.lastJoinError, JoinError::Closed);
    // A refused join must leave no trace in the room: Ann still counts herself and Bob.
    EXPECT_EQ(a.session.playerCount(), 2);

    // A player of the room who dropped out may still take its own place back.
    b.session.leaveRoom(true);
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.has("leftRoom") && a.has("inactive:Bob"); }));
    ASSERT_TRUE(b.session.rejoinRoom());
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.session.inRoom(); }));
    EXPECT_FALSE(b.session.isRoomOpen()) << "a rejoiner learns the room's state";

    // Opened again, the room takes players by name.
    ASSERT_TRUE(a.session.setRoomOpen(true));
    // Ann's change and Dan's request travel on separate connections with no order between them.
    // The pause lets the opening reach the server first.
    pumpFor({&a, &b}, 0.1);
    // The same session tries again: a refused join leaves Dan connected, so he needs no new
    // connection.
    ASSERT_TRUE(d.session.joinRoom("keep"));
    ASSERT_TRUE(pumpUntil({&a, &b, &d}, [&] { return d.session.inRoom(); }));
    EXPECT_EQ(d.session.roomName(), "keep");

    // No such room, or another game version: not found.
    TestPeer e("Eve");
    ASSERT_TRUE(e.session.connect(local(port()), "2"));
    ASSERT_TRUE(pumpUntil({&e}, [&] { return e.session.isConnected(); }));
    ASSERT_TRUE(e.session.joinRoom("keep"));
    ASSERT_TRUE(pumpUntil({&e}, [&] { return e.has("joinFailed"); }));
    EXPECT_EQ(e.lastJoinError, JoinError::NotFound);
}

// A server that sends broken acknowledgement packets (ours never does: it
// builds each one it forwards): the session drops each, names the fault once,
// and goes on; well-formed ones, even for nonsense, are taken quietly.
TEST(SessionInput, BrokenAcknowledgementsFromTheServerAreDropped) {
    ASSERT_EQ(enet_initialize(), 0);
    ENetAddress addr{};
    enet_address_set_host(&addr, "127.0.0.1");
    ENetHost* fake = enet_host_create(&addr, 1, wire::kChannelCount, 0, 0);
    ASSERT_NE(fake, nullptr);
    // The host was created with port 0, so the port the system chose has to be read back from its
    // socket.
    ENetAddress bound{};
    ASSERT_EQ(enet_socket_get_address(fake->socket, &bound), 0);
    // Declared before ann, and so destroyed after her: her log callback writes into it for as long
    // as she lives.
    std::vector<std::string> lines;
    SessionSettings settings;
    settings.log = [&](std::string_view l) { lines.emplace_back(l); };
    TestPeer ann("Ann", settings);
    ENetPeer* client = nullptr;
    // Set by the first packet of whatever content. It shows that the client is connected and has
    // spoken, which is all the replies below need.
    bool hello = false;
    // Pumps Ann and services the fake host from within the condition, so both ends advance in turn
    // on one thread. The timeout of 0 keeps the host from blocking while Ann has work to do.
    auto serve = [&](const std::function<bool()>& done) {
        return pumpUntil({&ann}, [&] {
            ENetEvent ev;
            while (enet_host_service(fake, &ev, 0) > 0) {
                if (ev.type == ENET_EVENT_TYPE_CONNECT) client = ev.peer;
                if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                    hello = true;
                    enet_packet_destroy(ev.packet);
                }
            }
            return done();
        });
    };
    auto send = [&](const std::vector<uint8_t>& b, uint8_t channel) {
        const uint32_t flags = channel == wire::kChannelReliable ? ENET_PACKET_FLAG_RELIABLE : ENET_PACKET_FLAG_UNSEQUENCED;
        ENetPacket* p = enet_packet_create(b.data(), b.size(), flags);
        // ENet takes over the packet only when the send succeeds; after a failure it still belongs
        // to the caller. client must be set by then, which waiting for hello ensures.
        if (enet_peer_send(client, channel, p) != 0) enet_packet_destroy(p);
        // Sends it out now, so that it does not wait for the next time the host is serviced.
        enet_host_flush(fake);
    };
    auto message = [&](const wire::ServerMessage& m) {
        std::vector<uint8_t> b;
        wire::encode(m, b);
        send(b, wire::kChannelReliable);
    };
    // fromServer chooses which of the two kinds is written. Passing false gives a packet that is
    // well formed but that only a client should send.
    auto acks = [](std::vector<wire::StreamAck> list, bool fromServer) {
        std::vector<uint8_t> b;
        wire::encodeAcks(list, fromServer, b);
        return b;
    };
    ASSERT_TRUE(ann.session.connect(local(bound.port), "1"));
    ASSERT_TRUE(serve([&] { return hello; }));
    message(wire::Welcome{1});
    message(wire::Joined{"r", 1, 1, 2, true, true, 7, {{1, "Ann", false}, {2, "Bob", false}}});
    ASSERT_TRUE(serve([&] { return ann.session.inRoom(); }));

    auto cut = acks({{2, true, 9, 0xFFu, {2000001}}}, true);
    // Takes the last byte off a valid packet, so that it ends before everything it announces has
    // been read.
    cut.pop_back();
    const std::vector<std::vector<uint8_t>> broken = {
        acks({{2, true, 9, 0, {}}}, false),  // the client's kind
        cut,
        {0xDE, 0xAD},
        {},
    };
    // One at a time, each with its own wait on the counter, so that a packet that slipped through
    // cannot hide behind the others.
    for (size_t i = 0; i < broken.size(); ++i) {
        const uint64_t dropped = ann.session.stats().dropped;
        send(broken[i], wire::kChannelAck);
        EXPECT_TRUE(serve([&] { return ann.session.stats().dropped > dropped; })) << "packet " << i;
    }
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) {
                                return l.find("dropped a malformed stream acknowledgement packet (not an "
                                              "acknowledgement packet)") != std::string::npos;
                            }),
              1)
        << "named once a second, not once a packet";
    const uint64_t dropped = ann.session.stats().dropped;
    send(acks({{2, true, 60000, 0xFFFFFFFFu, {1000001}}, {1, false, 0, 0, {5}}}, true), wire::kChannelAck);
    pumpFor({&ann}, 0.2);
    // pumpFor() ran Ann alone; this single round also services the host, which takes in what she
    // sent meanwhile.
    serve([] { return true; });
    EXPECT_EQ(ann.session.stats().dropped, dropped);
    EXPECT_TRUE(ann.session.inRoom());
    ann.session.disconnect();
    enet_host_destroy(fake);
}

// A limit of 1.5 s on the server's side, well inside the 6 s that the test waits.
class ShortPeerTimeout : public SessionTest {
    std::vector<std::string> serverArgs() override { return {"--peer-timeout-ms", "1500"}; }
};

TEST_F(ShortPeerTimeout, ServerNoticesASilentClient) {
    TestPeer a("Ann"), b("Bob");
    ASSERT_TRUE(connectAndMatch(a, port()));
    ASSERT_TRUE(connectAndMatch(b, port()));
    // The last time Bob is pumped. Ann has to know him before he falls silent, or there would be
    // no change for her to see.
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.has("entered:Bob"); }));
    // Bob's process hangs: his session is never serviced again, nothing is
    // acknowledged. The server drops him and Ann hears of it.
    ASSERT_TRUE(pumpUntil(
        {&a}, [&] { return a.has("inactive:Bob"); }, 6.0))
        << server->output();
    // The server's log line may reach us a moment after the message.
    EXPECT_TRUE(pumpUntil({&a}, [&] {
        return server->output().find("'Bob' left as inactive") != std::string::npos;
    }));
}

TEST_F(SessionTest, ClientNoticesAFrozenServer) {
    // Fresh peers with a short timeout of their own.
    TestPeer c("Cid"), d("Dan");
    for (TestPeer* p : {&c, &d}) {
        ConnectSettings s = local(port());
        // Here the client's own limit is under test; the server keeps its defaults.
        s.peerTimeoutMs = 1500;
        ASSERT_TRUE(p->session.connect(s, "1"));
    }
    ASSERT_TRUE(
        pumpUntil({&c, &d}, [&] { return c.session.isConnected() && d.session.isConnected(); }));
    // A stopped process keeps its socket open, so no error comes back to the clients and silence
    // is all they have to go by.
    server->signal(SIGSTOP);
    bool lost = pumpUntil(
        {&c, &d}, [&] { return c.has("disconnected") && d.has("disconnected"); }, 6.0);
    // The outcome is kept in a variable so that the server runs again before an ASSERT can return.
    // A stopped process does not act on SIGTERM, and stop() would wait its full five seconds and
    // then kill it.
    server->signal(SIGCONT);
    ASSERT_TRUE(lost);
    EXPECT_EQ(c.lastDisconnect, DisconnectReason::ConnectionLost);
    EXPECT_EQ(d.lastDisconnect, DisconnectReason::ConnectionLost);
}

// The figure from the field: 850 creations in one frame used to arrive as 800.
TEST_F(TwoPlayers, BurstOfReliableMessagesArrivesWholeAndInOrder) {
    // Nothing is pumped while these are issued, so all 4000 messages are waiting before the first
    // one can go out.
    constexpr int kCreations = 2000, kCalls = 2000;
    std::vector<int> ids;
    for (int i = 0; i < kCreations; ++i) {
        NetView* v = a.session.instantiate("Unit", {float(i), 0, 0}, {});
        ASSERT_NE(v, nullptr) << i;
        ids.push_back(v->id());
    }
    // The calls go to the first object but are made after the last creation. With order kept, all
    // calls having arrived means that the creations have too.
    NetView* castle = a.session.view(ids.front());
    for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(castle->rpc("Seq", RpcTarget::Others, i));
    ASSERT_TRUE(pumpUntil(
        {&a, &b}, [&] { return b.calls.size() == size_t(kCalls); }, 20.0))
        << b.spawned.size() << " creations and " << b.calls.size() << " calls arrived\n"
        << server->output();
    // Fatal, because the loops below index by these counts.
    ASSERT_EQ(b.spawned.size(), size_t(kCreations));
    for (int i = 0; i < kCreations; ++i) ASSERT_EQ(b.spawned[i].id, ids[i]) << "in order";
    for (int i = 0; i < kCalls; ++i) {
        int32_t seq = -1;
        RpcCall call{b.calls[i].method, b.calls[i].args, 0, false};
        ASSERT_TRUE(call.unpack(seq));
        ASSERT_EQ(seq, i) << "in order";
    }
    // Bundled: a handful of packets, far below the server's cap.
    EXPECT_LT(a.session.stats().packetsSent, 100u);
    EXPECT_EQ(server->output().find("over its rate"), std::string::npos);
    EXPECT_TRUE(a.session.isConnected());
}

}  // namespace
}  // namespace kelm::test

// Hostile and broken input against a real kelm-server: raw ENet peers send
// malformed, oversized, mistyped and random packets; the server survives,
// keeps serving other rooms, and drops or disconnects the sender.
#include <algorithm>
#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "raw_peer.h"
#include "server_process.h"
#include "test_peer.h"

namespace kelm::test {
namespace {

using namespace kelm::wire;

std::vector<uint8_t> enc(const ClientMessage& m) {
    std::vector<uint8_t> b;
    encode(m, b);
    return b;
}

std::vector<uint8_t> ackPacket(std::vector<StreamAck> acks) {
    std::vector<uint8_t> b;
    encodeAcks(acks, false, b);
    return b;
}

class BadInput : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(server.port(), 0) << server.output();
        ASSERT_TRUE(connectAndMatch(a, server.port()));
        ASSERT_TRUE(connectAndMatch(b, server.port()));
        ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return a.session.playerCount() == 2; }));
        view = a.session.instantiate("Castle", {}, {});
        ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.session.view(view->id()) != nullptr; }));
    }

    // The honest room still works: a call goes through, in order.
    void expectRoomWorks() {
        size_t before = b.calls.size();
        ASSERT_TRUE(view->rpc("Ping", RpcTarget::Others, int(before)));
        ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return b.calls.size() == before + 1; }))
            << server.output();
        EXPECT_TRUE(server.alive());
    }

    ServerProcess server;
    TestPeer a{"Ann"}, b{"Bob"};
    NetView* view = nullptr;
};

struct Case {
    const char* name;
    bool hello;  // send a valid Hello first
    std::vector<std::vector<uint8_t>> packets;
    uint8_t channel;
    bool kicked;  // the sender is disconnected
};

TEST_F(BadInput, TableOfBadPackets) {
    Limits lim;
    auto rpc = enc(Rpc{5, "m", RpcTarget::All, {Value{int32_t(1)}}});
    auto truncated = rpc;
    truncated.resize(rpc.size() - 2);
    auto mistyped = rpc;
    mistyped[mistyped.size() - 2] = 0x2A;  // the argument's tag
    std::vector<uint8_t> oversized(lim.maxMessageBytes + 4, 0);
    oversized[0] = uint8_t(MsgType::Rpc);
    auto badUtf8 = enc(SetNickname{"ab"});
    badUtf8[2] = 0xFF;
    std::vector<uint8_t> hugeArray = {uint8_t(MsgType::Rpc), 5, 1, 'm', 0, 1, 8, 0xFF, 0xFF, 0x03};
    std::vector<uint8_t> badStream = {uint8_t(MsgType::StreamBatch), 200, 0, 1};
    std::vector<std::vector<uint8_t>> eightBad(8, truncated);
    std::vector<std::vector<uint8_t>> flood(3000, enc(SetRates{30, 3}));
    auto bundleOf = [](std::vector<std::vector<uint8_t>> parts) {
        std::vector<uint8_t> bundle{uint8_t(MsgType::Bundle)};
        for (auto& p : parts) {
            bundle.push_back(uint8_t(p.size()));
            bundle.insert(bundle.end(), p.begin(), p.end());
        }
        return bundle;
    };
    auto join = enc(JoinRandom{});
    auto cutBundle = bundleOf({join, join});
    cutBundle.pop_back();
    auto lengthPastEnd = bundleOf({join, join});
    lengthPastEnd[1] = 40;

    const std::vector<Case> cases = {
        {"garbage before hello", false, {{0xDE, 0xAD, 0xBE, 0xEF}}, kChannelReliable, true},
        {"join before hello", false, {enc(JoinRandom{})}, kChannelReliable, true},
        {"stream before hello", false, {badStream}, kChannelStream, true},
        {"empty packet", true, {{}}, kChannelReliable, false},
        {"unknown type", true, {{0x55, 1, 2}}, kChannelReliable, false},
        {"truncated call", true, {truncated}, kChannelReliable, false},
        {"mistyped argument", true, {mistyped}, kChannelReliable, false},
        {"oversized message", true, {oversized}, kChannelReliable, false},
        {"invalid UTF-8 nickname", true, {badUtf8}, kChannelReliable, false},
        {"array count beyond limits", true, {hugeArray}, kChannelReliable, false},
        {"malformed stream batch", true, {badStream}, kChannelStream, false},
        {"second hello", true, {enc(Hello{"1", "again"})}, kChannelReliable, false},
        {"eight malformed in a row", true, eightBad, kChannelReliable, true},
        {"flood over the rate cap", true, flood, kChannelReliable, true},
        {"bundle cut short", true, {cutBundle}, kChannelReliable, false},
        {"bundle length past its end", true, {lengthPastEnd}, kChannelReliable, false},
        {"bundle inside a bundle",
         true,
         {bundleOf({join, bundleOf({join, join})})},
         kChannelReliable,
         false},
        {"bundle of one", true, {bundleOf({join})}, kChannelReliable, false},
        {"empty bundle", true, {bundleOf({})}, kChannelReliable, false},
        {"bundle with a malformed message",
         true,
         {bundleOf({truncated, enc(SetNickname{"x"})})},
         kChannelReliable,
         false},
        {"bundle before hello", false, {bundleOf({join, join})}, kChannelReliable, true},
        {"acknowledgement before hello", false, {ackPacket({{1, true, 1, 0, {}}})}, kChannelAck, true},
        {"acknowledgement on the reliable channel", true, {ackPacket({{1, true, 1, 0, {}}})}, kChannelReliable,
         false},
        {"reliable message on the acknowledgement channel", true, {join}, kChannelAck, false},
    };
    for (const auto& c : cases) {
        RawPeer p(server.port());
        ASSERT_TRUE(p.waitConnected()) << c.name;
        if (c.hello) p.send(enc(Hello{"1", "raw"}));
        for (const auto& pk : c.packets) p.send(pk, c.channel);
        // A well-formed request after the bad ones: answered unless kicked.
        p.send(enc(JoinRandom{}));
        bool gone = p.waitDisconnected(c.kicked ? 2000 : 300);
        EXPECT_EQ(gone, c.kicked) << c.name;
        if (!c.kicked) {
            p.poll(100);
            EXPECT_FALSE(p.got<Joined>().empty() && p.got<JoinFailed>().empty())
                << c.name << ": the sender is still served";
        }
        expectRoomWorks();
    }
    // The flooder is told why it goes, in the log: nothing was trimmed silently.
    EXPECT_NE(server.output().find("over its rate"), std::string::npos) << server.output();
}

// Broken acknowledgement packets: each one is dropped and named in the server's log, and its
// sender goes on being served.
TEST_F(BadInput, MalformedAcknowledgementsAreNamed) {
    auto valid = ackPacket({{1, true, 12345, 0xFFFFFFFFu, {1000001, 1000002}}});
    auto cut = valid;
    cut.pop_back();
    auto fromServer = valid;
    fromServer[0] = uint8_t(MsgType::StreamAcked);
    auto trailing = valid;
    trailing.push_back(0);
    auto countPastData = valid;
    countPastData[1] = 9;
    const std::vector<std::tuple<const char*, std::vector<uint8_t>, const char*>> cases = {
        {"empty", {}, "empty acknowledgement packet"},
        {"the server's type", fromServer, "not an acknowledgement packet"},
        {"cut short", cut, "truncated"},
        {"trailing byte", trailing, "trailing bytes"},
        {"count past the data", countPastData, "truncated acknowledgement packet"},
        {"none in it", {uint8_t(MsgType::StreamAcks), 0}, "bad acknowledgement count"},
        {"actor zero", ackPacket({{0, true, 1, 0, {}}}), "bad actor in acknowledgement"},
        {"packet number past 16 bits", ackPacket({{1, true, 0x10000, 0, {}}}),
         "bad packet number in acknowledgement"},
        {"a mask without a packet", ackPacket({{1, false, 0, 1, {5}}}), "bad packet number in acknowledgement"},
        {"neither packets nor resets", ackPacket({{1, false, 0, 0, {}}}), "empty acknowledgement"},
        {"too many resets", ackPacket({{1, true, 1, 0, std::vector<uint32_t>(kMaxResetsPerAck + 1, 7)}}),
         "bad reset count"},
        {"object zero", ackPacket({{1, true, 1, 0, {0}}}), "zero object id"},
    };
    for (const auto& [name, bytes, why] : cases) {
        const size_t logged = server.output().size();
        RawPeer p(server.port());
        ASSERT_TRUE(p.waitConnected()) << name;
        p.send(enc(Hello{"1", "raw"}));
        p.send(bytes, kChannelAck);
        p.send(enc(JoinRandom{}));
        p.poll(200);
        EXPECT_FALSE(p.disconnected) << name;
        EXPECT_FALSE(p.got<Joined>().empty() && p.got<JoinFailed>().empty()) << name << ": still served";
        const std::string line = std::string("dropped malformed message (") + why;
        EXPECT_NE(server.output().find(line, logged), std::string::npos) << name << "\n"
                                                                         << server.output().substr(logged);
    }
    expectRoomWorks();
}

TEST_F(BadInput, RandomAndMutatedPacketsNeverBreakTheServer) {
    std::mt19937 rng(20240611);
    std::vector<std::vector<uint8_t>> valid = {
        enc(Hello{"1", "fz"}),
        enc(JoinRandom{}),
        enc(CreateRoom{"", 2, true, true}),
        enc(Instantiate{1000001, "Unit", {1, 2, 3}, {}, 0, {Value{int32_t(3)}}}),
        enc(Rpc{uint32_t(view->id()), "Boom", RpcTarget::All, {Value{std::string("x")}}}),
        enc(Destroy{uint32_t(view->id())}),
        enc(LoadScene{"X"}),
        enc(LeaveRoom{true}),
        enc(Rejoin{"room-x", 1, 42}),
    };
    std::vector<uint8_t> batch;
    StreamBatchWriter w;
    w.begin(batch, 0);
    std::vector<uint8_t> e;
    Writer(e).value(Value{1.0f});
    w.add(uint32_t(view->id()), e.data(), uint32_t(e.size()));
    w.finish();
    const auto ack = ackPacket({{1, true, 7, 0xF0F0F0F0u, {uint32_t(view->id())}}});

    int kicked = 0;
    for (int round = 0; round < 6; ++round) {
        RawPeer p(server.port());
        ASSERT_TRUE(p.waitConnected());
        if (round % 3 != 0) p.send(valid[0]);
        for (int i = 0; i < 300 && !p.disconnected; ++i) {
            std::vector<uint8_t> pk;
            uint8_t channel = kChannelReliable;
            switch (rng() % 5) {
                case 0: {  // random bytes
                    pk.resize(rng() % 64);
                    for (auto& x : pk) x = uint8_t(rng());
                    break;
                }
                case 1: {  // a valid message with flipped bits
                    pk = valid[rng() % valid.size()];
                    for (int k = 0; k < 3; ++k) pk[rng() % pk.size()] ^= uint8_t(1 << (rng() % 8));
                    break;
                }
                case 2: {  // a valid message cut short or extended
                    pk = valid[rng() % valid.size()];
                    if (rng() % 2)
                        pk.resize(rng() % pk.size());
                    else
                        pk.resize(pk.size() + 1 + rng() % 32, uint8_t(rng()));
                    break;
                }
                case 3: {  // stream batch, mutated
                    pk = batch;
                    pk[rng() % pk.size()] = uint8_t(rng());
                    channel = kChannelStream;
                    break;
                }
                case 4: {  // acknowledgement, mutated
                    pk = ack;
                    pk[rng() % pk.size()] = uint8_t(rng());
                    channel = kChannelAck;
                    break;
                }
            }
            p.send(pk, channel);
            if (i % 50 == 0) p.poll(5);
        }
        kicked += p.waitDisconnected(1500);
        pumpFor({&a, &b}, 0.05);
        expectRoomWorks();
    }
    EXPECT_GT(kicked, 0) << "persistent garbage gets its sender disconnected";
    // A packet far over ENet's own limit is refused below the protocol.
    RawPeer big(server.port());
    ASSERT_TRUE(big.waitConnected());
    big.send(valid[0]);
    big.send(std::vector<uint8_t>(64 * 1024, 0x0A));
    big.poll(300);
    expectRoomWorks();
    EXPECT_TRUE(server.alive());
}

TEST_F(BadInput, OwnershipIsEnforcedByTheServer) {
    // A third player in a room for three, neither owner nor master, talks raw.
    ServerProcess& srv = server;
    TestPeer ann("Ann3"), bob("Bob3");
    ASSERT_TRUE(connectAndMatch(ann, srv.port(), "3", 3));
    ASSERT_TRUE(connectAndMatch(bob, srv.port(), "3", 3));
    NetView* bobs = bob.session.instantiate("Unit", {}, {});
    ASSERT_NE(bobs, nullptr);
    uint32_t id = uint32_t(bobs->id());
    std::vector<int> annStream;
    ASSERT_TRUE(pumpUntil({&ann, &bob}, [&] { return ann.session.view(int(id)) != nullptr; }));
    ann.session.view(int(id))->setStreamHandler([&](NetView&, StateStream& s) {
        int v = 0;
        if (s.receiveNext(v)) annStream.push_back(v);
    });

    RawPeer cid(srv.port());
    ASSERT_TRUE(cid.waitConnected());
    cid.send(enc(Hello{"3", "Cid"}));
    cid.send(enc(JoinRandom{}));
    ASSERT_TRUE(pumpUntil({&ann, &bob}, [&] {
        cid.poll(1);
        return ann.has("entered:Cid");
    }));
    auto joined = cid.got<Joined>();
    ASSERT_EQ(joined.size(), 1u);
    EXPECT_NE(joined[0].actor, joined[0].master);

    cid.send(enc(Destroy{id}));
    // Streaming someone else's object, and creating in someone else's id range.
    std::vector<uint8_t> batch, e;
    StreamBatchWriter w;
    w.begin(batch, 0);
    Writer(e).value(Value{int32_t(666)});
    w.add(id, e.data(), uint32_t(e.size()));
    w.finish();
    cid.send(batch, kChannelStream);
    cid.send(enc(Instantiate{id + 1, "Fake", {}, {}, 0, {}}));
    cid.send(enc(LoadScene{"Hijack"}));
    pumpUntil({&ann, &bob}, [&] {
        cid.poll(1);
        return cid.got<Refused>().size() >= 3;
    });
    auto refused = cid.got<Refused>();
    ASSERT_EQ(refused.size(), 3u);
    EXPECT_EQ(refused[0].op, RefusedOp::Destroy);
    EXPECT_EQ(refused[0].id, id);
    EXPECT_EQ(refused[1].op, RefusedOp::Instantiate);
    EXPECT_EQ(refused[2].op, RefusedOp::LoadScene);
    pumpFor({&ann, &bob}, 0.2);
    EXPECT_TRUE(ann.alive.count(int(id)));
    EXPECT_TRUE(bob.alive.count(int(id)));
    EXPECT_FALSE(ann.alive.count(int(id + 1)));
    EXPECT_TRUE(annStream.empty());
    EXPECT_TRUE(ann.scenes.empty());
    EXPECT_FALSE(cid.disconnected) << "refusals are not faults of the encoding";

    // Once the raw player has gone, a later joiner still finds the object.
    cid.send(enc(LeaveRoom{false}));
    ASSERT_TRUE(pumpUntil({&ann, &bob}, [&] {
        cid.poll(1);
        return ann.has("left:Cid");
    }));
    TestPeer dan("Dan");
    ASSERT_TRUE(connectAndMatch(dan, srv.port(), "3", 3));
    EXPECT_EQ(dan.session.roomName(), ann.session.roomName());
    EXPECT_TRUE(dan.alive.count(int(id)));
}


// A forging player streams its own object with broken packed updates and sends forged stream
// acknowledgements: nothing broken is applied, the honest reader goes on, nobody crashes.
TEST_F(BadInput, ForgedPackedStreamsAndAcknowledgementsAreNeverApplied) {
    TestPeer ann("Ann4");
    ASSERT_TRUE(connectAndMatch(ann, server.port(), "4"));
    RawPeer cid(server.port());
    ASSERT_TRUE(cid.waitConnected());
    cid.send(enc(Hello{"4", "Cid"}));
    cid.send(enc(JoinRandom{}));
    ASSERT_TRUE(pumpUntil({&ann}, [&] {
        cid.poll(1);
        return ann.has("entered:Cid");
    }));
    auto joined = cid.got<Joined>();
    ASSERT_EQ(joined.size(), 1u);
    const uint32_t id = joined[0].actor * kIdsPerActor + 1;
    cid.send(enc(Instantiate{id, "Unit", {}, {}, 0, {}}));
    ASSERT_TRUE(pumpUntil({&ann}, [&] {
        cid.poll(1);
        return ann.session.view(int(id)) != nullptr;
    }));
    std::vector<float> got;
    ann.session.view(int(id))->setStreamHandler([&](NetView&, StateStream& s) {
        float f = 0;
        if (s.receiveNext(f)) got.push_back(f);
    });
    // One packed entry with header (packet `seq`, tick `seq`) in a batch of its own. `bits`: the
    // head's kind (0x10 a change one tick back, 0x20 two, 0x30 a varint distance follows) and
    // its mask bits (0x01: the float changed).
    auto packet = [&](uint8_t bits, uint16_t seq, std::vector<uint8_t> body) {
        std::vector<uint8_t> e{uint8_t(kPackedEntryFlag | 0x40 | bits), uint8_t(seq), uint8_t(seq >> 8),
                               uint8_t(seq), uint8_t(seq >> 8)};
        e.insert(e.end(), body.begin(), body.end());
        std::vector<uint8_t> batch;
        StreamBatchWriter w;
        w.begin(batch, 0);
        w.add(id, e.data(), uint32_t(e.size()));
        w.finish();
        cid.send(batch, kChannelStream);
        pumpFor({&ann}, 0.05);
        cid.poll(1);
    };
    std::vector<uint8_t> full{uint8_t(ValueType::Float)};
    Writer(full).f32(2.5f);
    std::vector<uint8_t> toInfinity{4};                            // four ticks back, then
    Writer(toInfinity).vari(int32_t(0xFF800000u - 0xC0200000u));  // ordered bits of +inf minus 2.5's
    packet(0x10, 1, {});             // a change before any full update: no baseline
    packet(0x00, 2, full);           // whole: applied
    packet(0x11, 3, {});             // a float change with no bytes for it
    packet(0x10, 4, {0x00});         // a trailing byte
    packet(0x21, 5, {0x02});         // against tick 3, which the reader never decoded
    packet(0x31, 6, toInfinity);     // against tick 2, to infinity
    packet(0x31, 7, {0x05, 0x02});   // against tick 2, the next float up: valid
    ASSERT_TRUE(pumpUntil({&ann}, [&] { return got.size() >= 2; }));
    EXPECT_EQ(got, (std::vector<float>{2.5f, std::nextafter(2.5f, 3.0f)}));
    EXPECT_EQ(ann.session.stats().streamRejected, 5u);

    // A packed packet with an entry the sender may not write (an object nobody created) is not
    // relayed at all: the reader would acknowledge what is left, and the writer then count the
    // cut entry as held.
    auto twoEntries = [&](uint16_t seq, float value, uint32_t second) {
        std::vector<uint8_t> e{uint8_t(kPackedEntryFlag | 0x40), uint8_t(seq), uint8_t(seq >> 8), uint8_t(seq),
                               uint8_t(seq >> 8), uint8_t(ValueType::Float)};
        Writer(e).f32(value);
        std::vector<uint8_t> other{uint8_t(kPackedEntryFlag), uint8_t(ValueType::Float)};
        Writer(other).f32(value);
        std::vector<uint8_t> batch;
        StreamBatchWriter w;
        w.begin(batch, 0);
        w.add(id, e.data(), uint32_t(e.size()));
        if (second) w.add(second, other.data(), uint32_t(other.size()));
        w.finish();
        cid.send(batch, kChannelStream);
    };
    twoEntries(8, 7.5f, id + 1);  // id + 1 was never created
    twoEntries(9, 8.5f, 0);
    ASSERT_TRUE(pumpUntil({&ann}, [&] {
        cid.poll(1);
        return got.size() >= 3;
    }));
    pumpFor({&ann}, 0.1);
    EXPECT_EQ(got.back(), 8.5f);
    EXPECT_EQ(std::count(got.begin(), got.end(), 7.5f), 0) << "a cut packed packet was relayed";

    // Forged acknowledgements (malformed ones: MalformedAcknowledgementsAreNamed). One for
    // itself or for an actor the room never had is refused at the server; well-formed nonsense
    // for packets never sent reaches Ann and changes nothing. The reliable call the
    // acknowledgements once were is an ordinary call on an unknown object now.
    const uint32_t annActor = uint32_t(ann.session.localActor());
    const uint64_t annDropped = ann.session.stats().dropped;
    pumpFor({&ann}, 1.1);  // the server names a client's refusals once a second
    cid.send(ackPacket({{joined[0].actor, true, 1, 0, {}}, {kMaxActor, true, 1, 0, {}}}), kChannelAck);
    cid.send(ackPacket({{annActor, true, 12345, 0xFFFFFFFFu, {id, id + 1}}}), kChannelAck);
    cid.send(ackPacket({{annActor, false, 0, 0, {id}}}), kChannelAck);
    cid.send(enc(Rpc{999999, "StreamAck", RpcTarget::Others,
                     {Value{int32_t(annActor)}, Value{int32_t(1)}, Value{int32_t(0)}, Value{IntArray{}}}}));
    ASSERT_TRUE(pumpUntil({&ann}, [&] {
        cid.poll(1);
        return server.output().find("refused 2 stream acknowledgements for no other player") != std::string::npos;
    })) << server.output();
    pumpFor({&ann}, 0.2);
    EXPECT_EQ(ann.session.stats().dropped, annDropped);
    EXPECT_FALSE(cid.disconnected);
    // Ann's own stream still goes out and is still read by an honest peer.
    NetView* mine = ann.session.instantiate("Unit", {}, {});
    ASSERT_NE(mine, nullptr);
    mine->setStreamHandler([](NetView&, StateStream& s) { s.sendNext(1.0f); });
    pumpFor({&ann}, 0.3);
    EXPECT_GT(ann.session.stats().streamEntriesSent, 0u);
    EXPECT_TRUE(server.alive());
}

}  // namespace
}  // namespace kelm::test

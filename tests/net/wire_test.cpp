// The wire format: round trips, strict decoding, stream batch size.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>

#include "wire/wire_protocol.h"

namespace kelm::wire {
namespace {

// Encodes one value on its own, with no message around it. The round-trip test uses these bytes to
// measure encoded sizes and also as its notion of equality.
std::vector<uint8_t> bytesOf(const Value& v) {
    std::vector<uint8_t> out;
    Writer(out).value(v);
    return out;
}

TEST(WireValues, RoundTripKeepsTypeAndValue) {
    Limits lim;
    // The string of maxStringBytes and the array of maxArrayLength sit exactly on their limits, so
    // both limits are inclusive. The empty string and empty array cover the other end.
    const std::vector<Value> cases = {
        Value{int32_t(0)},
        Value{std::numeric_limits<int32_t>::min()},
        Value{std::numeric_limits<int32_t>::max()},
        Value{-1.5f},
        Value{-0.0f},
        Value{true},
        Value{false},
        Value{std::string()},
        Value{std::string("Zoë ⚔")},
        Value{std::string(lim.maxStringBytes, 'x')},
        Value{Vec3{1, -2, 3.5f}},
        Value{Quat{0, 0.7071f, 0, 0.7071f}},
        Value{IntArray{}},
        Value{IntArray(lim.maxArrayLength, -123456)},
    };
    for (const auto& v : cases) {
        auto b = bytesOf(v);
        Reader r(b.data(), b.size());
        Value back;
        ASSERT_TRUE(r.value(back, lim)) << valueTypeName(v) << ": " << r.error();
        EXPECT_TRUE(r.atEnd());
        EXPECT_EQ(back.index(), v.index());
        // Comparing encoded bytes is stricter than comparing floats: -0.0f == 0.0f is true, so a
        // lost sign would pass a value comparison, but the sign bit differs in the bytes.
        EXPECT_EQ(bytesOf(back), b) << valueTypeName(v);
    }
    // One byte is the type tag and one the number, so 5 costs two bytes in all.
    EXPECT_EQ(bytesOf(Value{int32_t(5)}).size(), 2u) << "small ints take one byte";
    EXPECT_EQ(bytesOf(Value{true}).size(), 1u) << "a bool is its tag";
}

// A malformed encoding of a single value, tag first. The name is printed when a decoder wrongly
// accepts the bytes.
struct BadValue {
    const char* name;
    std::vector<uint8_t> bytes;
};

TEST(WireValues, StrictDecodingRejectsFaults) {
    Limits lim;
    // The limits are lowered so that an oversized value fits in a short literal. The
    // five-character string and the four-element array are complete, so only the limit can refuse
    // them.
    lim.maxStringBytes = 4;
    lim.maxArrayLength = 3;
    // Some cases need working out. 0x80 0x00 spells zero in two varint bytes where one is enough.
    // Four 0xFF bytes carry 28 bits and 0x1F adds five more, 33 in all, too many for 32. Floats
    // are little-endian, so 00 00 C0 7F is 0x7FC00000, a NaN, and 00 00 80 7F is 0x7F800000,
    // infinity.
    const std::vector<BadValue> cases = {
        {"empty", {}},
        {"unknown tag", {0x09}},
        {"tag zero", {0x00}},
        {"truncated int", {0x01, 0x80}},
        {"over-long varint", {0x01, 0x80, 0x00}},
        {"varint overflow", {0x01, 0xFF, 0xFF, 0xFF, 0xFF, 0x1F}},
        {"truncated float", {0x02, 0, 0, 0x80}},
        {"NaN", {0x02, 0x00, 0x00, 0xC0, 0x7F}},
        {"infinity", {0x02, 0x00, 0x00, 0x80, 0x7F}},
        {"string over limit", {0x05, 5, 'a', 'b', 'c', 'd', 'e'}},
        {"truncated string", {0x05, 3, 'a'}},
        {"over-long UTF-8", {0x05, 2, 0xC0, 0x80}},
        {"UTF-8 surrogate", {0x05, 3, 0xED, 0xA0, 0x80}},
        {"cut UTF-8", {0x05, 1, 0xE2}},
        {"truncated vector", {0x06, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"truncated rotation", {0x07, 0, 0, 0, 0}},
        {"array over limit", {0x08, 4, 0, 0, 0, 0}},
        {"array count past data", {0x08, 3, 0}},
    };
    for (const auto& c : cases) {
        Reader r(c.bytes.data(), c.bytes.size());
        Value v;
        EXPECT_FALSE(r.value(v, lim)) << c.name;
        // Skipping must be as strict as decoding, or bytes that are only stepped over could hold a
        // value that decoding refuses. A fresh reader is needed because the failed read may have
        // moved the first one.
        Reader s(c.bytes.data(), c.bytes.size());
        EXPECT_FALSE(s.skipValue(lim)) << "skip: " << c.name;
    }
}

// Sends one example of each message kind through encode and decode in both directions. Messages
// are compared by encoding the decoded copy again, so a field that is read wrongly shows up as
// different bytes.
TEST(WireMessages, EveryMessageRoundTrips) {
    Limits lim;
    std::vector<ClientMessage> client = {
        Hello{"1", "Ann"},
        SetNickname{"Bob"},
        JoinRandom{},
        CreateRoom{"", 2, true, false},
        Rejoin{"room-1", 3, 0x1122334455667788ull},
        LeaveRoom{true},
        LoadScene{"GameScene"},
        Instantiate{1000001, "Castle", {1, 2, 3}, {0, 1, 0, 0}, 0, {Value{int32_t(4)}}},
        Destroy{2000005},
        Rpc{7, "ClientSpawn", RpcTarget::MasterClient, {Value{Vec3{1, 0, 2}}, Value{int32_t(1)}}},
        SetRates{30, 3},
        SetRoomOpen{false},
        JoinRoom{"room-1"},
        JoinTicket{"room-1", 0x0102030405060708ull, 0x1112131415161718ull},
    };
    for (const auto& m : client) {
        std::vector<uint8_t> b;
        encode(m, b);
        const char* err = "";
        auto back = decodeClient(b, lim, &err);
        ASSERT_TRUE(back) << "type " << int(b[0]) << ": " << err;
        EXPECT_EQ(back->index(), m.index());
        std::vector<uint8_t> again;
        encode(*back, again);
        EXPECT_EQ(again, b);
        // Any cut of a message is refused, and so is a trailing byte.
        for (size_t n = 0; n < b.size(); ++n)
            EXPECT_FALSE(decodeClient(std::span(b.data(), n), lim)) << int(b[0]) << " cut " << n;
        // This changes b, so it has to come after the comparison and the cuts, which need the
        // exact message.
        b.push_back(0);
        EXPECT_FALSE(decodeClient(b, lim)) << int(b[0]) << " with trailing byte";
    }
    // A message added to the protocol must be added here too.
    std::set<size_t> kinds;
    // The set counts distinct variant alternatives, so two examples of one kind count once and
    // cannot hide a kind that has no example.
    for (const auto& m : client) kinds.insert(m.index());
    EXPECT_EQ(kinds.size(), std::variant_size_v<ClientMessage>);
    std::vector<ServerMessage> server = {
        Welcome{9},
        JoinFailed{JoinError::NoOpenRoom, true},
        Joined{"room-1", 2, 1, 2, true, true, 77, {{1, "Ann", false}, {2, "Bob", true}}},
        PlayerEntered{{2, "Bob", false}, true},
        PlayerLeft{2, true},
        MasterChanged{2},
        SceneLoad{"Lobby"},
        Instantiated{1000001, 1, "Castle", {}, {}, 0, {}},
        Destroyed{1000001},
        RpcEvent{1, 5, "StartGame", {}},
        Left{},
        Refused{RefusedOp::Destroy, 1000001},
        PlayerRenamed{1, "Ann2"},
        RoomChanged{false},
        Redirect{"10.0.0.2", 27961, "room-1", 1, 2, false},
    };
    for (const auto& m : server) {
        std::vector<uint8_t> b;
        encode(m, b);
        auto back = decodeServer(b, lim);
        ASSERT_TRUE(back) << "type " << int(b[0]);
        // The type byte is among the compared bytes, so equality also shows that the same kind of
        // message came back.
        std::vector<uint8_t> again;
        encode(*back, again);
        EXPECT_EQ(again, b);
        for (size_t n = 0; n < b.size(); ++n)
            EXPECT_FALSE(decodeServer(std::span(b.data(), n), lim)) << int(b[0]) << " cut " << n;
    }
    // Every value of the enumerations decodes, and the next one does not.
    auto decodes = [&](const ServerMessage& m) {
        std::vector<uint8_t> b;
        encode(m, b);
        return decodeServer(b, lim).has_value();
    };
    // The loop relies on the enumerators running from 1 to kLastJoinError without gaps. A new
    // enumerator is covered only once that constant moves to it. The same holds for kLastRefusedOp
    // below.
    for (int e = 1; e <= int(kLastJoinError); ++e)
        EXPECT_TRUE(decodes(JoinFailed{JoinError(e), false})) << "join error " << e;
    EXPECT_FALSE(decodes(JoinFailed{JoinError(int(kLastJoinError) + 1), false}));
    for (int op = 1; op <= int(kLastRefusedOp); ++op)
        EXPECT_TRUE(decodes(Refused{RefusedOp(op), 1})) << "refused op " << op;
    EXPECT_FALSE(decodes(Refused{RefusedOp(int(kLastRefusedOp) + 1), 1}));
    // Client and server indexes both start at 0. Without the clear, the indexes left from the
    // client list would stand in for server kinds missing from the list above.
    kinds.clear();
    for (const auto& m : server) kinds.insert(m.index());
    EXPECT_EQ(kinds.size(), std::variant_size_v<ServerMessage>);
}

TEST(WireMessages, LimitsAndBadFieldsAreRefused) {
    Limits lim;
    // encode takes no Limits and writes oversized fields as they are, so the refusals below come
    // from the decoder.
    auto enc = [](const ClientMessage& m) {
        std::vector<uint8_t> b;
        encode(m, b);
        return b;
    };
    EXPECT_FALSE(decodeClient(enc(Hello{"1", std::string(lim.maxNicknameBytes + 1, 'n')}), lim));
    EXPECT_FALSE(decodeClient(enc(Hello{std::string(lim.maxVersionBytes + 1, '1'), "x"}), lim));
    EXPECT_FALSE(decodeClient(enc(CreateRoom{std::string(lim.maxRoomNameBytes + 1, 'r')}), lim));
    EXPECT_FALSE(decodeClient(enc(Rpc{1, std::string(lim.maxNameBytes + 1, 'm'), {}, {}}), lim));
    EXPECT_FALSE(decodeClient(
        enc(Rpc{1, "m", RpcTarget::All, std::vector<Value>(lim.maxValues + 1, Value{true})}), lim));
    // A message over the size limit, even one that would decode.
    const std::string longText(lim.maxStringBytes, 'x');
    // Each string and the number of arguments stay exactly at their own limits, so the total size
    // is the only thing wrong with this message.
    std::vector<Value> longArgs(lim.maxValues, Value{longText});
    const ClientMessage bigMessage{Rpc{1, "m", RpcTarget::All, longArgs}};
    auto bigBytes = enc(bigMessage);
    // Guards the test itself: if the default limits change so that this message fits, the refusal
    // below would no longer be about size.
    ASSERT_GT(bigBytes.size(), lim.maxMessageBytes);
    EXPECT_FALSE(decodeClient(bigBytes, lim));
    // Bad enum and bool bytes.
    auto room = enc(CreateRoom{"r", 2, true, true});
    // The last byte is the final bool of CreateRoom. A bool must be 0 or 1, since accepting 2 as
    // true would give one message two encodings.
    room.back() = 2;
    EXPECT_FALSE(decodeClient(room, lim));
    auto rpc = enc(Rpc{1, "m", RpcTarget::All, {}});
    // With no arguments the message ends in the target byte and a zero argument count, so the
    // target is the second byte from the end.
    rpc[rpc.size() - 2] = 3;  // target
    EXPECT_FALSE(decodeClient(rpc, lim));
    EXPECT_FALSE(decodeClient(std::vector<uint8_t>{0x63}, lim)) << "unknown type";
    EXPECT_FALSE(decodeClient(std::vector<uint8_t>{uint8_t(MsgType::Welcome), 1}, lim))
        << "a server message is not a client message";
}

// Acknowledgement packets carry every field exactly, at the edges of their ranges; the
// decoders of the other channels never take one, nor it one of theirs (the malformed ones:
// BadInput.MalformedAcknowledgementsAreNamed).
TEST(WireAcks, RoundTripAtTheEdgesAndOnlyOnTheirChannel) {
    Limits lim;
    // The first entry holds the smallest values, the second the largest along with a full list of
    // resets, and the third a false flag with a single reset.
    std::vector<StreamAck> acks = {
        {1, true, 0, 0, {}},
        {kMaxActor, true, 0xFFFF, 0xFFFFFFFFu, std::vector<uint32_t>(kMaxResetsPerAck, 0xFFFFFFFFu)},
        {7, false, 0, 0, {2000001}},
    };
    for (bool fromServer : {false, true}) {
        std::vector<uint8_t> b;
        encodeAcks(acks, fromServer, b);
        std::vector<StreamAck> back;
        ASSERT_TRUE(parseAcks(b, fromServer, back));
        EXPECT_EQ(back, acks);
        EXPECT_FALSE(parseAcks(b, !fromServer, back)) << "a packet of the other direction";
        // back still held the three entries of the good parse, so this shows that a refused packet
        // empties the output instead of leaving old entries to be applied again.
        EXPECT_TRUE(back.empty());
        EXPECT_FALSE(decodeClient(b, lim));
        EXPECT_FALSE(decodeServer(b, lim));
    }
    // The entries are identical, so this also shows that parseAcks accepts repeated entries for
    // one actor. Exactly kMaxAcksPerPacket is still allowed.
    std::vector<StreamAck> many(kMaxAcksPerPacket, StreamAck{1, true, 5, 1, {}});
    std::vector<uint8_t> b;
    encodeAcks(many, false, b);
    std::vector<StreamAck> back;
    EXPECT_TRUE(parseAcks(b, false, back));
    many.push_back(many.back());
    b.clear();
    // encodeAcks does not enforce the cap, so a caller with more entries has to split them over
    // several packets itself.
    encodeAcks(many, false, b);
    EXPECT_FALSE(parseAcks(b, false, back)) << "more than one packet holds";
    std::vector<uint8_t> rpc;
    encode(ClientMessage{Rpc{1, "m", RpcTarget::All, {}}}, rpc);
    EXPECT_FALSE(parseAcks(rpc, false, back));
}

TEST(WireBundles, PacketsSplitAtTheLimitAndComeBackInOrder) {
    Limits lim;
    // A small limit, so that 40 short calls cannot fit in one packet and the writer has to split
    // them.
    lim.maxBundleBytes = 200;
    std::vector<std::vector<uint8_t>> messages;
    for (int i = 0; i < 40; ++i) {
        std::vector<uint8_t> b;
        encode(ClientMessage{Rpc{7, "Seq", RpcTarget::Others, {Value{int32_t(i)}}}}, b);
        messages.push_back(b);
    }
    BundleWriter w;
    w.begin(false, lim.maxBundleBytes);
    std::vector<std::vector<uint8_t>> packets;
    // The writer hands over packets through this callback. add takes it too, because a message
    // that no longer fits makes the writer send what it has gathered so far.
    auto send = [&](std::span<const uint8_t> p) { packets.emplace_back(p.begin(), p.end()); };
    for (auto& m : messages) w.add(m, send);
    w.finish(send);
    ASSERT_GT(packets.size(), 1u) << "split at the limit";
    std::vector<std::vector<uint8_t>> back;
    for (auto& p : packets) {
        EXPECT_LE(p.size(), lim.maxBundleBytes);
        std::vector<std::span<const uint8_t>> parts;
        if (isBundle(p, false)) {
            const char* err = "";
            ASSERT_TRUE(splitBundle(p, false, lim, parts, &err)) << err;
            // The parts are views, not copies, so their bytes are copied into back before the
            // packet goes away.
            for (auto m : parts) back.emplace_back(m.begin(), m.end());
        } else {
            back.push_back(p);  // a lone message goes bare
        }
    }
    EXPECT_EQ(back, messages);

    // One message alone is sent bare; nothing at all sends nothing.
    packets.clear();
    // The writer is used again without a new begin, so finish must leave it empty and ready for
    // the next round.
    w.add(messages[0], send);
    w.finish(send);
    w.finish(send);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_EQ(packets[0], messages[0]);
    // A server bundle is not a client bundle.
    std::vector<std::span<const uint8_t>> parts;
    BundleWriter sw;
    sw.begin(true, lim.maxBundleBytes);
    packets.clear();
    sw.add(messages[0], send);
    // A second message is needed to get a bundle at all, as a lone one would go bare. Both are
    // client calls, yet the server bundle splits, so splitting does not require its parts to be
    // server messages.
    sw.add(messages[1], send);
    sw.finish(send);
    ASSERT_EQ(packets.size(), 1u);
    EXPECT_TRUE(splitBundle(packets[0], true, lim, parts));
    EXPECT_FALSE(splitBundle(packets[0], false, lim, parts));
    // One byte less than the packet that was just accepted, so the limit is enforced when reading
    // as well as when writing.
    lim.maxBundleBytes = packets[0].size() - 1;
    EXPECT_FALSE(splitBundle(packets[0], true, lim, parts)) << "over the bundle limit";
}

// One unit's stream update: health, position, rotation, attacking.
std::vector<uint8_t> unitUpdate(float health) {
    // The values follow one another with no count in front. A reader finds the four of them by
    // walking the tags, so the order written here is the order they are read in.
    std::vector<uint8_t> e;
    Writer w(e);
    w.value(Value{health});
    w.value(Value{Vec3{12.5f, 0, -3}});
    w.value(Value{Quat{0, 0.38f, 0, 0.92f}});
    w.value(Value{true});
    return e;
}

TEST(WireStream, BatchRoundTripAndUnitUpdateStaysUnder40Bytes) {
    Limits lim;
    std::vector<uint8_t> packet;
    StreamBatchWriter w;
    // Sender 0 makes this a client batch. A server event carries a nonzero sender, and the writer
    // picks the packet type from it.
    w.begin(packet, 0);
    const int n = 28;
    for (int i = 0; i < n; ++i) {
        auto e = unitUpdate(100.0f - i);
        // Ids must be added in ascending order because each is stored as the difference from the
        // one before. The first costs three varint bytes for 1000001, and the others cost one byte
        // for a difference of 1.
        w.add(1000001 + i, e.data(), uint32_t(e.size()));
    }
    EXPECT_EQ(w.finish(), uint32_t(n));
    ASSERT_LE(packet.size(), lim.maxStreamPacketBytes);
    StreamBatch b;
    const char* err = "";
    ASSERT_TRUE(parseStreamBatch(packet, false, lim, b, &err)) << err;
    ASSERT_EQ(b.entries.size(), size_t(n));
    for (int i = 0; i < n; ++i) {
        EXPECT_EQ(b.entries[i].id, uint32_t(1000001 + i));
        EXPECT_EQ(countStreamValues(b.entries[i].data, b.entries[i].size, lim), 4);
    }
    // Per object: the entry plus its share of the packet header.
    double perObject = double(packet.size()) / n;
    // For 28 units this allows a packet of at most 1120 bytes, header included.
    EXPECT_LE(perObject, 40.0);
    EXPECT_FALSE(parseStreamBatch(packet, true, lim, b)) << "a client batch is no server event";
}

TEST(WireStream, MalformedBatchesAreRefusedWhole) {
    Limits lim;
    auto e = unitUpdate(1);
    // Builds a client batch by hand, since these tests need id orders and counts that a correct
    // caller of the writer would not produce.
    auto build = [&](std::vector<uint32_t> ids) {
        std::vector<uint8_t> p;
        StreamBatchWriter w;
        w.begin(p, 0);
        uint32_t last = 0;
        for (uint32_t id : ids) {
            // Write raw deltas so unsorted ids can be expressed.
            Writer(p).varu(id - last);
            Writer(p).varu(uint32_t(e.size()));
            Writer(p).bytes(e.data(), e.size());
            last = id;
        }
        // finish is not called here, so the entry count behind the type byte is filled in by hand.
        // One byte is enough for these short lists.
        p[1] = uint8_t(ids.size());
        return p;
    };
    StreamBatch b;
    EXPECT_TRUE(parseStreamBatch(build({5, 9}), false, lim, b));
    // The ids 5, 5 become the differences 5 and 0, and the single id 0 below also gives 0. A
    // difference of 0 is refused in both places.
    EXPECT_FALSE(parseStreamBatch(build({5, 5}), false, lim, b)) << "duplicate id";
    EXPECT_FALSE(parseStreamBatch(build({0}), false, lim, b)) << "zero id";
    auto cut = build({5, 9});
    // The lost byte is the bool at the end of the second entry, whose stated size now reaches past
    // the packet. The intact first entry does not save the batch.
    cut.pop_back();
    EXPECT_FALSE(parseStreamBatch(cut, false, lim, b)) << "cut entry";
    auto extra = build({5});
    extra.push_back(1);
    EXPECT_FALSE(parseStreamBatch(extra, false, lim, b)) << "trailing byte";
    auto badValue = build({5});
    // The header takes three bytes, then the id difference and the entry size take one each, so
    // index 5 is the tag of the health value.
    badValue[5] = 0x2A;  // first value tag of the entry
    EXPECT_FALSE(parseStreamBatch(badValue, false, lim, b)) << "bad value tag";
    auto countLies = build({5});
    countLies[1] = 9;
    EXPECT_FALSE(parseStreamBatch(countLies, false, lim, b)) << "count past data";
    std::vector<uint8_t> tooMany;
    StreamBatchWriter w;
    w.begin(tooMany, 0);
    std::vector<uint8_t> many;
    // The loop runs to maxStreamValues inclusive, which gives one value too many. Bools keep the
    // entry small at one byte each.
    for (size_t i = 0; i <= lim.maxStreamValues; ++i) Writer(many).value(Value{true});
    w.add(1, many.data(), uint32_t(many.size()));
    w.finish();
    EXPECT_FALSE(parseStreamBatch(tooMany, false, lim, b)) << "too many values in one update";
    // The first parse of this test left two entries in b, so an empty list shows that a refused
    // batch clears earlier results too.
    EXPECT_FALSE(b.entries.size()) << "nothing partial is kept";
}

}  // namespace
}  // namespace kelm::wire

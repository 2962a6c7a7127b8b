// Packed stream updates: the writer and reader of stream_delta.h alone, driven like the
// session drives them (ticks, packets, acknowledgements), with loss, late packets and broken
// input in between.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <deque>
#include <limits>
#include <map>
#include <random>

#include "platform/net/state_stream.h"
#include "platform/net/stream_delta.h"

namespace kelm::test {
namespace {

using namespace kelm::net;
using delta::Decoder;
using delta::Encoder;

constexpr int kReader = 2;

// A unit's update: health, position, rotation, "Attacking" (and an archer's force).
std::vector<Value> unitValues(float h, Vec3 p, Quat q, bool attacking) {
    return {Value{std::in_place_type<float>, h}, Value{p}, Value{q},
            Value{std::in_place_type<bool>, attacking}};
}

// Same values bit for bit (a float compare would call -0.0 and 0.0 equal).
::testing::AssertionResult sameBits(const std::vector<Value>& a, const std::vector<Value>& b) {
    if (a.size() != b.size()) return ::testing::AssertionFailure() << "count " << a.size() << " vs " << b.size();
    auto bits = [](float f) { return std::bit_cast<uint32_t>(f); };
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].index() != b[i].index()) return ::testing::AssertionFailure() << "type of value " << i;
        bool same = true;
        if (auto* f = std::get_if<float>(&a[i])) same = bits(*f) == bits(std::get<float>(b[i]));
        else if (auto* v = std::get_if<Vec3>(&a[i])) {
            const Vec3& w = std::get<Vec3>(b[i]);
            same = bits(v->x) == bits(w.x) && bits(v->y) == bits(w.y) && bits(v->z) == bits(w.z);
        } else if (auto* q = std::get_if<Quat>(&a[i])) {
            const Quat& w = std::get<Quat>(b[i]);
            same = bits(q->x) == bits(w.x) && bits(q->y) == bits(w.y) && bits(q->z) == bits(w.z) &&
                   bits(q->w) == bits(w.w);
        } else {
            same = a[i] == b[i];
        }
        if (!same) return ::testing::AssertionFailure() << "value " << i << " differs";
    }
    return ::testing::AssertionSuccess();
}

// One writer, one reader, and what travels between them: packets (entries by id) one way,
// acknowledgements the other, each of which the test may drop, hold back or reorder.
struct Link {
    wire::Limits lim;
    Encoder enc{lim};
    Decoder dec{lim};
    struct Entry {
        uint32_t id;
        std::vector<uint8_t> bytes;
        std::vector<Value> sent;
    };
    using Packet = std::vector<Entry>;
    std::vector<int> readers{kReader};
    size_t changes = 0, fulls = 0, failures = 0, applied = 0, late = 0;
    std::map<uint32_t, std::vector<Value>> lastApplied;  // what the reader's objects show

    // One stream write of the writer: every object's values, `perPacket` entries a packet.
    std::vector<Packet> write(const std::map<uint32_t, std::vector<Value>>& objects, size_t perPacket = 100) {
        enc.beginTick(readers);
        std::vector<Packet> out;
        std::vector<uint8_t> entry, headed;
        for (auto& [id, values] : objects) {
            const bool change = enc.encode(id, values, entry);
            (change ? changes : fulls)++;
            if (out.empty() || out.back().size() >= perPacket) {
                out.emplace_back();
                enc.beginPacket();
                enc.withHeader(entry, headed);
                out.back().push_back({id, headed, values});
            } else {
                out.back().push_back({id, entry, values});
            }
            enc.commit(id, values);
        }
        return out;
    }
    // The reader gets one packet; true when every entry of it decoded.
    bool deliver(const Packet& p) {
        dec.beginPacket();
        bool ok = true;
        std::vector<Value> got;
        for (const Entry& e : p) {
            auto r = dec.decode(e.id, e.bytes.data(), e.bytes.size(), got);
            if (r == Decoder::Result::Malformed) {
                ++failures;
                ok = false;
                continue;
            }
            if (r == Decoder::Result::Late) {
                ++late;
                EXPECT_TRUE(sameBits(got, e.sent));
                continue;
            }
            EXPECT_EQ(r, Decoder::Result::Apply);
            EXPECT_TRUE(sameBits(got, e.sent)) << "object " << e.id;
            lastApplied[e.id] = got;
            ++applied;
        }
        dec.endPacket();
        return ok;
    }
    bool takeAck(Decoder::Ack& a) { return dec.takeAck(a, lim.maxArrayLength); }
    void ack(const Decoder::Ack& a) {
        if (a.any)
            enc.acknowledge(kReader, a.latest, a.mask, a.resets);
        else
            enc.sendWhole(a.resets);
    }
    // The plain path: write, deliver all, acknowledge at once.
    void tick(const std::map<uint32_t, std::vector<Value>>& objects) {
        for (auto& p : write(objects)) deliver(p);
        Decoder::Ack a;
        if (takeAck(a)) ack(a);
    }
};

TEST(StreamDelta, EdgeFloatsRoundTripBitForBit) {
    const float denorm = std::numeric_limits<float>::denorm_min();
    // Each row follows the previous one as a change: signs, zeros, the extremes, tiny steps.
    const float seq[] = {0.0f,    -0.0f,    0.0f,     denorm,   -denorm, FLT_MIN, -FLT_MIN, 1.0f,
                         std::nextafter(1.0f, 2.0f),  -FLT_MAX, FLT_MAX, -FLT_MAX, 123.456f, -0.0f,
                         FLT_MAX, denorm,   1e-30f,   -1e30f,   0.1f,    0.1f};
    Link l;
    int n = 0;
    for (float f : seq) {
        std::map<uint32_t, std::vector<Value>> objs;
        objs[7] = unitValues(f, Vec3{f, -f, 0.5f}, Quat{f, 0, -0.0f, 1}, n % 3 == 0);
        objs[8] = {Value{std::in_place_type<int32_t>, n % 2 ? INT32_MIN : INT32_MAX},
                   Value{std::string(n % 2 ? "" : "héllo")}, Value{IntArray(size_t(n % 4), -n)},
                   Value{std::in_place_type<float>, f}};
        l.tick(objs);
        ++n;
    }
    EXPECT_EQ(l.failures, 0u);
    EXPECT_EQ(l.applied, 2 * std::size(seq));
    EXPECT_EQ(l.fulls, 2u) << "only the first update of each object goes whole";
}

TEST(StreamDelta, StandingUnitIsOneByteAndAWalkingOneEight) {
    Link l;
    Vec3 p{41.3f, 0.02f, -12.7f};
    const Quat q{0, 0.7071068f, 0, 0.7071068f};
    std::vector<uint8_t> entry;
    l.tick({{5, unitValues(250, p, q, false)}});
    // Nothing changed: the head, its mask bits zero.
    l.enc.beginTick(l.readers);
    ASSERT_TRUE(l.enc.encode(5, unitValues(250, p, q, false), entry));
    EXPECT_EQ(entry.size(), 1u);
    // Fighting in place: health falls and "Attacking" flips (both bits in the head).
    ASSERT_TRUE(l.enc.encode(5, unitValues(243.5f, p, q, true), entry));
    EXPECT_LE(entry.size(), 4u);
    // Walking at 3 units a second, a third of a second apart: x and z move.
    ASSERT_TRUE(l.enc.encode(5, unitValues(250, {p.x + 0.8f, p.y, p.z - 0.6f}, q, false), entry));
    EXPECT_LE(entry.size(), 8u);
}

// A turn about the vertical axis: the rotation's y, and its w in about a byte (w goes against
// the w of a unit quaternion), bit for bit, across the full circle and both signs of w.
TEST(StreamDelta, TurningCostsTheRotationsYAndAByte) {
    Link l;
    std::vector<size_t> sizes;
    std::vector<uint8_t> entry;
    for (int deg = -350; deg <= 360; deg += 7) {
        const float a = float(deg) * 3.14159265f / 360.0f;
        const auto v = unitValues(100, {1, 0.25f, 2}, Quat{0, std::sin(a), 0, std::cos(a)}, false);
        if (deg > -350) {
            l.enc.beginTick(l.readers);
            ASSERT_TRUE(l.enc.encode(1, v, entry));
            sizes.push_back(entry.size());
        }
        l.tick({{1, v}});
    }
    EXPECT_EQ(l.failures, 0u);
    EXPECT_EQ(l.fulls, 1u);
    // The head with the value bits, a byte of the rotation's 4, y in 3-4, w in one; a sign
    // change of y or w costs 5 for it.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_LE(sizes[sizes.size() / 2], 6u);
    EXPECT_LE(sizes.back(), 12u);
}

TEST(StreamDelta, LostPacketsNeverBreakTheChain) {
    Link l;
    std::mt19937 rng(7);
    std::bernoulli_distribution lose(0.3);
    std::map<uint32_t, std::vector<Value>> objs;
    for (int t = 0; t < 200; ++t) {
        for (uint32_t id = 1; id <= 40; ++id)
            objs[id] = unitValues(1000.0f - float(t) * float(id % 3), Vec3{float(t) * 0.3f, 0, float(id)},
                                  Quat{0, std::sin(float(t) * 0.01f), 0, std::cos(float(t) * 0.01f)}, (t + id) % 5 == 0);
        for (auto& p : l.write(objs, 8))
            if (!lose(rng)) l.deliver(p);
        Decoder::Ack a;
        if (l.takeAck(a)) l.ack(a);
    }
    EXPECT_EQ(l.failures, 0u);
    EXPECT_GT(l.changes, l.fulls * 5) << "loss costs some full updates, not all of them";
    // One loss-free write: every object shows exactly the writer's last values.
    for (auto& p : l.write(objs, 8)) l.deliver(p);
    for (auto& [id, v] : objs) EXPECT_TRUE(sameBits(l.lastApplied[id], v)) << id;
}

TEST(StreamDelta, LostAndLateAcknowledgementsFallBackToOlderBaselinesOrFull) {
    Link l;
    std::deque<Decoder::Ack> inFlight;
    std::map<uint32_t, std::vector<Value>> objs;
    for (int t = 0; t < 120; ++t) {
        objs[3] = unitValues(float(t), Vec3{float(t), 1, 2}, Quat{}, t % 2 == 0);
        for (auto& p : l.write(objs)) l.deliver(p);
        Decoder::Ack a;
        if (l.takeAck(a)) inFlight.push_back(a);
        // Acks take 3 ticks; from tick 40 to 60 none arrives (lost); then they come again.
        if (inFlight.size() > 3) {
            if (t < 40 || t >= 60) l.ack(inFlight.front());
            inFlight.pop_front();
        }
    }
    EXPECT_EQ(l.failures, 0u);
    EXPECT_EQ(l.applied, 120u);
    // A baseline is one of the last kHistory updates: acks 4 ticks late still leave one, while
    // twenty silent ticks run the history out and the writer goes whole until acks return.
    EXPECT_GE(l.fulls, 1u + (20u - delta::kHistory));
    EXPECT_GE(l.changes, 80u);
}

TEST(StreamDelta, ReorderedPacketsAreKeptButNotDeliveredTwice) {
    Link l;
    std::vector<std::vector<Link::Packet>> ticks;
    for (int t = 0; t < 6; ++t) ticks.push_back(l.write({{9, unitValues(float(t), {float(t), 0, 0}, {}, false)}}));
    // Ticks 0 and 1 in order, acked; then 3 before 2.
    l.deliver(ticks[0][0]);
    Decoder::Ack a;
    ASSERT_TRUE(l.takeAck(a));
    l.ack(a);
    auto t6 = l.write({{9, unitValues(6, {6, 0, 0}, {}, false)}});  // a change against tick 0
    l.deliver(ticks[3][0]);
    l.deliver(ticks[2][0]);
    EXPECT_EQ(l.late, 1u) << "tick 2 came after tick 3";
    EXPECT_TRUE(sameBits(l.lastApplied[9], unitValues(3, {3, 0, 0}, {}, false)));
    l.deliver(t6[0]);
    EXPECT_EQ(l.failures, 0u);
    EXPECT_TRUE(sameBits(l.lastApplied[9], unitValues(6, {6, 0, 0}, {}, false)));
    // The acknowledgement covers what came, out of order or not.
    ASSERT_TRUE(l.takeAck(a));
    EXPECT_TRUE(a.any);
    EXPECT_EQ(a.latest, 7u);
    EXPECT_EQ(a.mask & 0x3Fu, 0x2Cu) << "packets 4, 3 and 1 below the newest, not 6, 5 and 2";
}

TEST(StreamDelta, FullUpdateWheneverTheWriterCannotKnow) {
    std::vector<uint8_t> entry;
    const auto v = unitValues(1, {1, 2, 3}, {}, true);
    {
        Link l;  // a new object
        l.enc.beginTick(l.readers);
        EXPECT_FALSE(l.enc.encode(1, v, entry));
    }
    {
        Link l;  // acked, then a second reader comes: it holds nothing
        l.tick({{1, v}});
        l.readers = {kReader, 3};
        l.enc.beginTick(l.readers);
        EXPECT_FALSE(l.enc.encode(1, v, entry));
    }
    {
        Link l;  // the reader left and came back
        l.tick({{1, v}});
        l.enc.forgetReader(kReader);
        l.enc.beginTick(l.readers);
        EXPECT_FALSE(l.enc.encode(1, v, entry));
    }
    {
        // Acknowledgements travel apart from the room's messages: one the reader sent before it
        // left and came back may arrive after the writer heard of its return.
        Link l;
        for (auto& p : l.write({{1, v}})) l.deliver(p);
        Decoder::Ack a;
        ASSERT_TRUE(l.takeAck(a));
        l.enc.forgetReader(kReader);
        l.ack(a);
        l.enc.beginTick(l.readers);
        EXPECT_FALSE(l.enc.encode(1, v, entry));
    }
    {
        Link l;  // nobody reads: whoever comes next holds nothing
        l.readers.clear();
        l.tick({{1, v}});
        l.enc.beginTick(l.readers);
        EXPECT_FALSE(l.enc.encode(1, v, entry));
    }
    {
        Link l;  // the shape changed (an archer's force appended)
        l.tick({{1, v}});
        auto archer = v;
        archer.push_back(Value{Vec3{0, 120, 550}});
        l.enc.beginTick(l.readers);
        EXPECT_FALSE(l.enc.encode(1, archer, entry));
        auto retyped = v;
        retyped[0] = Value{std::in_place_type<int32_t>, 1};
        EXPECT_FALSE(l.enc.encode(1, retyped, entry));
    }
    {
        Link l;  // the baseline is older than the limit
        l.tick({{1, v}});
        for (uint32_t i = 0; i <= delta::kMaxBaselineTicks; ++i) l.enc.beginTick(l.readers);
        EXPECT_FALSE(l.enc.encode(1, v, entry));
    }
    {
        Link l;  // the reader reported the object
        l.tick({{1, v}});
        const int32_t reset[] = {1};
        l.enc.sendWhole(reset);
        l.enc.beginTick(l.readers);
        EXPECT_FALSE(l.enc.encode(1, v, entry));
    }
}

// A packet of one entry with header, as the writer sends it after one acknowledged update of
// object 1 (a float and a bool) at tick 1: the header says packet 2, tick 2.
std::vector<uint8_t> entryAtTick2(std::vector<uint8_t> afterHead, uint8_t head) {
    std::vector<uint8_t> e{uint8_t(head | delta::kHeaderFlag), 2, 0, 2, 0};
    for (uint8_t b : afterHead) e.push_back(b);
    return e;
}

struct BadCase {
    const char* name;
    std::vector<uint8_t> bytes;
};

TEST(StreamDelta, MalformedEntriesEndTheirUpdateAndReportTheObject) {
    // Head bits: kind 1 a change one tick back, 2 two ticks back, 3 a varint distance; the low
    // four the first mask bits (here: the float, the bool).
    const uint8_t change1 = wire::kPackedEntryFlag | 0x10;
    const BadCase cases[] = {
        {"a baseline the reader never had", entryAtTick2({}, wire::kPackedEntryFlag | 0x20)},
        {"a long distance written short", entryAtTick2({2}, wire::kPackedEntryFlag | 0x30)},
        {"truncated float change", entryAtTick2({}, change1 | 0x01)},
        {"mask bits past the components", entryAtTick2({}, change1 | 0x04)},
        {"trailing bytes", entryAtTick2({0x00}, change1)},
        // FLT_MAX one ordered step up is infinity.
        {"a change to infinity", entryAtTick2({0x02}, change1 | 0x01)},
        {"a header but no room for it", {uint8_t(change1 | delta::kHeaderFlag), 2, 0}},
        {"a full update with mask bits", entryAtTick2({0x04}, wire::kPackedEntryFlag | 0x02)},
        {"an empty full update", entryAtTick2({}, wire::kPackedEntryFlag)},
        {"a full update with an unknown tag", entryAtTick2({0x09}, wire::kPackedEntryFlag)},
        {"a full update with a NaN", entryAtTick2({0x02, 0x00, 0x00, 0xC0, 0x7F}, wire::kPackedEntryFlag)},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        Link l;
        l.tick({{1, {Value{std::in_place_type<float>, FLT_MAX}, Value{std::in_place_type<bool>, false}}}});
        Decoder::Ack a;
        l.dec.beginPacket();
        std::vector<Value> got;
        EXPECT_EQ(l.dec.decode(1, c.bytes.data(), c.bytes.size(), got), Decoder::Result::Malformed);
        EXPECT_TRUE(got.empty()) << "nothing of it is used";
        l.dec.endPacket();
        ASSERT_TRUE(l.takeAck(a));
        EXPECT_EQ(a.latest, 1u) << "the packet is not acknowledged";
        ASSERT_EQ(a.resets.size(), 1u);
        EXPECT_EQ(a.resets[0], 1);
        // The writer sends that object whole next, and the reader takes it.
        l.ack(a);
        const std::vector<Value> next{Value{std::in_place_type<float>, 1.0f}, Value{std::in_place_type<bool>, true}};
        l.tick({{1, next}});
        EXPECT_EQ(l.fulls, 2u);
        EXPECT_EQ(l.failures, 0u);
        EXPECT_TRUE(sameBits(l.lastApplied[1], next));
    }
}

TEST(StreamDelta, HeaderOnlyInTheFirstEntryAndChangesNeedIt) {
    Link l;
    const std::vector<Value> v{Value{std::in_place_type<float>, 5.0f}};
    l.tick({{1, v}, {2, v}});
    auto packets = l.write({{1, v}, {2, v}});
    ASSERT_EQ(packets.size(), 1u);
    // The first entry dropped on the way (the server refuses it): no header, so the change of
    // object 2 cannot be placed; nothing is applied or acknowledged.
    Link::Packet rest{packets[0][1]};
    EXPECT_FALSE(l.deliver(rest));
    Decoder::Ack a;
    ASSERT_TRUE(l.takeAck(a));
    EXPECT_EQ(a.latest, 1u);
    EXPECT_EQ(a.resets, std::vector<int32_t>{2});
    // A header in a later entry.
    Link::Packet twice{packets[0][0], packets[0][0]};
    twice[1].id = 2;
    EXPECT_FALSE(l.deliver(twice));
    // Typed entries (a writer of the older form) are left to the typed reader.
    std::vector<uint8_t> typed{uint8_t(wire::ValueType::Float), 0, 0, 0x80, 0x3F};
    std::vector<Value> got;
    l.dec.beginPacket();
    EXPECT_EQ(l.dec.decode(1, typed.data(), typed.size(), got), Decoder::Result::Typed);
}

TEST(StreamDelta, AFloodOfNewObjectsIsReadButNotKept) {
    Link l;
    std::map<uint32_t, std::vector<Value>> objs;
    for (uint32_t id = 1; id <= delta::kMaxObjects + 5; ++id) objs[id] = {Value{std::in_place_type<float>, float(id)}};
    // More packets than one acknowledgement covers: the reader sends one when its window fills.
    auto deliverAll = [&] {
        Decoder::Ack a;
        for (auto& p : l.write(objs)) {
            l.deliver(p);
            if (l.dec.ackWindowFull() && l.takeAck(a)) l.ack(a);
        }
        if (l.takeAck(a)) l.ack(a);
    };
    deliverAll();
    EXPECT_EQ(l.applied, objs.size()) << "every update delivered";
    EXPECT_EQ(l.dec.objectCount(), delta::kMaxObjects);
    // The packet with the objects past the cap was not acknowledged: those go whole again.
    const size_t fulls = l.fulls;
    deliverAll();
    EXPECT_GE(l.fulls - fulls, 5u);
    EXPECT_LT(l.fulls - fulls, 200u);
    EXPECT_EQ(l.failures, 0u);
}

TEST(StreamDelta, ValuesOfAnotherTypeEndTheReadingOfThatUpdate) {
    Link l;
    const auto v = unitValues(80, {1, 2, 3}, {0, 0, 0, 1}, true);
    l.tick({{4, v}});
    l.tick({{4, unitValues(79, {1, 2, 3.5f}, {0, 0, 0, 1}, false)}});
    const std::vector<Value>& got = l.lastApplied[4];
    wire::Limits lim;
    StateStream s = StateStream::reader(got, lim, 1);
    float h = 0;
    Vec3 p;
    bool b = true;
    EXPECT_TRUE(s.receiveNext(h));
    EXPECT_EQ(h, 79.0f);
    EXPECT_TRUE(s.receiveNext(p));
    EXPECT_EQ(p.z, 3.5f);
    EXPECT_FALSE(s.receiveNext(b)) << "a rotation is not a bool";
    EXPECT_TRUE(s.failed());
    Quat q;
    EXPECT_FALSE(s.receiveNext(q)) << "the update has ended";
    // Reading past the end fails the same way.
    StateStream t = StateStream::reader(got, lim, 1);
    Value x;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(t.receiveNext(x));
    EXPECT_TRUE(t.atEnd());
    EXPECT_FALSE(t.receiveNext(x));
    EXPECT_TRUE(t.failed());
}

TEST(StreamDelta, OrderedBitsKeepOrderAndRoundTrip) {
    const float xs[] = {-FLT_MAX, -1.0f, -FLT_MIN, -std::numeric_limits<float>::denorm_min(), -0.0f, 0.0f,
                        std::numeric_limits<float>::denorm_min(), FLT_MIN, 1.0f, FLT_MAX};
    for (size_t i = 0; i < std::size(xs); ++i) {
        EXPECT_EQ(std::bit_cast<uint32_t>(delta::fromOrderedBits(delta::orderedBits(xs[i]))),
                  std::bit_cast<uint32_t>(xs[i]));
        if (i > 0) {
            EXPECT_LT(delta::orderedBits(xs[i - 1]), delta::orderedBits(xs[i]));
        }
    }
}

}  // namespace
}  // namespace kelm::test

// Packed stream updates: no value tags, and only what changed since an update
// the reader is known to hold. NetSession uses it for every NetView stream;
// the stream handlers write and read their values as before.
//
// Why. A unit's update is a float, a Vector3, a Rotation and a bool (and an
// archer's Vector3): 36 bytes of values plus nine tag bytes in the typed
// form, sent a few times a second for every unit of the battle, while most of
// it did not change since the last one (a fighting unit stands; the bool and
// the rotation hardly move).
//
// The schema. Both sides know an update's value types from its baseline: the
// writer sends a full update (tagged values) first, and later updates of the
// same object with the same value types in the same order go as changes
// against it. An update whose types differ from the baseline's goes full
// again, so a stream may change its shape; nothing is declared ahead.
//
// What goes on the wire (inside a stream batch entry, after the entry's id
// and length):
//   head    one byte, bit 7 set (wire::kPackedEntryFlag, so the typed reader
//           and the server tell it from typed values); bit 6: a packet header
//           follows (the first entry of each batch); bits 4..5: 0 a full
//           update, 1 or 2 a change against the update of this object sent
//           that many ticks ago, 3 the same with the distance (3 or more) as
//           a varint after the header; bits 0..3: a change's first four mask
//           bits (zero for a full update)
//   header  (bit 6) u16 packet sequence, u16 tick, little-endian
//   full    typed values, as the typed form (wire_values.h)
//   change  the rest of the change mask: one bit per value, then for each
//           changed Vector3 or Rotation one bit per float of it, the first
//           four in the head, then bytes of eight (low bit first) as many as
//           the bits need, unused bits zero (a unit's mask is the head alone
//           when standing, one byte more when it moves); then each changed
//           float, int, string or array in order: a float as the zig-zag
//           varint of the difference of its ordered bit pattern (exact; a
//           small move is 2-3 bytes; a Rotation's w against the w that
//           makes x, y, z, w a unit quaternion, so a turn costs its y and
//           about one byte), an int as the zig-zag varint of its
//           difference, a bool as nothing (the bit flips it), a string or an
//           array as in the typed form without its tag.
// Units and sizes: a tick is one stream write of the sender (NetSession's
// stream rate); a standing unit costs 3 bytes with the entry's id and
// length, a walking one about 10. Measured on the master's stream of
// 2 x 500 units (kelm_bench_online BM_StreamBytes, framing included): 13.2
// bytes per update in a fight of the five troop types, 19.3 for archers, 3.2
// standing, where the typed form takes 40.8, 51.2 and 40.8.
//
// Acknowledgements. The reader acknowledges each stream packet whose entries
// all decoded (wire::StreamAck, on the unreliable acknowledgement channel,
// one packet per send of the reader; the server forwards each to its
// writer). One names the newest packet and the 32 before it, and goes at the
// reader's next send; when 32 packets wait it is made at once (so none falls
// out of its window) and goes with that send too. The writer
// uses as baseline only an update in a packet that every current reader
// acknowledged, not older than kMaxBaselineTicks, and one of the last
// kHistory updates of the object. Otherwise it sends a full update: a new
// object, a new or returning reader, a lost packet whose acknowledgement
// never came, a baseline too old. A reader that cannot decode an entry (an
// unknown baseline, a malformed change) reports the object back and the
// writer sends it full next.
// Why unreliable: an acknowledgement only ever adds to what the writer may
// use, so a lost one costs an older baseline or a full update, and the next
// one repeats it; a reliable one would hold every later reliable message of
// the reader (its commands) until it was resent. A lost report is made again
// by the next update of that object the reader cannot decode. Since
// acknowledgements may come late or out of order against the reliable
// channel, the writer takes none for a packet sent before it last learned
// that the reader left or came back (forgetReader): that reader may not hold
// it any more (clear() forgets every packet sent before it).
// Lossless: the reader gets the writer's values bit for bit (-0.0 stays
// -0.0); a non-finite float never decodes.
//
// Why it holds: the reader keeps, per object, the kHistory newest updates it
// decoded; the writer's baseline is one of its own last kHistory updates of
// the object that the reader decoded, and the reader decoded no more updates
// of it than were sent, so the baseline is still there.
//
// Bad input: a malformed entry, a change against an update the reader does
// not hold, a header in any entry but the first, more than
// Limits::maxStreamValues values: the update is not delivered (nothing of it
// applied), the packet is not acknowledged and the object is reported. A
// packet without header (its first entry was dropped on the way) delivers
// its full updates only. A late packet is decoded and kept as a baseline but
// its updates older than one already delivered are not delivered again.
// The room server relays a packed packet whole or not at all: one with an
// entry the sender may not write (an object whose creation has not reached
// the server yet, on a lossy link) is dropped like a lost packet, since its
// reader would acknowledge the rest and the writer count the cut entry held.
//
// What it cannot do: the shape (types and count) of an update is the
// baseline's, so a stream that changes shape every update gains nothing;
// with several readers a change goes against what all of them hold, so one
// slow reader makes everyone's updates full; a reader that joins gets full
// updates until its first acknowledgements return (one round trip); an
// acknowledgement later than kHistory writes of the object (2.7 s at the
// game's 3 a second) finds no baseline left and the update goes full. The
// reader's acknowledgements cost one small unreliable packet (about 12 bytes
// for one writer) per send of the reader in which stream packets came.
// Memory: kHistory copies of each object's values on each side (about 2 KB
// for a unit), for at most kMaxObjects objects of each writer; an object's
// copies go when it is destroyed, a writer's when it leaves the room.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/net/net_types.h"

namespace kelm::net::delta {

inline constexpr int kHistory = 8;                  // updates of one object kept per side
inline constexpr uint32_t kMaxBaselineTicks = 600;  // a baseline older than this is not used
inline constexpr size_t kHeaderBytes = 4;
inline constexpr size_t kPacketRing = 1024;  // packets whose acknowledgement the writer can use
// Objects of one writer a reader keeps updates of (a writer's flood of new ids
// is read but not kept: those updates go whole).
inline constexpr size_t kMaxObjects = 8192;

inline constexpr uint8_t kHeaderFlag = 0x40;
inline constexpr uint8_t kKindBits = 0x30;      // 0 full, 1-2 distance, 3 distance follows
inline constexpr uint8_t kLongDistance = 3;
inline constexpr uint8_t kHeadMaskBits = 0x0F;  // a change's first four mask bits

// True when every value may go out (finite floats, strings and arrays within the limits).
bool validValues(const std::vector<Value>& values, const wire::Limits& lim);

// The writer's side of one stream (one NetSession's own objects).
class Encoder {
public:
    explicit Encoder(const wire::Limits& lim) : lim_(&lim) {}

    // A new stream write: the actors that read this stream now (others in the room).
    void beginTick(std::span<const int> readers);
    // A new packet of this tick; returns its sequence number (for the header).
    uint16_t beginPacket();
    uint32_t tick() const { return tick_; }

    // Encodes the update of object `id` with `values` into `out` (cleared), head
    // byte first, without the header. Returns true for a change, false for a full update.
    bool encode(uint32_t id, const std::vector<Value>& values, std::vector<uint8_t>& out);
    // The update just encoded went into the current packet: it may become a baseline.
    void commit(uint32_t id, const std::vector<Value>& values);
    // Puts the packet header into the entry `entry` (as encode() made it) into `out`.
    void withHeader(const std::vector<uint8_t>& entry, std::vector<uint8_t>& out) const;

    // An acknowledgement from `reader`: packet `latest` and those of `mask`
    // (bit i: packet latest - 1 - i), and objects to send full next.
    void acknowledge(int reader, uint16_t latest, uint32_t mask, std::span<const int32_t> resets);
    // Objects a reader could not read (an acknowledgement without packets): sent full next.
    void sendWhole(std::span<const int32_t> ids);
    void forgetObject(uint32_t id) { objects_.erase(id); }
    // A reader that left or came back holds nothing it acknowledged before,
    // and an acknowledgement of a packet sent until now may be from then.
    void forgetReader(int reader);
    void clear();

private:
    struct Sent {
        uint32_t tick = 0, seq = 0;
        bool used = false;
        std::vector<Value> values;
    };
    struct Object {
        std::array<Sent, kHistory> sent;
        size_t next = 0;
    };
    struct Packet {
        uint32_t seq = 0;
        bool used = false;
        std::vector<int> ackedBy;
    };
    const Sent* baseline(const Object& o, const std::vector<Value>& values) const;
    bool ackedByAll(uint32_t seq) const;

    const wire::Limits* lim_;
    std::vector<int> readers_;
    uint32_t tick_ = 0, seq_ = 0;  // current tick and packet (0: none yet)
    std::vector<Packet> packets_ = std::vector<Packet>(kPacketRing);
    // Packets up to these are never taken as acknowledged by that reader (forgetReader).
    std::unordered_map<int, uint32_t> readerFloor_;
    std::unordered_map<uint32_t, Object> objects_;
    std::vector<uint8_t> full_;
};

// The reader's side of one writer's stream.
class Decoder {
public:
    enum class Result {
        Apply,      // decoded: deliver it
        Late,       // decoded and kept, but older than an update already delivered
        Typed,      // not packed: read it as typed values (a writer of the old form)
        Malformed,  // broken, an unknown baseline, a misplaced header: not delivered
    };

    explicit Decoder(const wire::Limits& lim) : lim_(&lim) {}

    void beginPacket();
    // Decodes one entry of the current packet into `out`.
    Result decode(uint32_t id, const uint8_t* data, size_t size, std::vector<Value>& out);
    // Ends the packet: acknowledged when it had a header and every packed entry decoded.
    void endPacket();

    struct Ack {
        bool any = false;  // a packet is acknowledged (else resets only)
        uint16_t latest = 0;
        uint32_t mask = 0;
        std::vector<int32_t> resets;
    };
    // The acknowledgement to send, when anything new came since the last one.
    bool takeAck(Ack& out, size_t maxResets);
    // An acknowledgement covers the newest packet and the 32 before it: one
    // must go before more than that come.
    bool ackWindowFull() const { return unacked_ >= 32; }

    void forgetObject(uint32_t id) { objects_.erase(id); }
    size_t objectCount() const { return objects_.size(); }

private:
    struct Held {
        uint32_t tick = 0;
        bool used = false;
        std::vector<Value> values;
    };
    struct Object {
        std::array<Held, kHistory> held;
        uint32_t delivered = 0;
        bool anyDelivered = false;
    };
    Result decodeEntry(uint32_t id, const uint8_t* data, size_t size, std::vector<Value>& out);
    Result fail(uint32_t id);
    void keep(Object& o, uint32_t tick, const std::vector<Value>& values);

    const wire::Limits* lim_;
    std::unordered_map<uint32_t, Object> objects_;
    // Packet in progress.
    bool first_ = true, header_ = false, packetOk_ = true, packed_ = false;
    uint16_t seq16_ = 0;
    uint32_t tick_ = 0;
    // Acknowledgement state.
    bool haveTick_ = false, haveSeq_ = false, ackDue_ = false;
    uint32_t lastTick_ = 0, latest_ = 0, mask_ = 0;
    size_t unacked_ = 0;
    std::vector<int32_t> resets_;
};

// Encoding helpers, exposed for the tests.
uint32_t orderedBits(float f);
float fromOrderedBits(uint32_t o);

}  // namespace kelm::net::delta

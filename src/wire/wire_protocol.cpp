/*
 * Turns typed messages into packets and back, and packs or unpacks message bundles, stream batches
 * and acknowledgements. A message names its fields once in fields(), and FieldWriter or
 * FieldReader walks that list, so both directions share one order. The first byte of a packet is
 * its type. Decoding checks counts and sizes against the limits and the bytes left, and passes a
 * reason out through error on failure. Split bundles and parsed stream entries point into the
 * packet, so it must outlive them.
 */
#include "wire/wire_protocol.h"

namespace kelm::wire {

namespace {

// Walks a field list to write it. The lists take their fields by reference
// so that one list serves both directions; this side only reads them.
struct FieldWriter {
    Writer& w;
    void u8(uint8_t& v) { w.u8(v); }
    void boolean(bool& v) { w.u8(v ? 1 : 0); }
    void varu(uint32_t& v) { w.varu(v); }
    void u64(uint64_t& v) { w.u64(v); }
    void vec3(Vec3& v) { w.vec3(v); }
    void quat(Quat& q) { w.quat(q); }
    // The limit is not applied when writing; FieldReader refuses a string that is over it.
    void str(std::string& s, size_t Limits::*) { w.str(s); }
    void values(std::vector<Value>& vs, size_t Limits::*) {
        w.varu(static_cast<uint32_t>(vs.size()));
        for (const auto& v : vs) w.value(v);
    }
    template <class E>
    void enumeration(E& e, E, E, const char*) {
        w.u8(static_cast<uint8_t>(e));
    }
    template <class T>
    void list(std::vector<T>& items, size_t) {
        w.varu(static_cast<uint32_t>(items.size()));
        for (auto& item : items) item.fields(*this);
    }
};

// Walks a field list to read it, strictly: the first fault fails the reader
// and every later read fails too, so the caller checks once at the end.
struct FieldReader {
    Reader& r;
    const Limits& lim;
    void u8(uint8_t& v) { r.u8(v); }
    void boolean(bool& v) { r.boolean(v); }
    void varu(uint32_t& v) { r.varu(v); }
    void u64(uint64_t& v) { r.u64(v); }
    void vec3(Vec3& v) { r.vec3(v); }
    void quat(Quat& q) { r.quat(q); }
    void str(std::string& s, size_t Limits::*max) { r.str(s, lim.*max); }
    void values(std::vector<Value>& vs, size_t Limits::*max) { r.values(vs, lim.*max, lim); }
    // The range includes both ends and is tested on the raw byte before the cast: with lo 1 and hi
    // 3, bytes 0 and 4 both fail. On failure e keeps its old value.
    template <class E>
    void enumeration(E& e, E lo, E hi, const char* why) {
        uint8_t b = 0;
        if (!r.u8(b)) return;
        if (b < static_cast<uint8_t>(lo) || b > static_cast<uint8_t>(hi)) {
            r.fail(why);
            return;
        }
        e = static_cast<E>(b);
    }
    // Appends without clearing, which works because decodeAs starts from a new message. A fault
    // inside an item ends the loop through r.ok(), and the half-read list is dropped with the
    // message.
    template <class T>
    void list(std::vector<T>& items, size_t maxCount) {
        uint32_t n = 0;
        if (!r.varu(n)) return;
        if (n > maxCount) {
            r.fail("list too long");
            return;
        }
        // Every element takes at least one byte: refuse a count past the data
        // before reserving anything for it.
        if (n > r.remaining()) {
            r.fail("truncated list");
            return;
        }
        items.reserve(n);
        for (uint32_t i = 0; r.ok() && i < n; ++i) items.emplace_back().fields(*this);
    }
};

template <class Variant>
void encodeMessage(const Variant& m, std::vector<uint8_t>& out) {
    Writer w(out);
    std::visit(
        [&](const auto& x) {
            using M = std::decay_t<decltype(x)>;
            w.u8(static_cast<uint8_t>(M::kType));
            FieldWriter fw{w};
            const_cast<M&>(x).fields(fw);  // FieldWriter never writes to the message
        },
        m);
}

// Finds the alternative of `Variant` whose kType is `type` and reads it.
template <class Variant, size_t I = 0>
std::optional<Variant> decodeAs(uint8_t type, Reader& r, const Limits& lim, bool& known) {
    // The recursion tries the alternatives one after another; reaching the end means no kType
    // matched. known tells this apart from a known type with a bad body, since both return
    // nullopt.
    if constexpr (I == std::variant_size_v<Variant>) {
        known = false;
        return std::nullopt;
    } else {
        using M = std::variant_alternative_t<I, Variant>;
        if (type != static_cast<uint8_t>(M::kType))
            return decodeAs<Variant, I + 1>(type, r, lim, known);
        known = true;
        M m;
        FieldReader fr{r, lim};
        m.fields(fr);
        if (r.ok() && !r.atEnd()) r.fail("trailing bytes");
        if (!r.ok()) return std::nullopt;
        return Variant{std::move(m)};
    }
}

template <class Variant>
std::optional<Variant> decodeMessage(std::span<const uint8_t> packet, const Limits& lim,
                                     const char** error) {
    auto fail = [&](const char* why) -> std::optional<Variant> {
        if (error) *error = why;
        return std::nullopt;
    };
    if (packet.size() > lim.maxMessageBytes) return fail("message too large");
    Reader r(packet);
    uint8_t type = 0;
    if (!r.u8(type)) return fail("empty message");
    bool known = false;
    auto m = decodeAs<Variant>(type, r, lim, known);
    // This test comes before the one on m: for an unknown type the reader has not failed, so
    // r.error() holds no reason.
    if (!known) return fail("unknown message type");
    if (!m) return fail(r.error());
    return m;
}

}  // namespace

void encode(const ClientMessage& m, std::vector<uint8_t>& out) {
    encodeMessage(m, out);
}

void encode(const ServerMessage& m, std::vector<uint8_t>& out) {
    encodeMessage(m, out);
}

std::optional<ClientMessage> decodeClient(std::span<const uint8_t> packet, const Limits& lim,
                                          const char** error) {
    return decodeMessage<ClientMessage>(packet, lim, error);
}

std::optional<ServerMessage> decodeServer(std::span<const uint8_t> packet, const Limits& lim,
                                          const char** error) {
    return decodeMessage<ServerMessage>(packet, lim, error);
}

// Call this before append, as it sets the type byte that reset puts at the head. reset alone
// starts another bundle of the same kind.
void BundleWriter::begin(bool fromServer, size_t maxBytes) {
    type_ = static_cast<uint8_t>(fromServer ? MsgType::ServerBundle : MsgType::Bundle);
    maxBytes_ = maxBytes;
    reset();
}

void BundleWriter::reset() {
    buf_.clear();
    buf_.push_back(type_);
    count_ = 0;
    firstAt_ = 0;
}

// Each message follows its size as a varint. firstAt_ is taken after that size is written, so it
// is the offset of the first message itself: 2 for a message of 100 bytes, 3 for one of 200, whose
// size needs two bytes.
void BundleWriter::append(std::span<const uint8_t> message) {
    Writer w(buf_);
    w.varu(static_cast<uint32_t>(message.size()));
    if (count_ == 0) firstAt_ = buf_.size();
    w.bytes(message.data(), message.size());
    ++count_;
}

bool isBundle(std::span<const uint8_t> packet, bool fromServer) {
    return !packet.empty() &&
           packet[0] == static_cast<uint8_t>(fromServer ? MsgType::ServerBundle : MsgType::Bundle);
}

// Works all or nothing: a fault empties out. The spans are views into packet, and the messages in
// them are not decoded here.
bool splitBundle(std::span<const uint8_t> packet, bool fromServer, const Limits& lim,
                 std::vector<std::span<const uint8_t>>& out, const char** error) {
    auto bad = [&](const char* why) {
        if (error) *error = why;
        out.clear();
        return false;
    };
    out.clear();
    if (!isBundle(packet, fromServer)) return bad("not a bundle");
    if (packet.size() > lim.maxBundleBytes) return bad("bundle too large");
    Reader r(packet);
    r.skip(1);
    while (!r.atEnd()) {
        uint32_t n = 0;
        if (!r.varu(n)) return bad(r.error());
        // An empty message would have no type byte for isBundle or a decoder to look at.
        if (n == 0 || n > lim.maxMessageBytes) return bad("bad bundled message size");
        if (n > r.remaining()) return bad("truncated bundle");
        std::span<const uint8_t> m(r.position(), n);
        if (isBundle(m, fromServer)) return bad("bundle inside a bundle");
        out.push_back(m);
        r.skip(n);
    }
    if (out.size() < 2) return bad("bundle of fewer than two messages");
    return true;
}

// The order of calls is begin, add for each entry, then finish. out is kept by pointer and must
// live until finish. Sender 0 gives the client's form, without a sender field.
void StreamBatchWriter::begin(std::vector<uint8_t>& out, uint32_t sender) {
    out_ = &out;
    Writer w(out);
    if (sender == 0) {
        w.u8(static_cast<uint8_t>(MsgType::StreamBatch));
    } else {
        w.u8(static_cast<uint8_t>(MsgType::StreamEvent));
        w.varu(sender);
    }
    // Two zero bytes hold the place of the count until finish. The place is kept as an index,
    // because adding entries can move the vector's storage.
    countPos_ = out.size();
    w.u8(0);
    w.u8(0);
    count_ = 0;
    lastId_ = 0;
}

// Writes the step from the previous id, so 5, 7 and 12 go out as 5, 2 and 5. Ids must be above
// zero and strictly rising, and size above zero, or parseStreamBatch refuses the batch.
void StreamBatchWriter::add(uint32_t id, const uint8_t* data, uint32_t size) {
    Writer w(*out_);
    w.varu(id - lastId_);
    w.varu(size);
    w.bytes(data, size);
    lastId_ = id;
    ++count_;
}

// Fills in the count, low byte first: 300 is 0x012C and is stored as 2C 01.
uint32_t StreamBatchWriter::finish() {
    (*out_)[countPos_] = static_cast<uint8_t>(count_ & 0xFF);
    (*out_)[countPos_ + 1] = static_cast<uint8_t>(count_ >> 8);
    return count_;
}

// Walks the values with skipValue, so they are checked without being built. Returns -1 for a
// malformed value or for too many, and 0 for empty input.
int countStreamValues(const uint8_t* data, size_t size, const Limits& lim) {
    // A packed entry is opaque here: its reader checks it (see kPackedEntryFlag).
    if (size > 0 && (data[0] & kPackedEntryFlag)) return 1;
    Reader r(data, size);
    int n = 0;
    while (!r.atEnd()) {
        if (!r.skipValue(lim)) return -1;
        if (static_cast<size_t>(++n) > lim.maxStreamValues) return -1;
    }
    return n;
}

bool parseStreamBatch(std::span<const uint8_t> packet, bool fromServer, const Limits& lim,
                      StreamBatch& out, const char** error) {
    auto bad = [&](const char* why) {
        if (error) *error = why;
        out.entries.clear();
        return false;
    };
    // The server adds the sender's actor to a client's batch: allow for it.
    if (packet.size() > lim.maxStreamPacketBytes + (fromServer ? 8 : 0))
        return bad("stream packet too large");
    Reader r(packet);
    uint8_t type = 0;
    // The result is not needed here: after a failed read type stays 0 and the reader stays failed,
    // so the type test or the later r.ok() test stops an empty packet.
    r.u8(type);
    if (type != static_cast<uint8_t>(fromServer ? MsgType::StreamEvent : MsgType::StreamBatch))
        return bad("not a stream batch");
    out.sender = 0;
    if (fromServer) r.varu(out.sender);
    uint8_t lo = 0, hi = 0;
    r.u8(lo);
    r.u8(hi);
    uint32_t count = lo | (static_cast<uint32_t>(hi) << 8);
    if (!r.ok()) return bad(r.error());
    if (count > kMaxStreamEntries) return bad("too many entries");
    // Each entry needs at least two bytes (id delta, length).
    if (count * 2 > r.remaining()) return bad("truncated batch");
    out.entries.clear();
    out.entries.reserve(count);
    uint32_t id = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t delta = 0, size = 0;
        if (!r.varu(delta) || !r.varu(size)) return bad(r.error());
        // The first delta is the first id itself, so a zero there is left to the zero id test
        // below.
        if (i > 0 && delta == 0) return bad("duplicate or unsorted id");
        // Tested by subtraction because the sum could wrap: with id 0xFFFFFFF0, a delta of 0x10 is
        // refused, where adding it would give 0.
        if (delta > UINT32_MAX - id) return bad("id overflow");
        id += delta;
        if (id == 0) return bad("zero id");
        if (size == 0 || size > r.remaining()) return bad("bad entry size");
        const uint8_t* p = r.position();
        if (countStreamValues(p, size, lim) < 0) return bad("bad stream values");
        r.skip(size);
        out.entries.push_back(StreamEntry{id, p, size});
    }
    if (!r.atEnd()) return bad("trailing bytes");
    return true;
}

// Writes what it is given without checks. parseAcks refuses an empty list and one longer than
// kMaxAcksPerPacket, so callers keep between those.
void encodeAcks(std::span<const StreamAck> acks, bool fromServer, std::vector<uint8_t>& out) {
    Writer w(out);
    w.u8(static_cast<uint8_t>(fromServer ? MsgType::StreamAcked : MsgType::StreamAcks));
    w.varu(static_cast<uint32_t>(acks.size()));
    for (const StreamAck& a : acks) {
        w.varu(a.actor);
        w.u8(a.any ? 1 : 0);
        w.varu(a.latest);
        // The mask is four plain bytes, low byte first: 0x01020304 goes out as 04 03 02 01.
        for (int i = 0; i < 4; ++i) w.u8(static_cast<uint8_t>(a.mask >> (8 * i)));
        w.varu(static_cast<uint32_t>(a.resets.size()));
        for (uint32_t id : a.resets) w.varu(id);
    }
}

bool parseAcks(std::span<const uint8_t> packet, bool fromServer, std::vector<StreamAck>& out,
               const char** error) {
    auto bad = [&](const char* why) {
        if (error) *error = why;
        out.clear();
        return false;
    };
    out.clear();
    Reader r(packet);
    uint8_t type = 0;
    if (!r.u8(type)) return bad("empty acknowledgement packet");
    if (type != static_cast<uint8_t>(fromServer ? MsgType::StreamAcked : MsgType::StreamAcks))
        return bad("not an acknowledgement packet");
    uint32_t count = 0;
    if (!r.varu(count)) return bad(r.error());
    if (count == 0 || count > kMaxAcksPerPacket) return bad("bad acknowledgement count");
    // Each acknowledgement takes at least eight bytes: refuse a count past the data first.
    if (count * 8 > r.remaining()) return bad("truncated acknowledgement packet");
    out.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        StreamAck a;
        uint8_t mb[4] = {};
        uint32_t n = 0;
        // After one failed read the rest do nothing, so a single r.ok() test covers them all
        // before a value is used.
        r.varu(a.actor);
        r.boolean(a.any);
        r.varu(a.latest);
        for (uint8_t& b : mb) r.u8(b);
        r.varu(n);
        if (!r.ok()) return bad(r.error());
        if (a.actor == 0 || a.actor > kMaxActor) return bad("bad actor in acknowledgement");
        // Packet numbers stay within 16 bits. With any false, latest and the mask must both be
        // zero.
        if (a.latest > 0xFFFF || (!a.any && (a.latest || mb[0] || mb[1] || mb[2] || mb[3])))
            return bad("bad packet number in acknowledgement");
        a.mask = mb[0] | (uint32_t(mb[1]) << 8) | (uint32_t(mb[2]) << 16) | (uint32_t(mb[3]) << 24);
        // Each id takes at least one byte, so testing against the bytes left bounds the resize
        // below.
        if (n > kMaxResetsPerAck || n > r.remaining()) return bad("bad reset count");
        a.resets.resize(n);
        for (uint32_t& id : a.resets)
            if (!r.varu(id) || id == 0) return bad(r.ok() ? "zero object id" : r.error());
        // With any false, resets are all the entry can carry, so it needs at least one.
        if (!a.any && a.resets.empty()) return bad("empty acknowledgement");
        out.push_back(std::move(a));
    }
    if (!r.atEnd()) return bad("trailing bytes");
    return true;
}

}  // namespace kelm::wire

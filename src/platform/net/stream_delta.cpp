/*
 * Sends object state as changes against an earlier update that the current readers have
 * acknowledged, and rebuilds the full values on the receiving side. The writer starts a tick and a
 * packet, encodes each object, commits what it sent and puts the packet's header on the first
 * entry. The reader decodes entries between beginPacket and endPacket, keeps the results by tick
 * as later bases, and reports packets and broken objects through takeAck. Those reports feed
 * acknowledge, which makes states usable as bases or drops an object's history so that it goes
 * whole.
 */
#include "platform/net/stream_delta.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace kelm::net::delta {

using wire::Reader;
using wire::Writer;

// Maps float bits so that unsigned order follows numeric order and neighbouring floats get
// neighbouring integers: positives gain the top bit, negatives are inverted. -0.0 gives
// 0x7FFFFFFF, +0.0 gives 0x80000000 and 1.0 (0x3F800000) gives 0xBF800000, so a small change stays
// a small difference even across zero.
uint32_t orderedBits(float f) {
    const uint32_t u = std::bit_cast<uint32_t>(f);
    return (u & 0x80000000u) ? ~u : (u | 0x80000000u);
}

// Exact inverse of orderedBits: a set top bit means a positive sign, so 0xBF800000 goes back to
// 0x3F800000, which is 1.0.
float fromOrderedBits(uint32_t o) {
    return std::bit_cast<float>((o & 0x80000000u) ? (o & 0x7FFFFFFFu) : ~o);
}

namespace {

bool finiteValue(const Value& v) {
    if (auto* f = std::get_if<float>(&v)) return std::isfinite(*f);
    if (auto* p = std::get_if<Vec3>(&v)) return std::isfinite(p->x) && std::isfinite(p->y) && std::isfinite(p->z);
    if (auto* q = std::get_if<Quat>(&v))
        return std::isfinite(q->x) && std::isfinite(q->y) && std::isfinite(q->z) && std::isfinite(q->w);
    return true;
}

// How many floats get a mask bit of their own once the value has changed; 1 means the value's
// single bit is enough.
size_t components(const Value& v) {
    if (std::holds_alternative<Vec3>(v)) return 3;
    if (std::holds_alternative<Quat>(v)) return 4;
    return 1;
}

// A change entry carries no type tags, so its base must match in count and in the type of each
// value. Lengths of strings and arrays may differ.
bool sameShape(const std::vector<Value>& a, const std::vector<Value>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].index() != b[i].index()) return false;
    return true;
}

// Seven bits go into each byte: 127 takes one byte, 128 takes two.
size_t varuSize(uint32_t v) {
    size_t n = 1;
    while (v >= 0x80) v >>= 7, ++n;
    return n;
}

// Zigzag moves the sign to the low bit, so small negatives stay short: -1 becomes 1, 1 becomes 2,
// and -64 becomes 127, still one byte.
size_t zigzagSize(int32_t v) {
    return varuSize((static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31));
}

// Bytes of the typed form of `values` (the full update's body).
size_t typedSize(const std::vector<Value>& values) {
    size_t n = 0;
    for (const Value& v : values) {
        // The type tag; a bool counts nothing beyond it.
        n += 1;
        if (auto* i = std::get_if<int32_t>(&v)) n += zigzagSize(*i);
        else if (std::holds_alternative<float>(v)) n += 4;
        else if (auto* s = std::get_if<std::string>(&v)) n += varuSize(uint32_t(s->size())) + s->size();
        else if (std::holds_alternative<Vec3>(v)) n += 12;
        else if (std::holds_alternative<Quat>(v)) n += 16;
        else if (auto* a = std::get_if<IntArray>(&v)) {
            n += varuSize(uint32_t(a->size()));
            for (int32_t e : *a) n += zigzagSize(e);
        }
    }
    return n;
}

// A rotation's w from its x, y and z, as a unit quaternion with the sign of `was`: a changed w
// goes as its difference from this, a few steps at most for the rotations the game makes
// (against 3-4 bytes from the last w). Squares of floats are exact in double, so the sum, the
// root and the rounding give the same float on every IEEE machine, contracted or not.
float predictW(float x, float y, float z, float was) {
    const double s = double(x) * x + double(y) * y + double(z) * z;
    // Rounding can bring the sum to 1 or above; w is then 0 instead of the root of a negative
    // number. With x = 0.6 and y = z = 0 the result is about 0.8.
    const float w = s < 1 ? static_cast<float>(std::sqrt(1 - s)) : 0.0f;
    return std::signbit(was) ? -w : w;
}

// Compares bits, not numbers: == would call 0.0 and -0.0 equal, and the reader would keep the old
// sign.
bool sameFloat(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// A float that changed: the difference of its ordered bits.
void floatChange(float now, float was, Writer& w) {
    // The subtraction wraps modulo 2^32 and readFloat adds it back the same way, so the result is
    // exact. Going from 1.0 to the next float above it sends 1, a single byte.
    w.vari(static_cast<int32_t>(orderedBits(now) - orderedBits(was)));
}

// Reads the change mask bit by bit: the head's low four bits, then whole
// bytes, low bit first, as many as the bits need.
class MaskReader {
public:
    // The head supplies four bits before a whole byte is fetched, so a mask of up to four bits
    // costs no extra byte.
    MaskReader(Reader& r, uint8_t head) : r_(r), byte_(head & kHeadMaskBits), left_(4) {}
    bool next(bool& bit) {
        if (left_ == 0) {
            if (!r_.u8(byte_)) return false;
            left_ = 8;
        }
        bit = byte_ & 1;
        byte_ >>= 1;
        --left_;
        return true;
    }
    // No set bit past the last one.
    bool finished() const { return byte_ == 0; }

private:
    Reader& r_;
    uint8_t byte_;
    int left_;
};

bool readFloat(float was, Reader& r, float& out) {
    int32_t d = 0;
    if (!r.vari(d)) return false;
    out = fromOrderedBits(orderedBits(was) + static_cast<uint32_t>(d));
    // A difference can land on the bits of an infinity or a NaN; that fails the entry.
    return std::isfinite(out) || r.fail("non-finite float");
}

}  // namespace

// decodeEntry applies count, string and array limits from its own lim_, so both peers need
// matching limits for what passes here to be readable there.
bool validValues(const std::vector<Value>& values, const wire::Limits& lim) {
    if (values.size() > lim.maxStreamValues) return false;
    for (const Value& v : values) {
        if (!finiteValue(v)) return false;
        if (auto* s = std::get_if<std::string>(&v))
            if (s->size() > lim.maxStringBytes || !wire::validUtf8(*s)) return false;
        if (auto* a = std::get_if<IntArray>(&v))
            if (a->size() > lim.maxArrayLength) return false;
    }
    return true;
}

// ------------------------------------------------------------------ writer

void Encoder::beginTick(std::span<const int> readers) {
    // encode looks for states that everyone in this list has acknowledged, so the list has to be
    // current before the tick's first encode.
    readers_.assign(readers.begin(), readers.end());
    ++tick_;
}

uint16_t Encoder::beginPacket() {
    ++seq_;
    // Overwrites the packet sent kPacketRing numbers ago; states that went out in it can no longer
    // serve as a base.
    Packet& p = packets_[seq_ % kPacketRing];
    p.seq = seq_;
    p.used = true;
    p.ackedBy.clear();
    // Only the low 16 bits travel; acknowledge rebuilds the rest from seq_.
    return static_cast<uint16_t>(seq_);
}

bool Encoder::ackedByAll(uint32_t seq) const {
    const Packet& p = packets_[seq % kPacketRing];
    if (!p.used || p.seq != seq) return false;  // never sent, or too long ago
    // A reader that has just joined is missing from older packets, so objects go whole until it
    // has acknowledged one too.
    for (int r : readers_)
        if (std::find(p.ackedBy.begin(), p.ackedBy.end(), r) == p.ackedBy.end()) return false;
    return true;
}

const Encoder::Sent* Encoder::baseline(const Object& o, const std::vector<Value>& values) const {
    // Nobody to acknowledge: whoever comes next holds nothing.
    if (readers_.empty()) return nullptr;
    const Sent* best = nullptr;
    for (const Sent& s : o.sent) {
        if (!s.used) continue;
        const uint32_t age = tick_ - s.tick;
        // Age 0 is a state committed in this same tick, and a distance of 0 would read as a whole
        // update.
        if (age == 0 || age > kMaxBaselineTicks) continue;
        // The newest state wins; the signed difference keeps the order right when tick_ wraps.
        if (best && static_cast<int32_t>(s.tick - best->tick) <= 0) continue;
        if (ackedByAll(s.seq)) best = &s;
    }
    // Older states are not tried: if the newest acknowledged one has another shape, the object
    // goes whole.
    if (best && !sameShape(best->values, values)) return nullptr;
    return best;
}

// Returns true for an entry of changes and false for a whole one. The history is only read here,
// so commit has to follow with the same values before this state can become a base.
bool Encoder::encode(uint32_t id, const std::vector<Value>& values, std::vector<uint8_t>& out) {
    out.clear();
    Writer w(out);
    auto it = objects_.find(id);
    const Sent* b = it == objects_.end() ? nullptr : baseline(it->second, values);
    if (b) {
        const uint32_t dist = tick_ - b->tick;
        // Short distances fit the head's kind bits: 3 ticks back gives kind 3. From kLongDistance
        // on, the kind is that marker and the real distance follows. Kind 0 is left for whole
        // updates.
        const uint8_t kind = dist < kLongDistance ? uint8_t(dist) : kLongDistance;
        w.u8(uint8_t(wire::kPackedEntryFlag | (kind << 4)));  // its mask bits come below
        if (dist >= kLongDistance) w.varu(dist);
        // The payload goes after the mask: write it to the side first.
        full_.clear();
        Writer p(full_);
        // One bit per value; then, for each changed Vector3 or Rotation, one
        // bit per float of it.
        std::vector<uint8_t> bits;
        bits.reserve(values.size() * 2);
        std::vector<uint8_t> parts;
        // The order of this loop is part of the format: decodeEntry walks the base's values the
        // same way to pair bits with payload.
        for (size_t i = 0; i < values.size(); ++i) {
            const Value& now = values[i];
            const Value& was = b->values[i];
            if (auto* f = std::get_if<float>(&now)) {
                const float o = std::get<float>(was);
                bits.push_back(!sameFloat(*f, o));
                if (!sameFloat(*f, o)) floatChange(*f, o, p);
            } else if (auto* v = std::get_if<Vec3>(&now)) {
                const Vec3& o = std::get<Vec3>(was);
                const float a[3] = {v->x, v->y, v->z}, c[3] = {o.x, o.y, o.z};
                bool any = false;
                for (int k = 0; k < 3; ++k) any |= !sameFloat(a[k], c[k]);
                bits.push_back(any);
                if (any)
                    for (int k = 0; k < 3; ++k) {
                        parts.push_back(!sameFloat(a[k], c[k]));
                        if (parts.back()) floatChange(a[k], c[k], p);
                    }
            } else if (auto* q = std::get_if<Quat>(&now)) {
                const Quat& o = std::get<Quat>(was);
                const float a[4] = {q->x, q->y, q->z, q->w}, c[4] = {o.x, o.y, o.z, o.w};
                bool any = false;
                for (int k = 0; k < 4; ++k) any |= !sameFloat(a[k], c[k]);
                bits.push_back(any);
                if (any)
                    for (int k = 0; k < 4; ++k) {
                        parts.push_back(!sameFloat(a[k], c[k]));
                        // x, y and z go before w, so the reader already has the new ones when it
                        // makes the same prediction. A changed w that equals the prediction still
                        // sends its 0.
                        if (parts.back()) floatChange(a[k], k < 3 ? c[k] : predictW(a[0], a[1], a[2], c[3]), p);
                    }
            } else if (auto* n = std::get_if<int32_t>(&now)) {
                const int32_t o = std::get<int32_t>(was);
                bits.push_back(*n != o);
                // Unsigned subtraction keeps the wrap defined: going from 2147483647 to
                // -2147483648 sends 1.
                if (*n != o) p.vari(static_cast<int32_t>(static_cast<uint32_t>(*n) - static_cast<uint32_t>(o)));
            } else if (auto* t = std::get_if<bool>(&now)) {
                // The bit alone is enough: a changed bool can only have flipped, so it has no
                // payload.
                bits.push_back(*t != std::get<bool>(was));
            } else if (auto* s = std::get_if<std::string>(&now)) {
                const bool ch = *s != std::get<std::string>(was);
                bits.push_back(ch);
                if (ch) p.str(*s);
            } else if (auto* a = std::get_if<IntArray>(&now)) {
                const bool ch = *a != std::get<IntArray>(was);
                bits.push_back(ch);
                if (ch) {
                    p.varu(static_cast<uint32_t>(a->size()));
                    for (int32_t e : *a) p.vari(e);
                }
            }
        }
        // The float bits come last because the reader knows how many to expect only after reading
        // the bits of all values.
        bits.insert(bits.end(), parts.begin(), parts.end());
        // The mask: four bits in the head, then bytes of eight, first bits lowest.
        for (size_t i = 0; i < 4 && i < bits.size(); ++i)
            if (bits[i]) out[0] |= uint8_t(1u << i);
        // Six values with one changed Vector3 make 9 bits: four in the head and five in one more
        // byte, whose unused bits stay 0 as the reader demands.
        for (size_t g = 4; g < bits.size(); g += 8) {
            uint8_t byte = 0;
            for (size_t k = 0; k < 8 && g + k < bits.size(); ++k)
                if (bits[g + k]) byte |= uint8_t(1u << k);
            out.push_back(byte);
        }
        w.bytes(full_.data(), full_.size());
        // A change that happens to be bigger than the whole update goes whole.
        if (out.size() <= 1 + typedSize(values)) return true;
        // w appends to out itself, so clearing out restarts the entry at its head byte.
        out.clear();
    }
    // Kind 0 with no mask bits; the values carry their own types, so the reader needs no base.
    w.u8(wire::kPackedEntryFlag);
    for (const Value& v : values) w.value(v);
    return false;
}

// Ties the state to seq_, the packet being built, so beginPacket has to come first. The state
// becomes a base once that packet is acknowledged by all readers. The slots are used in turn, so
// the oldest of kHistory states is replaced.
void Encoder::commit(uint32_t id, const std::vector<Value>& values) {
    Object& o = objects_[id];
    Sent& s = o.sent[o.next];
    o.next = (o.next + 1) % kHistory;
    s.tick = tick_;
    s.seq = seq_;
    s.used = true;
    s.values = values;
}

// Copies an entry with the packet and tick numbers inserted after its head, low byte first: a seq_
// of 0x0102 goes out as 02 01. The entry itself is unchanged.
void Encoder::withHeader(const std::vector<uint8_t>& entry, std::vector<uint8_t>& out) const {
    out.clear();
    if (entry.empty()) return;
    out.reserve(entry.size() + kHeaderBytes);
    out.push_back(uint8_t(entry[0] | kHeaderFlag));
    out.push_back(uint8_t(seq_ & 0xFF));
    out.push_back(uint8_t((seq_ >> 8) & 0xFF));
    out.push_back(uint8_t(tick_ & 0xFF));
    out.push_back(uint8_t((tick_ >> 8) & 0xFF));
    out.insert(out.end(), entry.begin() + 1, entry.end());
}

void Encoder::sendWhole(std::span<const int32_t> ids) {
    // Without a history encode finds no base, so the next update goes whole.
    for (int32_t id : ids) objects_.erase(static_cast<uint32_t>(id));
}

// Bit n of mask stands for packet latest - 1 - n: with latest 20 and mask 0b101, packets 20, 19
// and 17 are marked. The resets are honoured even when the packet numbers are then ignored.
void Encoder::acknowledge(int reader, uint16_t latest, uint32_t mask, std::span<const int32_t> resets) {
    sendWhole(resets);
    if (seq_ == 0) return;
    // Widens the 16-bit number to the one nearest seq_: with seq_ at 70000 (low half 4464), a
    // latest of 4460 is 4 behind and means 69996.
    const uint32_t top = seq_ + static_cast<uint32_t>(static_cast<int16_t>(latest - static_cast<uint16_t>(seq_)));
    if (static_cast<int32_t>(top - seq_) > 0) return;  // a packet not sent yet: not ours
    const auto f = readerFloor_.find(reader);
    const bool floored = f != readerFloor_.end();
    for (uint32_t i = 0; i <= 32; ++i) {
        if (i > 0 && !((mask >> (i - 1)) & 1u)) continue;
        const uint32_t s = top - i;
        if (floored && static_cast<int32_t>(s - f->second) <= 0) continue;  // from before it came (back)
        Packet& p = packets_[s % kPacketRing];
        // The slot may hold a newer packet by now, and an acknowledgement of the old one must not
        // count for it.
        if (!p.used || p.seq != s) continue;
        if (std::find(p.ackedBy.begin(), p.ackedBy.end(), reader) == p.ackedBy.end()) p.ackedBy.push_back(reader);
    }
}

// Withdraws the reader's acknowledgements and sets a floor at seq_, so that late ones for packets
// already sent are ignored. Without the floor, a returning reader could be credited with states it
// no longer holds.
void Encoder::forgetReader(int reader) {
    for (Packet& p : packets_) std::erase(p.ackedBy, reader);
    readerFloor_[reader] = seq_;
}

// seq_ and tick_ are not reset, so later packets go on from the old numbers.
void Encoder::clear() {
    objects_.clear();
    for (Packet& p : packets_) p = Packet{};
    readers_.clear();
    readerFloor_.clear();  // the packets went with the ring
}

// ------------------------------------------------------------------ reader

void Decoder::beginPacket() {
    // first_ lets only the first entry carry a header, and packetOk_ holds until one entry fails
    // or can't be kept.
    first_ = true;
    header_ = false;
    packetOk_ = true;
    packed_ = false;
}

// One bad entry leaves the whole packet unacknowledged, so the writer won't build on it. The id
// goes back once as a reset, which makes the writer drop that object's history.
Decoder::Result Decoder::fail(uint32_t id) {
    packetOk_ = false;
    // Bounded: a flood of bad entries reports a few objects per acknowledgement.
    if (resets_.size() < 4096 && std::find(resets_.begin(), resets_.end(), int32_t(id)) == resets_.end())
        resets_.push_back(static_cast<int32_t>(id));
    return Result::Malformed;
}

// Takes the slot with the same tick, else the first free one, else the oldest. If three slots held
// ticks 5, 7 and 6, tick 8 would replace 5 and tick 4 would be dropped.
void Decoder::keep(Object& o, uint32_t tick, const std::vector<Value>& values) {
    Held* slot = nullptr;
    for (Held& h : o.held) {
        if (h.used && h.tick == tick) {
            slot = &h;  // the same update again
            break;
        }
        if (!h.used) {
            if (!slot || slot->used) slot = &h;
        } else if (!slot || (slot->used && static_cast<int32_t>(h.tick - slot->tick) < 0)) {
            slot = &h;
        }
    }
    // Full of newer updates: this one is older than all of them and no baseline to come.
    if (slot->used && slot->tick != tick && static_cast<int32_t>(tick - slot->tick) < 0) return;
    slot->tick = tick;
    slot->used = true;
    slot->values = values;
}

Decoder::Result Decoder::decode(uint32_t id, const uint8_t* data, size_t size, std::vector<Value>& out) {
    out.clear();
    const Result r = decodeEntry(id, data, size, out);
    if (r == Result::Malformed) out.clear();  // nothing of a broken update is used
    return r;
}

// No values are stored until the entry has been read to its end, so a broken one never becomes a
// base.
Decoder::Result Decoder::decodeEntry(uint32_t id, const uint8_t* data, size_t size, std::vector<Value>& out) {
    if (size == 0) return fail(id);
    const bool first = first_;
    first_ = false;
    const uint8_t head = data[0];
    // Not a packed entry: out stays empty and the data is left to the caller. A packet with only
    // such entries is not acknowledged, as packed_ stays false.
    if (!(head & wire::kPackedEntryFlag)) return Result::Typed;
    packed_ = true;
    Reader r(data + 1, size - 1);
    if (head & kHeaderFlag) {
        if (!first) return fail(id);
        uint8_t b[4] = {};
        for (uint8_t& x : b) r.u8(x);
        if (!r.ok()) return fail(id);
        header_ = true;
        seq16_ = uint16_t(b[0] | (b[1] << 8));
        const uint16_t t16 = uint16_t(b[2] | (b[3] << 8));
        // The first header sets the starting point, with the tick's upper half taken as 0.
        if (!haveTick_) {
            lastTick_ = t16;
            haveTick_ = true;
        }
        // The wire has 16 bits, so the nearest full tick is taken: with lastTick_ at 65535, a 2
        // means 65538.
        tick_ = lastTick_ + static_cast<uint32_t>(static_cast<int16_t>(t16 - static_cast<uint16_t>(lastTick_)));
        // A late packet must not pull the reference back.
        if (static_cast<int32_t>(tick_ - lastTick_) > 0) lastTick_ = tick_;
    }
    const uint8_t k = (head & kKindBits) >> 4;
    if (k == 0) {
        if (head & kHeadMaskBits) return fail(id);
        while (!r.atEnd()) {
            if (out.size() >= lim_->maxStreamValues) return fail(id);
            Value v;
            if (!r.value(v, *lim_)) return fail(id);
            out.push_back(std::move(v));
        }
        if (out.empty()) return fail(id);
        if (!header_) return Result::Apply;  // its tick is unknown: delivered, not kept
    } else {
        if (!header_) return fail(id);
        uint32_t dist = k;
        // A distance that would have fitted the kind bits is refused in the long form, so each
        // distance has one encoding.
        if (k == kLongDistance && (!r.varu(dist) || dist < kLongDistance)) return fail(id);
        auto it = objects_.find(id);
        if (it == objects_.end()) return fail(id);
        // With tick 100 and distance 3, the base is the state kept for tick 97; if it is gone, the
        // entry fails and a reset asks for a whole update.
        const uint32_t base = tick_ - dist;
        const Held* b = nullptr;
        for (const Held& h : it->second.held)
            if (h.used && h.tick == base) b = &h;
        if (!b) return fail(id);
        const std::vector<Value>& was = b->values;
        // The mask comes before the payload: read it whole first. A byte past
        // the last bit, or a set bit past the last one, is malformed.
        MaskReader m(r, head);
        std::vector<uint8_t> bits(was.size());
        size_t count = 0;
        for (size_t j = 0; j < was.size(); ++j) {
            bool bit = false;
            if (!m.next(bit)) return fail(id);
            bits[j] = bit;
            // Only changed Vector3 and Rotation values add float bits: one of each makes 3 + 4 =
            // 7.
            if (bit) count += components(was[j]) > 1 ? components(was[j]) : 0;
        }
        std::vector<uint8_t> sub(count);
        for (size_t j = 0; j < count; ++j) {
            bool bit = false;
            if (!m.next(bit)) return fail(id);
            sub[j] = bit;
        }
        if (!m.finished()) return fail(id);
        // c walks the value bits and sc the float bits; sc runs on across values, so each changed
        // one takes its next 3 or 4.
        size_t c = 0, sc = 0;
        // The floats of one changed Vector3 or Rotation; at least one of them changed.
        // A Rotation's w goes against its prediction from the new x, y and z.
        auto floats = [&](const float* w, float* f, int n) {
            bool any = false;
            for (int j = 0; j < n; ++j) {
                const bool ch = sub[sc++];
                any |= ch;
                if (!ch)
                    f[j] = w[j];
                else if (!readFloat(n == 4 && j == 3 ? predictW(f[0], f[1], f[2], w[3]) : w[j], r, f[j]))
                    return false;
            }
            return any;
        };
        out.reserve(was.size());
        // The payload has no type tags, so the base's type decides how each value is read.
        for (const Value& w : was) {
            if (auto* f = std::get_if<float>(&w)) {
                float x = *f;
                // c++ stands first in the test so that it also moves past unchanged values.
                if (bits[c++] && !readFloat(*f, r, x)) return fail(id);
                out.emplace_back(std::in_place_type<float>, x);
            } else if (auto* v = std::get_if<Vec3>(&w)) {
                float a[3] = {v->x, v->y, v->z}, x[3] = {a[0], a[1], a[2]};
                if (bits[c++] && !floats(a, x, 3)) return fail(id);
                out.emplace_back(Vec3{x[0], x[1], x[2]});
            } else if (auto* q = std::get_if<Quat>(&w)) {
                float a[4] = {q->x, q->y, q->z, q->w}, x[4] = {a[0], a[1], a[2], a[3]};
                if (bits[c++] && !floats(a, x, 4)) return fail(id);
                out.emplace_back(Quat{x[0], x[1], x[2], x[3]});
            } else if (auto* n = std::get_if<int32_t>(&w)) {
                int32_t x = *n;
                if (bits[c++]) {
                    int32_t d = 0;
                    if (!r.vari(d)) return fail(id);
                    // Undoes the writer's wrapping subtraction, again in unsigned arithmetic.
                    x = static_cast<int32_t>(static_cast<uint32_t>(*n) + static_cast<uint32_t>(d));
                }
                out.emplace_back(std::in_place_type<int32_t>, x);
            } else if (auto* t = std::get_if<bool>(&w)) {
                out.emplace_back(std::in_place_type<bool>, bits[c++] ? !*t : *t);
            } else if (auto* s = std::get_if<std::string>(&w)) {
                std::string x = *s;
                if (bits[c++] && !r.str(x, lim_->maxStringBytes)) return fail(id);
                out.emplace_back(std::move(x));
            } else if (auto* a = std::get_if<IntArray>(&w)) {
                IntArray x = *a;
                if (bits[c++]) {
                    uint32_t n2 = 0;
                    if (!r.varu(n2)) return fail(id);
                    // Each element takes at least one byte, so a count above the bytes left can't
                    // be met; testing it first avoids a large allocation for a short entry.
                    if (n2 > lim_->maxArrayLength || n2 > r.remaining()) return fail(id);
                    x.assign(n2, 0);
                    for (int32_t& e : x)
                        if (!r.vari(e)) return fail(id);
                }
                out.emplace_back(std::move(x));
            }
        }
        // The payload has to end exactly with the last value.
        if (!r.ok() || !r.atEnd()) return fail(id);
    }
    auto at = objects_.find(id);
    if (at == objects_.end()) {
        if (objects_.size() >= kMaxObjects) {
            // Delivered but not kept: the packet goes unacknowledged, so the writer never
            // counts on it, and this object's next update comes whole again.
            packetOk_ = false;
            return Result::Apply;
        }
        at = objects_.emplace(id, Object{}).first;
    }
    Object& o = at->second;
    // Kept before the lateness test, because an update that arrives out of order can still be a
    // base for a later one.
    keep(o, tick_, out);
    // After tick 12 was delivered, both a repeated 12 and a late 11 give Late, so state never
    // moves backwards.
    if (o.anyDelivered && static_cast<int32_t>(tick_ - o.delivered) <= 0) return Result::Late;
    o.anyDelivered = true;
    o.delivered = tick_;
    return Result::Apply;
}

void Decoder::endPacket() {
    // The writer will build on an acknowledged packet, so it counts only with a header, at least
    // one packed entry and no entry that failed or went unkept.
    if (!header_ || !packetOk_ || !packed_) return;
    if (!haveSeq_) {
        latest_ = seq16_;
        mask_ = 0;
        haveSeq_ = true;
    } else {
        const uint32_t s =
            latest_ + static_cast<uint32_t>(static_cast<int16_t>(seq16_ - static_cast<uint16_t>(latest_)));
        const int32_t ahead = static_cast<int32_t>(s - latest_);
        if (ahead > 0) {
            const uint32_t shift = static_cast<uint32_t>(ahead);
            // Moves the old bits up and adds one for the former latest_. Going from 10 with mask
            // 0b1 to 13 shifts by 3 and gives 0b1100, which is packets 10 and 9. Shifting a 32-bit
            // value by 32 is undefined, so that case is split off.
            mask_ = shift > 32 ? 0 : ((shift < 32 ? mask_ << shift : 0) | (1u << (shift - 1)));
            latest_ = s;
        } else if (ahead < 0 && -ahead <= 32) {
            // A late packet fills its own bit: 11 after 13 sets bit 1.
            mask_ |= 1u << (-ahead - 1);
        }
    }
    // Also set for a repeated packet, so the acknowledgement is given again.
    ackDue_ = true;
    ++unacked_;
}

bool Decoder::takeAck(Ack& out, size_t maxResets) {
    if (!ackDue_ && resets_.empty()) return false;
    // False while no packet has been accepted, when latest and mask mean nothing and only resets
    // are reported.
    out.any = haveSeq_;
    out.latest = static_cast<uint16_t>(latest_);
    out.mask = mask_;
    // Resets beyond maxResets stay queued and make the next call return true even without a new
    // packet.
    const size_t n = std::min(maxResets, resets_.size());
    out.resets.assign(resets_.begin(), resets_.begin() + static_cast<std::ptrdiff_t>(n));
    resets_.erase(resets_.begin(), resets_.begin() + static_cast<std::ptrdiff_t>(n));
    ackDue_ = false;
    unacked_ = 0;
    return true;
}

}  // namespace kelm::net::delta

/*
 * Writes and reads the basic pieces of the wire format: varints, floats, strings, vectors and
 * tagged values. Writer appends to a byte vector and does no checking. Reader moves p_ towards
 * end_ and stays failed after the first fault, so callers can chain reads and test once. It takes
 * only one form of each varint and bool, and refuses non-finite floats and bad UTF-8. A tag byte
 * goes before each value, and skipValue must accept the same bytes as value.
 */
#include "wire/wire_values.h"

#include <bit>
#include <cmath>
#include <cstring>

namespace kelm::wire {

// u64 and f32 copy the bytes of a number straight from and to memory, so the host's byte order is
// the wire's order.
static_assert(std::endian::native == std::endian::little,
              "wire format assumes a little-endian host");

// The cases follow the order of the alternatives in Value, as do those in Writer::value; a change
// to that order must be made in both.
const char* valueTypeName(const Value& v) {
    switch (v.index()) {
        case 0:
            return "int";
        case 1:
            return "float";
        case 2:
            return "bool";
        case 3:
            return "string";
        case 4:
            return "vector3";
        case 5:
            return "rotation";
        case 6:
            return "int array";
    }
    return "?";
}

void Writer::u64(uint64_t v) {
    uint8_t b[8];
    std::memcpy(b, &v, 8);
    bytes(b, 8);
}

// Writes seven bits a byte, lowest first, with the top bit set on all but the last: 300 becomes AC
// 02. A 32-bit number takes at most five bytes.
void Writer::varu(uint32_t v) {
    while (v >= 0x80) {
        out_.push_back(static_cast<uint8_t>(v | 0x80));
        v >>= 7;
    }
    out_.push_back(static_cast<uint8_t>(v));
}

// Folds the sign into the lowest bit so that small negative numbers stay short: 3 becomes 6 and -3
// becomes 5. v >> 31 is all ones for a negative v and flips the bits.
void Writer::vari(int32_t v) {
    uint32_t u = (static_cast<uint32_t>(v) << 1) ^ static_cast<uint32_t>(v >> 31);
    varu(u);
}

// Does not test v, but Reader::f32 refuses NaN and infinity, so such a value makes the packet
// unreadable.
void Writer::f32(float v) {
    uint8_t b[4];
    std::memcpy(b, &v, 4);
    bytes(b, 4);
}

void Writer::str(std::string_view s) {
    varu(static_cast<uint32_t>(s.size()));
    bytes(reinterpret_cast<const uint8_t*>(s.data()), s.size());
}

void Writer::vec3(const Vec3& v) {
    f32(v.x);
    f32(v.y);
    f32(v.z);
}

void Writer::quat(const Quat& q) {
    f32(q.x);
    f32(q.y);
    f32(q.z);
    f32(q.w);
}

void Writer::value(const Value& v) {
    switch (v.index()) {
        case 0:
            u8(static_cast<uint8_t>(ValueType::Int));
            vari(std::get<0>(v));
            break;
        case 1:
            u8(static_cast<uint8_t>(ValueType::Float));
            f32(std::get<1>(v));
            break;
        case 2:
            // A bool has no payload; the tag alone carries it.
            u8(static_cast<uint8_t>(std::get<2>(v) ? ValueType::True : ValueType::False));
            break;
        case 3:
            u8(static_cast<uint8_t>(ValueType::String));
            str(std::get<3>(v));
            break;
        case 4:
            u8(static_cast<uint8_t>(ValueType::Vector3));
            vec3(std::get<4>(v));
            break;
        case 5:
            u8(static_cast<uint8_t>(ValueType::Rotation));
            quat(std::get<5>(v));
            break;
        case 6: {
            const auto& a = std::get<6>(v);
            u8(static_cast<uint8_t>(ValueType::IntList));
            varu(static_cast<uint32_t>(a.size()));
            for (int32_t i : a) vari(i);
            break;
        }
    }
}

// On failure v is left as it was. This holds for varu and u64 too.
bool Reader::u8(uint8_t& v) {
    if (!ok_) return false;
    if (p_ == end_) return fail("truncated");
    v = *p_++;
    return true;
}

bool Reader::boolean(bool& v) {
    uint8_t b;
    if (!u8(b)) return false;
    if (b > 1) return fail("bad bool");
    v = b != 0;
    return true;
}

bool Reader::u64(uint64_t& v) {
    if (!ok_) return false;
    if (remaining() < 8) return fail("truncated");
    std::memcpy(&v, p_, 8);
    p_ += 8;
    return true;
}

bool Reader::varu(uint32_t& v) {
    if (!ok_) return false;
    uint32_t result = 0;
    for (int i = 0; i < 5; ++i) {
        if (p_ == end_) return fail("truncated varint");
        uint8_t b = *p_++;
        // Four bytes have given 28 bits, so the fifth may add only four. The mask also catches its
        // continuation bit, which would ask for a sixth byte.
        if (i == 4 && (b & 0xF0)) return fail("varint overflow");
        result |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
        if (!(b & 0x80)) {
            // One canonical form only: a trailing zero byte is an over-long encoding.
            if (i > 0 && b == 0) return fail("over-long varint");
            v = result;
            return true;
        }
    }
    return fail("varint overflow");
}

bool Reader::vari(int32_t& v) {
    uint32_t u;
    if (!varu(u)) return false;
    // Undoes Writer::vari. For u = 5 the half is 2 and the second term is all ones, which gives
    // -3; for u = 6 that term is 0, which gives 3.
    v = static_cast<int32_t>((u >> 1) ^ (~(u & 1) + 1));
    return true;
}

bool Reader::f32(float& v) {
    if (!ok_) return false;
    if (remaining() < 4) return fail("truncated");
    std::memcpy(&v, p_, 4);
    p_ += 4;
    // v has already been overwritten here, so callers must go by the result and not by v.
    if (!std::isfinite(v)) return fail("non-finite float");
    return true;
}

// The length is tested before the text is touched, and s and p_ change only once the text has
// passed every test.
bool Reader::str(std::string& s, size_t maxBytes) {
    uint32_t n;
    if (!varu(n)) return false;
    if (n > maxBytes) return fail("string too long");
    if (remaining() < n) return fail("truncated string");
    std::string_view view(reinterpret_cast<const char*>(p_), n);
    if (!validUtf8(view)) return fail("invalid UTF-8");
    s.assign(view);
    p_ += n;
    return true;
}

bool Reader::vec3(Vec3& v) {
    return f32(v.x) && f32(v.y) && f32(v.z);
}

bool Reader::quat(Quat& q) {
    return f32(q.x) && f32(q.y) && f32(q.z) && f32(q.w);
}

bool Reader::skip(size_t n) {
    if (!ok_) return false;
    // Compares lengths rather than moving p_ first, since a pointer past the end of the data would
    // be invalid.
    if (remaining() < n) return fail("truncated");
    p_ += n;
    return true;
}

// Each case reads into a local and assigns v last, so a failed read leaves v as it was. A tag
// without a case falls out of the switch and fails.
bool Reader::value(Value& v, const Limits& lim) {
    uint8_t tag;
    if (!u8(tag)) return false;
    switch (static_cast<ValueType>(tag)) {
        case ValueType::Int: {
            int32_t i;
            if (!vari(i)) return false;
            v = i;
            return true;
        }
        case ValueType::Float: {
            float f;
            if (!f32(f)) return false;
            v = f;
            return true;
        }
        case ValueType::False:
            v = false;
            return true;
        case ValueType::True:
            v = true;
            return true;
        case ValueType::String: {
            std::string s;
            if (!str(s, lim.maxStringBytes)) return false;
            v = std::move(s);
            return true;
        }
        case ValueType::Vector3: {
            Vec3 x;
            if (!vec3(x)) return false;
            v = x;
            return true;
        }
        case ValueType::Rotation: {
            Quat q;
            if (!quat(q)) return false;
            v = q;
            return true;
        }
        case ValueType::IntList: {
            uint32_t n;
            if (!varu(n)) return false;
            if (n > lim.maxArrayLength) return fail("array too long");
            // Each element takes at least one byte: refuse counts the data cannot hold.
            if (n > remaining()) return fail("truncated array");
            IntArray a(n);
            for (auto& e : a)
                if (!vari(e)) return false;
            v = std::move(a);
            return true;
        }
    }
    return fail("unknown value tag");
}

// Makes the same checks as value but stores nothing. The two must change together, or
// countStreamValues would pass entries that value refuses.
bool Reader::skipValue(const Limits& lim) {
    uint8_t tag;
    if (!u8(tag)) return false;
    switch (static_cast<ValueType>(tag)) {
        case ValueType::Int: {
            int32_t i;
            return vari(i);
        }
        case ValueType::Float: {
            float f;
            return f32(f);
        }
        case ValueType::False:
        case ValueType::True:
            return true;
        case ValueType::String: {
            uint32_t n;
            if (!varu(n)) return false;
            if (n > lim.maxStringBytes) return fail("string too long");
            if (remaining() < n) return fail("truncated string");
            if (!validUtf8(std::string_view(reinterpret_cast<const char*>(p_), n)))
                return fail("invalid UTF-8");
            p_ += n;
            return true;
        }
        case ValueType::Vector3: {
            Vec3 x;
            return vec3(x);
        }
        case ValueType::Rotation: {
            Quat q;
            return quat(q);
        }
        case ValueType::IntList: {
            uint32_t n;
            if (!varu(n)) return false;
            if (n > lim.maxArrayLength) return fail("array too long");
            // No test against remaining() is needed, as nothing is allocated: a count that is too
            // high ends at the first element missing from the data.
            for (uint32_t k = 0; k < n; ++k) {
                int32_t e;
                if (!vari(e)) return false;
            }
            return true;
        }
    }
    return fail("unknown value tag");
}

// Replaces what out held. If a value fails, out keeps the ones read before it.
bool Reader::values(std::vector<Value>& out, size_t maxCount, const Limits& lim) {
    uint32_t n;
    if (!varu(n)) return false;
    if (n > maxCount) return fail("too many values");
    if (n > remaining()) return fail("truncated values");
    out.clear();
    out.reserve(n);
    for (uint32_t k = 0; k < n; ++k) {
        Value v;
        if (!value(v, lim)) return false;
        out.push_back(std::move(v));
    }
    return true;
}

bool validUtf8(std::string_view s) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const auto* end = p + s.size();
    while (p < end) {
        unsigned char c = *p;
        if (c < 0x80) {
            ++p;
            continue;
        }
        size_t len;
        uint32_t cp;
        // The lead byte gives the length and the top bits of the code point. C3 A9 starts with 3,
        // and the loop below makes it 3 * 64 + 0x29 = 0xE9.
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Must come before the loop, which reads p[1] to p[len - 1].
        if (static_cast<size_t>(end - p) < len) return false;
        for (size_t i = 1; i < len; ++i) {
            if ((p[i] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (p[i] & 0x3F);
        }
        // Over-long forms, surrogates and code points past U+10FFFF are invalid.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        p += len;
    }
    return true;
}

}  // namespace kelm::wire

// Typed values and their compact binary encoding, shared by kelm-server and
// the client in src/platform/net.
//
// Encoding (all multi-byte numbers little-endian):
//   value   = tag byte, then payload
//   Int     tag 1, zig-zag LEB128 varint (1..5 bytes), int32 range
//   Float   tag 2, 4-byte IEEE-754; NaN and infinities are rejected
//   False   tag 3, no payload        True tag 4, no payload
//   String  tag 5, varint byte length, UTF-8 bytes (validated)
//   Vector3 tag 6, 3 floats (x, y, z)
//   Rotation tag 7, 4 floats (x, y, z, w)
//   IntArray tag 8 (IntList), varint count, count zig-zag varints
//
// Decoding is strict: an unknown tag, an over-long or overflowing varint, a
// non-finite float, invalid UTF-8 or a length over the limits fails the whole
// read. Callers drop the message; nothing partial is used.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelm::wire {

struct Vec3 {
    float x = 0, y = 0, z = 0;
    bool operator==(const Vec3&) const = default;
};

// Rotation as a quaternion (x, y, z, w); identity by default.
struct Quat {
    float x = 0, y = 0, z = 0, w = 1;
    bool operator==(const Quat&) const = default;
};

using IntArray = std::vector<int32_t>;

// Index order matches ValueType below minus one for Int..String (bool keeps
// one index for both tags).
using Value = std::variant<int32_t, float, bool, std::string, Vec3, Quat, IntArray>;

enum class ValueType : uint8_t {
    Int = 1,
    Float = 2,
    False = 3,
    True = 4,
    String = 5,
    Vector3 = 6,
    Rotation = 7,
    IntList = 8,  // an IntArray
};

const char* valueTypeName(const Value& v);

// Limits that every decoder applies. Both sides use the same defaults; the
// server takes its copy from ServerSettings.
struct Limits {
    size_t maxMessageBytes = 4096;       // one reliable message
    size_t maxBundleBytes = 32768;       // one reliable packet of bundled messages
    size_t maxStreamPacketBytes = 1200;  // one stream packet: fits one UDP datagram
    size_t maxStringBytes = 256;         // any string value
    size_t maxArrayLength = 256;         // elements of an IntArray
    size_t maxValues = 16;               // arguments of one remote call / creation data
    size_t maxStreamValues = 32;         // values in one object's stream update
    size_t maxNicknameBytes = 32;
    size_t maxRoomNameBytes = 32;
    size_t maxVersionBytes = 16;
    size_t maxNameBytes = 64;  // template, method and scene names
};

// Appends encoded data to a byte vector. Never fails; the caller checks the
// resulting size against the limits before sending.
class Writer {
public:
    explicit Writer(std::vector<uint8_t>& out) : out_(out) {}
    void u8(uint8_t v) { out_.push_back(v); }
    void u64(uint64_t v);
    void varu(uint32_t v);
    void vari(int32_t v);
    void f32(float v);
    void str(std::string_view s);
    void vec3(const Vec3& v);
    void quat(const Quat& q);
    void value(const Value& v);
    void bytes(const uint8_t* p, size_t n) { out_.insert(out_.end(), p, p + n); }
    size_t size() const { return out_.size(); }

private:
    std::vector<uint8_t>& out_;
};

// Reads encoded data from a byte range. Every read returns false on failure
// and leaves the reader failed; later reads fail too, so a decoder can read a
// whole message and check ok() once.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    explicit Reader(std::span<const uint8_t> s) : Reader(s.data(), s.size()) {}

    bool u8(uint8_t& v);
    bool boolean(bool& v);  // one byte, 0 or 1
    bool u64(uint64_t& v);
    bool varu(uint32_t& v);
    bool vari(int32_t& v);
    bool f32(float& v);
    bool str(std::string& s, size_t maxBytes);
    bool vec3(Vec3& v);
    bool quat(Quat& q);
    bool value(Value& v, const Limits& lim);
    // Checks one value without building it (used on the server's hot path).
    bool skipValue(const Limits& lim);
    bool skip(size_t n);
    // A count of values followed by the values, at most maxCount of them.
    bool values(std::vector<Value>& out, size_t maxCount, const Limits& lim);

    bool ok() const { return ok_; }
    bool atEnd() const { return p_ == end_; }
    size_t remaining() const { return static_cast<size_t>(end_ - p_); }
    const uint8_t* position() const { return p_; }
    const char* error() const { return error_; }
    bool fail(const char* why) {
        if (ok_) error_ = why;
        ok_ = false;
        return false;
    }

private:
    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
    const char* error_ = "";
};

bool validUtf8(std::string_view s);

}  // namespace kelm::wire

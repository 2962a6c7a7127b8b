// Value types of the room-service client. Engine-agnostic: vectors and
// rotations are plain floats; the engine converts them to its math types.
#pragma once

#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "wire/wire_protocol.h"
#include "wire/wire_values.h"

namespace kelm::net {

using wire::IntArray;
using wire::JoinError;
using wire::Quat;
using wire::RpcTarget;  // All (the sender runs it at once too), Others, MasterClient
using wire::Value;
using wire::Vec3;

// Converts a C++ argument to a typed value: integers -> int (int32 range),
// floating point -> float, bool, strings, Vec3, Quat, IntArray.
template <class T>
Value toValue(T&& v) {
    using D = std::decay_t<T>;
    if constexpr (std::is_same_v<D, Value>)
        return v;
    else if constexpr (std::is_same_v<D, bool>)
        return Value{std::in_place_type<bool>, v};
    else if constexpr (std::is_integral_v<D> || std::is_enum_v<D>)
        return Value{std::in_place_type<int32_t>, static_cast<int32_t>(v)};
    else if constexpr (std::is_floating_point_v<D>)
        return Value{std::in_place_type<float>, static_cast<float>(v)};
    else if constexpr (std::is_convertible_v<D, std::string_view>)
        return Value{std::in_place_type<std::string>, std::string(std::string_view(v))};
    else if constexpr (std::is_same_v<D, Vec3> || std::is_same_v<D, Quat> ||
                       std::is_same_v<D, IntArray>)
        return Value{std::in_place_type<D>, std::forward<T>(v)};
    else
        static_assert(sizeof(D) == 0, "no wire type for this argument");
}

// Reads a value as T; false when it holds another type (no conversions,
// not even int to float: a mistyped value is a fault of the sender).
template <class T>
bool fromValue(const Value& v, T& out) {
    if constexpr (std::is_same_v<T, Value>) {
        out = v;
        return true;
    } else if constexpr (std::is_same_v<T, int> || std::is_same_v<T, int32_t>) {
        if (auto* p = std::get_if<int32_t>(&v)) return out = *p, true;
        return false;
    } else {
        if (auto* p = std::get_if<T>(&v)) return out = *p, true;
        return false;
    }
}

// One player of the current room.
struct Player {
    int actor = 0;  // number in the room, from 1; kept on a rejoin
    std::string nickname;
    bool inactive = false;  // left as inactive; its place is kept for a while
    bool isLocal = false;
    bool isMaster = false;
};

struct RoomOptions {
    uint8_t maxPlayers = 2;  // 0 = the server's maximum
    bool open = true;        // others may join
    bool visible = true;     // found by random join
};

// A networked creation as the factory hook receives it.
struct SpawnInfo {
    std::string templateName;
    Vec3 position;
    Quat rotation;
    uint8_t group = 0;        // interest group (stored and forwarded; no filtering)
    int id = 0;               // unique in the room while the object lives
    int owner = 0;            // actor number of the creator
    std::vector<Value> data;  // instantiation data, at most Limits::maxValues values
};

// A remote call as a NetView's dispatch hook receives it. Valid during the
// call only.
struct RpcCall {
    std::string_view method;
    const std::vector<Value>& args;
    int senderActor = 0;
    bool local = false;  // the sender's own copy of a call to All

    // Reads all arguments into `out...` with exact types and count.
    template <class... T>
    bool unpack(T&... out) const {
        if (args.size() != sizeof...(T)) return false;
        size_t i = 0;
        return (fromValue(args[i++], out) && ...);
    }
};

}  // namespace kelm::net

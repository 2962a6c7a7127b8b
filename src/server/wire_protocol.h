// Messages between kelm-server and its clients.
//
// One ENet packet carries one message: a type byte, then its fields in the
// order of the structs below. Control messages and remote calls travel on the
// reliable ordered channel (kChannelReliable); stream batches on the
// unreliable sequenced channel (kChannelStream), where a late batch is
// dropped rather than delivered out of order.
//
// A stream batch carries many object updates: entries sorted by object id,
// each as (id delta from the previous entry, byte length, values). Delta ids
// keep a typical entry at one byte of id and one of length.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "wire_values.h"

namespace kelm::wire {

inline constexpr uint8_t kChannelReliable = 0;
inline constexpr uint8_t kChannelStream = 1;
inline constexpr uint8_t kChannelCount = 2;

// Networked object ids: the creating player's actor number times kIdsPerActor
// plus a per-player counter. Ids below kIdsPerActor belong to objects placed
// in a scene; those are controlled by the master client.
inline constexpr uint32_t kIdsPerActor = 1000000;
inline constexpr uint32_t kMaxActor = 2000;

enum class RpcTarget : uint8_t { All = 0, Others = 1, MasterClient = 2 };

enum class MsgType : uint8_t {
    // client -> server
    Hello = 1,
    SetNickname = 2,
    JoinRandom = 3,
    CreateRoom = 4,
    Rejoin = 5,
    LeaveRoom = 6,
    LoadScene = 7,
    Instantiate = 8,
    Destroy = 9,
    Rpc = 10,
    SetRates = 11,
    StreamBatch = 12,
    // server -> client
    Welcome = 64,
    JoinFailed = 65,
    Joined = 66,
    PlayerEntered = 67,
    PlayerLeft = 68,
    MasterChanged = 69,
    SceneLoad = 70,
    Instantiated = 71,
    Destroyed = 72,
    RpcEvent = 73,
    Left = 74,
    Refused = 75,
    PlayerRenamed = 76,
    StreamEvent = 77,
};

enum class JoinError : uint8_t {
    NoOpenRoom = 1,  // random join found no open, visible room with a free slot
    NameTaken = 2,   // a room of that name exists
    RoomLimit = 3,   // the server holds its maximum of rooms
    NotFound = 4,    // rejoin: no such room
    Full = 5,
    RejoinRefused = 6,  // wrong token, player not inactive, or its place expired
    AlreadyInRoom = 7,
    BadRequest = 8,
};

enum class RefusedOp : uint8_t { Destroy = 1, Instantiate = 2, LoadScene = 3, Stream = 4, Rpc = 5 };

// ---- client -> server
struct Hello {
    std::string version, nickname;
};
struct SetNickname {
    std::string nickname;
};
struct JoinRandom {};
struct CreateRoom {
    std::string name;
    uint8_t maxPlayers = 2;
    bool open = true, visible = true;
};
struct Rejoin {
    std::string room;
    uint32_t actor = 0;
    uint64_t token = 0;
};
struct LeaveRoom {
    bool inactive = false;
};
struct LoadScene {
    std::string name;
};
struct Instantiate {
    uint32_t id = 0;
    std::string templateName;
    Vec3 position;
    Quat rotation;
    uint8_t group = 0;
    std::vector<Value> data;
};
struct Destroy {
    uint32_t id = 0;
};
struct Rpc {
    uint32_t viewId = 0;
    std::string method;
    RpcTarget target = RpcTarget::All;
    std::vector<Value> args;
};
struct SetRates {
    uint8_t sendRate = 0, streamRate = 0;
};

// ---- server -> client
struct PlayerInfo {
    uint32_t actor = 0;
    std::string nickname;
    bool inactive = false;
};
struct Welcome {
    uint32_t clientId = 0;
};
struct JoinFailed {
    JoinError error = JoinError::NoOpenRoom;
    bool random = false;
};
struct Joined {
    std::string room;
    uint32_t actor = 0, master = 0;
    uint8_t maxPlayers = 0;
    bool open = true, visible = true;
    uint64_t token = 0;
    std::vector<PlayerInfo> players;
};
struct PlayerEntered {
    PlayerInfo player;
    bool rejoined = false;
};
struct PlayerLeft {
    uint32_t actor = 0;
    bool inactive = false;
};
struct MasterChanged {
    uint32_t actor = 0;
};
struct SceneLoad {
    std::string name;
};
struct Instantiated {
    uint32_t id = 0, owner = 0;
    std::string templateName;
    Vec3 position;
    Quat rotation;
    uint8_t group = 0;
    std::vector<Value> data;
};
struct Destroyed {
    uint32_t id = 0;
};
struct RpcEvent {
    uint32_t sender = 0, viewId = 0;
    std::string method;
    std::vector<Value> args;
};
struct Left {};
struct Refused {
    RefusedOp op = RefusedOp::Destroy;
    uint32_t id = 0;
};
struct PlayerRenamed {
    uint32_t actor = 0;
    std::string nickname;
};

using ClientMessage = std::variant<Hello, SetNickname, JoinRandom, CreateRoom, Rejoin, LeaveRoom,
                                   LoadScene, Instantiate, Destroy, Rpc, SetRates>;
using ServerMessage =
    std::variant<Welcome, JoinFailed, Joined, PlayerEntered, PlayerLeft, MasterChanged, SceneLoad,
                 Instantiated, Destroyed, RpcEvent, Left, Refused, PlayerRenamed>;

// Encoding appends to `out`. Stream batches have their own builder below.
void encode(const ClientMessage& m, std::vector<uint8_t>& out);
void encode(const ServerMessage& m, std::vector<uint8_t>& out);

// Strict decoding of one whole packet; nullopt on any fault (then *error
// names it). Stream batches are not handled here (see StreamBatchReader).
std::optional<ClientMessage> decodeClient(std::span<const uint8_t> packet, const Limits& lim,
                                          const char** error = nullptr);
std::optional<ServerMessage> decodeServer(std::span<const uint8_t> packet, const Limits& lim,
                                          const char** error = nullptr);

// One object update inside a stream batch; `data` points into the packet.
struct StreamEntry {
    uint32_t id = 0;
    const uint8_t* data = nullptr;
    uint32_t size = 0;
};

// Builds a stream batch: StreamBatch (client) or StreamEvent (server, with
// the sender's actor). Entries must be added in ascending id order.
class StreamBatchWriter {
public:
    void begin(std::vector<uint8_t>& out, uint32_t sender /*0 = client batch*/);
    void add(uint32_t id, const uint8_t* data, uint32_t size);
    // Patches the entry count; returns the number of entries.
    uint32_t finish();
    size_t size() const { return out_ ? out_->size() : 0; }

private:
    std::vector<uint8_t>* out_ = nullptr;
    size_t countPos_ = 0;
    uint32_t count_ = 0, lastId_ = 0;
};

// Reads a stream batch and checks every entry strictly: ids ascending, each
// entry's bytes hold whole values (at most lim.maxStreamValues) and nothing
// else. parse() fails as a whole on any fault.
struct StreamBatch {
    uint32_t sender = 0;  // StreamEvent only
    std::vector<StreamEntry> entries;
};
bool parseStreamBatch(std::span<const uint8_t> packet, bool fromServer, const Limits& lim,
                      StreamBatch& out, const char** error = nullptr);

// Counts the values in an entry's bytes; -1 when they are not whole values.
int countStreamValues(const uint8_t* data, size_t size, const Limits& lim);

// Stream batch counts use a fixed 2-byte field so the writer can patch it.
inline constexpr size_t kMaxStreamEntries = 0x3FFF;

}  // namespace kelm::wire

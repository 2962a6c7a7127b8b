// Messages between kelm-server and its clients.
//
// A message is a type byte, then the fields of its struct below in the order
// of the struct's field list. Control messages and remote calls travel on the
// reliable ordered channel (kChannelReliable); stream batches on the
// unreliable sequenced channel (kChannelStream), where a late batch is dropped
// rather than delivered out of order; acknowledgements of stream batches on
// an unreliable channel of their own (kChannelAck, see StreamAck below).
//
// A reliable packet holds one message, or a bundle of them: the sender packs
// everything it sends in one flush into one packet (Bundle, split at
// Limits::maxBundleBytes), so a burst of creations costs a few packets, not
// one per message, and the server's per-client cap counts packets.
//
// A stream batch carries many object updates: entries sorted by object id,
// each as (id delta from the previous entry, byte length, values). Delta ids
// keep a typical entry at one byte of id and one of length. An entry holds
// typed values, or is packed (kPackedEntryFlag below).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "wire/wire_values.h"

namespace kelm::wire {

inline constexpr uint8_t kChannelReliable = 0;
inline constexpr uint8_t kChannelStream = 1;
inline constexpr uint8_t kChannelAck = 2;
inline constexpr uint8_t kChannelCount = 3;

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
    SetRoomOpen = 13,
    JoinRoom = 14,
    Bundle = 15,
    JoinTicket = 16,
    StreamAcks = 17,  // on kChannelAck only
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
    RoomChanged = 78,
    ServerBundle = 79,
    Redirect = 80,
    StreamAcked = 81,  // on kChannelAck only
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
    Closed = 9,  // join by name: the room is closed to new players
    // A redirected join: the ticket is unknown, used, expired or for another
    // room, or the server cannot check it now (its room directory is down).
    TicketRefused = 10,
};
inline constexpr JoinError kLastJoinError = JoinError::TicketRefused;  // decoders refuse beyond it

enum class RefusedOp : uint8_t {
    Destroy = 1,
    Instantiate = 2,
    LoadScene = 3,
    Stream = 4,
    Rpc = 5,
    RoomOption = 6,  // only the master sets the room's options
};
inline constexpr RefusedOp kLastRefusedOp = RefusedOp::RoomOption;

// ---- field lists
// Each message lists its fields once, in wire order, in `fields(f)`: the
// encoder and the decoder (wire_protocol.cpp) both walk that one list, so the
// two directions cannot disagree. The operations of `f`:
//   u8, boolean, varu (LEB128 uint32), u64, vec3, quat   plain fields
//   str(s, &Limits::maxXBytes)     a string and the limit that bounds it
//   values(v, &Limits::maxValues)  a count, then typed values
//   enumeration(e, lo, hi, why)    one byte, refused outside lo..hi
//   list(v, maxCount)              a count, then each element's own fields
// kType is the message's type byte.

// ---- client -> server
struct Hello {
    static constexpr MsgType kType = MsgType::Hello;
    std::string version, nickname;
    template <class F>
    void fields(F& f) {
        f.str(version, &Limits::maxVersionBytes);
        f.str(nickname, &Limits::maxNicknameBytes);
    }
};
struct SetNickname {
    static constexpr MsgType kType = MsgType::SetNickname;
    std::string nickname;
    template <class F>
    void fields(F& f) {
        f.str(nickname, &Limits::maxNicknameBytes);
    }
};
struct JoinRandom {
    static constexpr MsgType kType = MsgType::JoinRandom;
    template <class F>
    void fields(F&) {}
};
struct CreateRoom {
    static constexpr MsgType kType = MsgType::CreateRoom;
    std::string name;
    uint8_t maxPlayers = 2;
    bool open = true, visible = true;
    template <class F>
    void fields(F& f) {
        f.str(name, &Limits::maxRoomNameBytes);
        f.u8(maxPlayers);
        f.boolean(open);
        f.boolean(visible);
    }
};
struct Rejoin {
    static constexpr MsgType kType = MsgType::Rejoin;
    std::string room;
    uint32_t actor = 0;
    uint64_t token = 0;
    template <class F>
    void fields(F& f) {
        f.str(room, &Limits::maxRoomNameBytes);
        f.varu(actor);
        f.u64(token);
    }
};
struct LeaveRoom {
    static constexpr MsgType kType = MsgType::LeaveRoom;
    bool inactive = false;
    template <class F>
    void fields(F& f) {
        f.boolean(inactive);
    }
};
struct LoadScene {
    static constexpr MsgType kType = MsgType::LoadScene;
    std::string name;
    template <class F>
    void fields(F& f) {
        f.str(name, &Limits::maxNameBytes);
    }
};
struct Instantiate {
    static constexpr MsgType kType = MsgType::Instantiate;
    uint32_t id = 0;
    std::string templateName;
    Vec3 position;
    Quat rotation;
    uint8_t group = 0;
    std::vector<Value> data;
    template <class F>
    void fields(F& f) {
        f.varu(id);
        f.str(templateName, &Limits::maxNameBytes);
        f.vec3(position);
        f.quat(rotation);
        f.u8(group);
        f.values(data, &Limits::maxValues);
    }
};
struct Destroy {
    static constexpr MsgType kType = MsgType::Destroy;
    uint32_t id = 0;
    template <class F>
    void fields(F& f) {
        f.varu(id);
    }
};
struct Rpc {
    static constexpr MsgType kType = MsgType::Rpc;
    uint32_t viewId = 0;
    std::string method;
    RpcTarget target = RpcTarget::All;
    std::vector<Value> args;
    template <class F>
    void fields(F& f) {
        f.varu(viewId);
        f.str(method, &Limits::maxNameBytes);
        f.enumeration(target, RpcTarget::All, RpcTarget::MasterClient, "bad rpc target");
        f.values(args, &Limits::maxValues);
    }
};
struct SetRates {
    static constexpr MsgType kType = MsgType::SetRates;
    uint8_t sendRate = 0, streamRate = 0;
    template <class F>
    void fields(F& f) {
        f.u8(sendRate);
        f.u8(streamRate);
    }
};
// Master only: a closed room is never joined (random or by name); players in
// it, and inactive ones rejoining their place, are not affected.
struct SetRoomOpen {
    static constexpr MsgType kType = MsgType::SetRoomOpen;
    bool open = true;
    template <class F>
    void fields(F& f) {
        f.boolean(open);
    }
};
struct JoinRoom {
    static constexpr MsgType kType = MsgType::JoinRoom;
    std::string name;
    template <class F>
    void fields(F& f) {
        f.str(name, &Limits::maxRoomNameBytes);
    }
};

// The second half of a redirect (see Redirect): joins the room the ticket
// was issued for. The server checks the ticket with the room directory.
struct JoinTicket {
    static constexpr MsgType kType = MsgType::JoinTicket;
    std::string room;
    uint64_t ticketHi = 0, ticketLo = 0;
    template <class F>
    void fields(F& f) {
        f.str(room, &Limits::maxRoomNameBytes);
        f.u64(ticketHi);
        f.u64(ticketLo);
    }
};

// ---- server -> client
struct PlayerInfo {
    uint32_t actor = 0;
    std::string nickname;
    bool inactive = false;
    template <class F>
    void fields(F& f) {
        f.varu(actor);
        f.str(nickname, &Limits::maxNicknameBytes);
        f.boolean(inactive);
    }
};
struct Welcome {
    static constexpr MsgType kType = MsgType::Welcome;
    uint32_t clientId = 0;
    template <class F>
    void fields(F& f) {
        f.varu(clientId);
    }
};
struct JoinFailed {
    static constexpr MsgType kType = MsgType::JoinFailed;
    JoinError error = JoinError::NoOpenRoom;
    bool random = false;
    template <class F>
    void fields(F& f) {
        f.enumeration(error, JoinError::NoOpenRoom, kLastJoinError, "bad join error");
        f.boolean(random);
    }
};
struct Joined {
    static constexpr MsgType kType = MsgType::Joined;
    std::string room;
    uint32_t actor = 0, master = 0;
    uint8_t maxPlayers = 0;
    bool open = true, visible = true;
    uint64_t token = 0;
    std::vector<PlayerInfo> players;
    template <class F>
    void fields(F& f) {
        f.str(room, &Limits::maxRoomNameBytes);
        f.varu(actor);
        f.varu(master);
        f.u8(maxPlayers);
        f.boolean(open);
        f.boolean(visible);
        f.u64(token);
        f.list(players, 255);
    }
};
struct PlayerEntered {
    static constexpr MsgType kType = MsgType::PlayerEntered;
    PlayerInfo player;
    bool rejoined = false;
    template <class F>
    void fields(F& f) {
        player.fields(f);
        f.boolean(rejoined);
    }
};
struct PlayerLeft {
    static constexpr MsgType kType = MsgType::PlayerLeft;
    uint32_t actor = 0;
    bool inactive = false;
    template <class F>
    void fields(F& f) {
        f.varu(actor);
        f.boolean(inactive);
    }
};
struct MasterChanged {
    static constexpr MsgType kType = MsgType::MasterChanged;
    uint32_t actor = 0;
    template <class F>
    void fields(F& f) {
        f.varu(actor);
    }
};
struct SceneLoad {
    static constexpr MsgType kType = MsgType::SceneLoad;
    std::string name;
    template <class F>
    void fields(F& f) {
        f.str(name, &Limits::maxNameBytes);
    }
};
struct Instantiated {
    static constexpr MsgType kType = MsgType::Instantiated;
    uint32_t id = 0, owner = 0;
    std::string templateName;
    Vec3 position;
    Quat rotation;
    uint8_t group = 0;
    std::vector<Value> data;
    template <class F>
    void fields(F& f) {
        f.varu(id);
        f.varu(owner);
        f.str(templateName, &Limits::maxNameBytes);
        f.vec3(position);
        f.quat(rotation);
        f.u8(group);
        f.values(data, &Limits::maxValues);
    }
};
struct Destroyed {
    static constexpr MsgType kType = MsgType::Destroyed;
    uint32_t id = 0;
    template <class F>
    void fields(F& f) {
        f.varu(id);
    }
};
struct RpcEvent {
    static constexpr MsgType kType = MsgType::RpcEvent;
    uint32_t sender = 0, viewId = 0;
    std::string method;
    std::vector<Value> args;
    template <class F>
    void fields(F& f) {
        f.varu(sender);
        f.varu(viewId);
        f.str(method, &Limits::maxNameBytes);
        f.values(args, &Limits::maxValues);
    }
};
struct Left {
    static constexpr MsgType kType = MsgType::Left;
    template <class F>
    void fields(F&) {}
};
struct Refused {
    static constexpr MsgType kType = MsgType::Refused;
    RefusedOp op = RefusedOp::Destroy;
    uint32_t id = 0;
    template <class F>
    void fields(F& f) {
        f.enumeration(op, RefusedOp::Destroy, kLastRefusedOp, "bad refused op");
        f.varu(id);
    }
};
struct PlayerRenamed {
    static constexpr MsgType kType = MsgType::PlayerRenamed;
    uint32_t actor = 0;
    std::string nickname;
    template <class F>
    void fields(F& f) {
        f.varu(actor);
        f.str(nickname, &Limits::maxNicknameBytes);
    }
};
// The master opened or closed the room (sent to the other players).
struct RoomChanged {
    static constexpr MsgType kType = MsgType::RoomChanged;
    bool open = true;
    template <class F>
    void fields(F& f) {
        f.boolean(open);
    }
};

// A server of a fleet answers a join (random, by name) or a rejoin whose
// room another server holds: connect to host:port and, for a join, send
// JoinTicket with this room and ticket there; for a rejoin, send the usual
// Rejoin there (its token is the proof). The ticket is 128 random bits,
// bound to the room, good for one use within a few seconds; the client
// stays connected here until the other server has taken it in.
struct Redirect {
    static constexpr MsgType kType = MsgType::Redirect;
    std::string host;
    uint32_t port = 0;
    std::string room;
    uint64_t ticketHi = 0, ticketLo = 0;
    bool rejoin = false;
    template <class F>
    void fields(F& f) {
        f.str(host, &Limits::maxNameBytes);
        f.varu(port);
        f.str(room, &Limits::maxRoomNameBytes);
        f.u64(ticketHi);
        f.u64(ticketLo);
        f.boolean(rejoin);
    }
};

using ClientMessage =
    std::variant<Hello, SetNickname, JoinRandom, CreateRoom, Rejoin, LeaveRoom, LoadScene,
                 Instantiate, Destroy, Rpc, SetRates, SetRoomOpen, JoinRoom, JoinTicket>;
using ServerMessage =
    std::variant<Welcome, JoinFailed, Joined, PlayerEntered, PlayerLeft, MasterChanged, SceneLoad,
                 Instantiated, Destroyed, RpcEvent, Left, Refused, PlayerRenamed, RoomChanged,
                 Redirect>;

// Encoding appends to `out`. Stream batches have their own builder below.
void encode(const ClientMessage& m, std::vector<uint8_t>& out);
void encode(const ServerMessage& m, std::vector<uint8_t>& out);

// Strict decoding of one whole packet; nullopt on any fault (then *error
// names it). Stream batches are not handled here (see StreamBatchReader).
std::optional<ClientMessage> decodeClient(std::span<const uint8_t> packet, const Limits& lim,
                                          const char** error = nullptr);
std::optional<ServerMessage> decodeServer(std::span<const uint8_t> packet, const Limits& lim,
                                          const char** error = nullptr);

// Bundles: Bundle (client) or ServerBundle (server) type byte, then each
// message as a varint length and its bytes. Messages inside are ordinary
// messages (no bundle in a bundle), each within maxMessageBytes.
class BundleWriter {
public:
    // `out` receives whole packets through `send` as they fill up.
    void begin(bool fromServer, size_t maxBytes);
    // Appends one encoded message; sends the current packet first when the
    // message would not fit.
    template <class Send>
    void add(std::span<const uint8_t> message, Send&& send) {
        if (count_ > 0 && buf_.size() + message.size() + 5 > maxBytes_) finish(send);
        append(message);
    }
    // Sends what is left: a lone message bare, several as a bundle.
    template <class Send>
    void finish(Send&& send) {
        if (count_ == 1)
            send(std::span<const uint8_t>(buf_.data() + firstAt_, buf_.size() - firstAt_));
        else if (count_ > 1)
            send(std::span<const uint8_t>(buf_));
        reset();
    }
    size_t size() const { return buf_.size(); }
    uint32_t count() const { return count_; }

private:
    void append(std::span<const uint8_t> message);
    void reset();
    std::vector<uint8_t> buf_;
    size_t maxBytes_ = 0, firstAt_ = 0;
    uint32_t count_ = 0;
    uint8_t type_ = 0;
};

bool isBundle(std::span<const uint8_t> packet, bool fromServer);
// Splits a bundle into its messages (spans into the packet). False on a
// framing fault (then nothing is used): a packet over maxBundleBytes, an
// empty, over-long or truncated message, a bundle inside, trailing bytes.
bool splitBundle(std::span<const uint8_t> packet, bool fromServer, const Limits& lim,
                 std::vector<std::span<const uint8_t>>& out, const char** error = nullptr);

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

// An entry whose first byte has this bit set is packed: its sender and its
// readers share a schema (platform/net's stream_delta.h), so it carries no
// value tags and may be a change against an earlier update. Value tags are
// all below it, so a packed entry is never mistaken for typed values. The
// server forwards it as it is; the reading peer checks it.
inline constexpr uint8_t kPackedEntryFlag = 0x80;

// Counts the values in an entry's bytes; -1 when they are not whole values.
// A packed entry counts as one value.
int countStreamValues(const uint8_t* data, size_t size, const Limits& lim);

// ---- stream acknowledgements (kChannelAck)
// A reader of packed streams tells each writer which of its stream packets it
// decoded whole, and which objects it could not read (platform/net's
// stream_delta.h). They go unreliable, unsequenced, on a channel of their own:
// each one repeats the 32 packets before its newest, so a lost one costs its
// writer only an older baseline, and a later reliable message never waits for
// one to be resent (as it would on kChannelReliable, which delivers in order).
// A packet: the type byte (StreamAcks from a client, StreamAcked from the
// server), a count, then the acknowledgements. The server checks that the
// named writer is another player of the sender's room, puts the sender's
// actor in `actor` and forwards each to its writer alone.
struct StreamAck {
    uint32_t actor = 0;     // client -> server: the writer; server -> client: the reader
    bool any = false;       // a packet is acknowledged (else `resets` only)
    uint32_t latest = 0;    // the newest packet's 16-bit sequence number
    uint32_t mask = 0;      // bit i: packet latest - 1 - i as well
    std::vector<uint32_t> resets;  // objects the reader could not read: send them whole
    bool operator==(const StreamAck&) const = default;
};
inline constexpr size_t kMaxAcksPerPacket = 64;     // writers named in one packet
inline constexpr size_t kMaxResetsPerAck = 64;      // the rest go with the next one
// Appends one packet of `acks` (at most kMaxAcksPerPacket, each with at most
// kMaxResetsPerAck resets) to `out`.
void encodeAcks(std::span<const StreamAck> acks, bool fromServer, std::vector<uint8_t>& out);
// Strict: false (and nothing in `out`) on any fault, then *error names it.
bool parseAcks(std::span<const uint8_t> packet, bool fromServer, std::vector<StreamAck>& out,
               const char** error = nullptr);

// Stream batch counts use a fixed 2-byte field so the writer can patch it.
inline constexpr size_t kMaxStreamEntries = 0x3FFF;

}  // namespace kelm::wire

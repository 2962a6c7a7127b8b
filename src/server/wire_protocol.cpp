/*
 * Turns client and server messages into tagged byte packets and back, with a separate compact path
 * for stream batches. Each message is one type byte followed by its fields in a fixed order, so an
 * encode lambda and its matching decode case must change together. The decoders mostly ignore the
 * result of single reads: a failure stays in the Reader, and finish turns it into nullopt plus an
 * error text. StreamBatchWriter needs begin, then add with rising ids, then finish, which fills in
 * the entry count; parseStreamBatch reads that layout back without copying entry data.
 */
#include "wire_protocol.h"

namespace kelm::wire {

namespace {

// Inherits from a set of lambdas and pulls their call operators into one overload set, so
// std::visit picks the lambda by message type. A variant alternative without a matching lambda
// fails to compile, which catches a new message that has no encoder.
template <class... Ts>
struct Overload : Ts... {
    using Ts::operator()...;
};
// Lets Overload{...} deduce its bases from the lambdas, whose types cannot be written by hand.
template <class... Ts>
Overload(Ts...) -> Overload<Ts...>;

// The tag has to go out before any field, because the decoders read one byte first and choose the
// layout from it.
void put(Writer& w, MsgType t) {
    w.u8(static_cast<uint8_t>(t));
}

// Writes the count ahead of the values so the reader knows where the list ends. No limit is
// applied here; the decoders pass lim.maxValues when they read the list.
void putValues(Writer& w, const std::vector<Value>& vs) {
    w.varu(static_cast<uint32_t>(vs.size()));
    for (const auto& v : vs) w.value(v);
}

// Checks the range before the cast, so t only ever receives 0, 1 or 2. On failure t keeps its old
// value and the Reader is marked as failed, which is why the caller can ignore the result and
// leave the error to finish.
bool readTarget(Reader& r, RpcTarget& t) {
    uint8_t b;
    if (!r.u8(b)) return false;
    if (b > 2) return r.fail("bad rpc target");
    t = static_cast<RpcTarget>(b);
    return true;
}

}  // namespace

// Appends to out without clearing it, so a caller reusing a buffer must empty it first. The field
// order in each lambda is the wire format that decodeClient expects.
void encode(const ClientMessage& m, std::vector<uint8_t>& out) {
    Writer w(out);
    std::visit(Overload{
                   [&](const Hello& x) {
                       put(w, MsgType::Hello);
                       w.str(x.version);
                       w.str(x.nickname);
                   },
                   [&](const SetNickname& x) {
                       put(w, MsgType::SetNickname);
                       w.str(x.nickname);
                   },
                   [&](const JoinRandom&) { put(w, MsgType::JoinRandom); },
                   [&](const CreateRoom& x) {
                       put(w, MsgType::CreateRoom);
                       w.str(x.name);
                       w.u8(x.maxPlayers);
                       // Flags travel as one byte each and are read back with Reader::boolean.
                       w.u8(x.open);
                       w.u8(x.visible);
                   },
                   [&](const Rejoin& x) {
                       put(w, MsgType::Rejoin);
                       w.str(x.room);
                       w.varu(x.actor);
                       w.u64(x.token);
                   },
                   [&](const LeaveRoom& x) {
                       put(w, MsgType::LeaveRoom);
                       w.u8(x.inactive);
                   },
                   [&](const LoadScene& x) {
                       put(w, MsgType::LoadScene);
                       w.str(x.name);
                   },
                   [&](const Instantiate& x) {
                       put(w, MsgType::Instantiate);
                       w.varu(x.id);
                       w.str(x.templateName);
                       w.vec3(x.position);
                       w.quat(x.rotation);
                       w.u8(x.group);
                       putValues(w, x.data);
                   },
                   [&](const Destroy& x) {
                       put(w, MsgType::Destroy);
                       w.varu(x.id);
                   },
                   [&](const Rpc& x) {
                       put(w, MsgType::Rpc);
                       w.varu(x.viewId);
                       w.str(x.method);
                       w.u8(static_cast<uint8_t>(x.target));
                       putValues(w, x.args);
                   },
                   [&](const SetRates& x) {
                       put(w, MsgType::SetRates);
                       w.u8(x.sendRate);
                       w.u8(x.streamRate);
                   },
               },
               m);
}

// Server counterpart of the overload above: it also appends to out, and its field order is
// mirrored by decodeServer.
void encode(const ServerMessage& m, std::vector<uint8_t>& out) {
    Writer w(out);
    // Shared by Joined and PlayerEntered so both carry a player in the same layout. The lambda of
    // the same name in decodeServer must read these three fields in this order.
    auto player = [&](const PlayerInfo& p) {
        w.varu(p.actor);
        w.str(p.nickname);
        w.u8(p.inactive);
    };
    std::visit(Overload{
                   [&](const Welcome& x) {
                       put(w, MsgType::Welcome);
                       w.varu(x.clientId);
                   },
                   [&](const JoinFailed& x) {
                       put(w, MsgType::JoinFailed);
                       w.u8(static_cast<uint8_t>(x.error));
                       w.u8(x.random);
                   },
                   [&](const Joined& x) {
                       put(w, MsgType::Joined);
                       w.str(x.room);
                       w.varu(x.actor);
                       w.varu(x.master);
                       w.u8(x.maxPlayers);
                       w.u8(x.open);
                       w.u8(x.visible);
                       w.u64(x.token);
                       // The decoder refuses a count above 255, so a longer player list would
                       // encode but not decode.
                       w.varu(static_cast<uint32_t>(x.players.size()));
                       for (const auto& p : x.players) player(p);
                   },
                   [&](const PlayerEntered& x) {
                       put(w, MsgType::PlayerEntered);
                       player(x.player);
                       w.u8(x.rejoined);
                   },
                   [&](const PlayerLeft& x) {
                       put(w, MsgType::PlayerLeft);
                       w.varu(x.actor);
                       w.u8(x.inactive);
                   },
                   [&](const MasterChanged& x) {
                       put(w, MsgType::MasterChanged);
                       w.varu(x.actor);
                   },
                   [&](const SceneLoad& x) {
                       put(w, MsgType::SceneLoad);
                       w.str(x.name);
                   },
                   [&](const Instantiated& x) {
                       put(w, MsgType::Instantiated);
                       w.varu(x.id);
                       w.varu(x.owner);
                       w.str(x.templateName);
                       w.vec3(x.position);
                       w.quat(x.rotation);
                       w.u8(x.group);
                       putValues(w, x.data);
                   },
                   [&](const Destroyed& x) {
                       put(w, MsgType::Destroyed);
                       w.varu(x.id);
                   },
                   [&](const RpcEvent& x) {
                       // Carries the sender in place of the target found in the client's Rpc; the
                       // remaining fields keep the same order.
                       put(w, MsgType::RpcEvent);
                       w.varu(x.sender);
                       w.varu(x.viewId);
                       w.str(x.method);
                       putValues(w, x.args);
                   },
                   [&](const Left&) { put(w, MsgType::Left); },
                   [&](const Refused& x) {
                       put(w, MsgType::Refused);
                       w.u8(static_cast<uint8_t>(x.op));
                       w.varu(x.id);
                   },
                   [&](const PlayerRenamed& x) {
                       put(w, MsgType::PlayerRenamed);
                       w.varu(x.actor);
                       w.str(x.nickname);
                   },
               },
               m);
}

namespace {

// Common end of each decode case. A message counts only if every read succeeded and the packet is
// fully used up, so one extra byte after a LeaveRoom flag rejects the whole packet. Callers name
// the variant as M, which converts the concrete struct on the way in. The error pointer may be
// null and is written only on failure.
template <class M>
std::optional<M> finish(Reader& r, M m, const char** error) {
    // Tested only while the Reader is still good, so that an earlier, more precise error is not
    // replaced by this one.
    if (r.ok() && !r.atEnd()) r.fail("trailing bytes");
    if (!r.ok()) {
        if (error) *error = r.error();
        return std::nullopt;
    }
    return m;
}

}  // namespace

// Returns the decoded message, or nullopt with a static text in error. Tags that only the server
// sends, and stream batch tags, end in the default branch as unknown types. Variable-length fields
// are read with a bound from lim.
std::optional<ClientMessage> decodeClient(std::span<const uint8_t> packet, const Limits& lim,
                                          const char** error) {
    // Comes before any parsing, so an oversized packet costs no more than this comparison.
    if (packet.size() > lim.maxMessageBytes) {
        if (error) *error = "message too large";
        return std::nullopt;
    }
    Reader r(packet);
    uint8_t type = 0;
    if (!r.u8(type)) {
        if (error) *error = "empty message";
        return std::nullopt;
    }
    switch (static_cast<MsgType>(type)) {
        case MsgType::Hello: {
            Hello m;
            r.str(m.version, lim.maxVersionBytes);
            r.str(m.nickname, lim.maxNicknameBytes);
            return finish<ClientMessage>(r, m, error);
        }
        case MsgType::SetNickname: {
            SetNickname m;
            r.str(m.nickname, lim.maxNicknameBytes);
            return finish<ClientMessage>(r, m, error);
        }
        case MsgType::JoinRandom:
            return finish<ClientMessage>(r, JoinRandom{}, error);
        case MsgType::CreateRoom: {
            CreateRoom m;
            r.str(m.name, lim.maxRoomNameBytes);
            r.u8(m.maxPlayers);
            r.boolean(m.open);
            r.boolean(m.visible);
            return finish<ClientMessage>(r, m, error);
        }
        case MsgType::Rejoin: {
            Rejoin m;
            r.str(m.room, lim.maxRoomNameBytes);
            r.varu(m.actor);
            r.u64(m.token);
            return finish<ClientMessage>(r, m, error);
        }
        case MsgType::LeaveRoom: {
            LeaveRoom m;
            r.boolean(m.inactive);
            return finish<ClientMessage>(r, m, error);
        }
        case MsgType::LoadScene: {
            LoadScene m;
            r.str(m.name, lim.maxNameBytes);
            return finish<ClientMessage>(r, m, error);
        }
        case MsgType::Instantiate: {
            Instantiate m;
            r.varu(m.id);
            r.str(m.templateName, lim.maxNameBytes);
            r.vec3(m.position);
            r.quat(m.rotation);
            r.u8(m.group);
            r.values(m.data, lim.maxValues, lim);
            return finish<ClientMessage>(r, std::move(m), error);
        }
        case MsgType::Destroy: {
            Destroy m;
            r.varu(m.id);
            return finish<ClientMessage>(r, m, error);
        }
        case MsgType::Rpc: {
            Rpc m;
            r.varu(m.viewId);
            r.str(m.method, lim.maxNameBytes);
            // The result can be dropped: a bad target marks the Reader as failed and finish
            // rejects the message.
            readTarget(r, m.target);
            r.values(m.args, lim.maxValues, lim);
            return finish<ClientMessage>(r, std::move(m), error);
        }
        case MsgType::SetRates: {
            SetRates m;
            r.u8(m.sendRate);
            r.u8(m.streamRate);
            return finish<ClientMessage>(r, m, error);
        }
        default:
            break;
    }
    if (error) *error = "unknown message type";
    return std::nullopt;
}

// Works like decodeClient for the other direction, and refuses tags that only clients send. Enum
// fields and the player count get extra range checks, since a raw byte or varint can hold more
// than the message allows.
std::optional<ServerMessage> decodeServer(std::span<const uint8_t> packet, const Limits& lim,
                                          const char** error) {
    if (packet.size() > lim.maxMessageBytes) {
        if (error) *error = "message too large";
        return std::nullopt;
    }
    Reader r(packet);
    uint8_t type = 0;
    if (!r.u8(type)) {
        if (error) *error = "empty message";
        return std::nullopt;
    }
    // Reads into p without reporting failure; callers rely on r.ok() afterwards.
    auto player = [&](PlayerInfo& p) {
        r.varu(p.actor);
        r.str(p.nickname, lim.maxNicknameBytes);
        r.boolean(p.inactive);
    };
    switch (static_cast<MsgType>(type)) {
        case MsgType::Welcome: {
            Welcome m;
            r.varu(m.clientId);
            return finish<ServerMessage>(r, m, error);
        }
        case MsgType::JoinFailed: {
            JoinFailed m;
            uint8_t e = 0;
            r.u8(e);
            // The r.ok() test keeps the read error of a truncated packet, where e would still be 0
            // and look like a bad code. The cast below runs even after a failure, but finish then
            // discards m.
            if (r.ok() && (e < 1 || e > 8)) r.fail("bad join error");
            m.error = static_cast<JoinError>(e);
            r.boolean(m.random);
            return finish<ServerMessage>(r, m, error);
        }
        case MsgType::Joined: {
            Joined m;
            r.str(m.room, lim.maxRoomNameBytes);
            r.varu(m.actor);
            r.varu(m.master);
            r.u8(m.maxPlayers);
            r.boolean(m.open);
            r.boolean(m.visible);
            r.u64(m.token);
            uint32_t n = 0;
            r.varu(n);
            // Both count checks run before the loop, so a false count is refused before any player
            // is built.
            if (r.ok() && n > 255) r.fail("too many players");
            // A player takes at least one byte, so a count of 200 with 10 bytes left cannot be
            // genuine.
            if (r.ok() && n > r.remaining()) r.fail("truncated players");
            // Testing r.ok() on each pass stops at the first broken player. That partial entry is
            // still pushed, but finish drops the whole message.
            for (uint32_t i = 0; r.ok() && i < n; ++i) {
                PlayerInfo p;
                player(p);
                m.players.push_back(std::move(p));
            }
            return finish<ServerMessage>(r, std::move(m), error);
        }
        case MsgType::PlayerEntered: {
            PlayerEntered m;
            player(m.player);
            r.boolean(m.rejoined);
            return finish<ServerMessage>(r, std::move(m), error);
        }
        case MsgType::PlayerLeft: {
            PlayerLeft m;
            r.varu(m.actor);
            r.boolean(m.inactive);
            return finish<ServerMessage>(r, m, error);
        }
        case MsgType::MasterChanged: {
            MasterChanged m;
            r.varu(m.actor);
            return finish<ServerMessage>(r, m, error);
        }
        case MsgType::SceneLoad: {
            SceneLoad m;
            r.str(m.name, lim.maxNameBytes);
            return finish<ServerMessage>(r, std::move(m), error);
        }
        case MsgType::Instantiated: {
            Instantiated m;
            r.varu(m.id);
            r.varu(m.owner);
            r.str(m.templateName, lim.maxNameBytes);
            r.vec3(m.position);
            r.quat(m.rotation);
            r.u8(m.group);
            r.values(m.data, lim.maxValues, lim);
            return finish<ServerMessage>(r, std::move(m), error);
        }
        case MsgType::Destroyed: {
            Destroyed m;
            r.varu(m.id);
            return finish<ServerMessage>(r, m, error);
        }
        case MsgType::RpcEvent: {
            RpcEvent m;
            r.varu(m.sender);
            r.varu(m.viewId);
            r.str(m.method, lim.maxNameBytes);
            r.values(m.args, lim.maxValues, lim);
            return finish<ServerMessage>(r, std::move(m), error);
        }
        case MsgType::Left:
            return finish<ServerMessage>(r, Left{}, error);
        case MsgType::Refused: {
            Refused m;
            uint8_t op = 0;
            r.u8(op);
            // Same pattern as the join error: check the range only after a good read, so
            // truncation keeps its own error.
            if (r.ok() && (op < 1 || op > 5)) r.fail("bad refused op");
            m.op = static_cast<RefusedOp>(op);
            r.varu(m.id);
            return finish<ServerMessage>(r, m, error);
        }
        case MsgType::PlayerRenamed: {
            PlayerRenamed m;
            r.varu(m.actor);
            r.str(m.nickname, lim.maxNicknameBytes);
            return finish<ServerMessage>(r, std::move(m), error);
        }
        default:
            break;
    }
    if (error) *error = "unknown message type";
    return std::nullopt;
}

// Starts a batch at the end of out and keeps a pointer to it, so the vector must outlive the
// matching finish. Sender 0 selects the client form, which has no sender field; any other value
// selects the server form and is written after the tag. Calling it again resets the state for a
// new batch.
void StreamBatchWriter::begin(std::vector<uint8_t>& out, uint32_t sender) {
    out_ = &out;
    Writer w(out);
    if (sender == 0) {
        w.u8(static_cast<uint8_t>(MsgType::StreamBatch));
    } else {
        w.u8(static_cast<uint8_t>(MsgType::StreamEvent));
        w.varu(sender);
    }
    // Kept as an index because the vector may reallocate as entries are added. It is taken after
    // the header, whose length varies: with an empty out and sender 0 it is 1. The two zero bytes
    // hold the place of a count not yet known.
    countPos_ = out.size();
    w.u8(0);
    w.u8(0);
    count_ = 0;
    // Starting from 0 makes the first delta equal to the first id itself.
    lastId_ = 0;
}

// Stores each id as the difference from the previous one, which keeps the varints short: ids 5, 9,
// 12 go out as 5, 4, 3. Ids must be nonzero and strictly rising, and size must be above zero. A
// repeated id gives delta 0 and a lower one wraps around to a huge delta; parseStreamBatch rejects
// the batch in both cases.
void StreamBatchWriter::add(uint32_t id, const uint8_t* data, uint32_t size) {
    Writer w(*out_);
    w.varu(id - lastId_);
    w.varu(size);
    w.bytes(data, size);
    lastId_ = id;
    ++count_;
}

// Overwrites the two reserved bytes with the count, low byte first: 300 becomes 44, 1. Two bytes
// carry at most 65535. Bytes ahead of the count must not have been inserted or removed since
// begin, as the position is absolute. The returned count lets the caller spot a batch with no
// entries.
uint32_t StreamBatchWriter::finish() {
    (*out_)[countPos_] = static_cast<uint8_t>(count_ & 0xFF);
    (*out_)[countPos_ + 1] = static_cast<uint8_t>(count_ >> 8);
    return count_;
}

// Walks the values without storing them and returns how many there are, or -1 if one is malformed
// or the limit is passed. Empty input gives 0.
int countStreamValues(const uint8_t* data, size_t size, const Limits& lim) {
    Reader r(data, size);
    int n = 0;
    while (!r.atEnd()) {
        if (!r.skipValue(lim)) return -1;
        // Counts first and compares after, so exactly maxStreamValues values pass and the next one
        // fails.
        if (static_cast<size_t>(++n) > lim.maxStreamValues) return -1;
    }
    return n;
}

bool parseStreamBatch(std::span<const uint8_t> packet, bool fromServer, const Limits& lim,
                      StreamBatch& out, const char** error) {
    // Single exit for failures: clearing entries here keeps a caller from seeing the part of a
    // batch that parsed before the error.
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
    r.u8(type);
    if (type != static_cast<uint8_t>(fromServer ? MsgType::StreamEvent : MsgType::StreamBatch))
        return bad("not a stream batch");
    out.sender = 0;
    if (fromServer) r.varu(out.sender);
    uint8_t lo = 0, hi = 0;
    r.u8(lo);
    r.u8(hi);
    // Low byte first, the reverse of StreamBatchWriter::finish: bytes 44, 1 give 44 + 256 = 300.
    uint32_t count = lo | (static_cast<uint32_t>(hi) << 8);
    // Covers the sender and both count bytes at once, so their reads need no checks of their own.
    if (!r.ok()) return bad(r.error());
    // This and the next size check come before reserve, so memory is set aside only for a count
    // the packet could really hold.
    if (count > kMaxStreamEntries) return bad("too many entries");
    // Each entry needs at least two bytes (id delta, length).
    if (count * 2 > r.remaining()) return bad("truncated batch");
    out.entries.clear();
    out.entries.reserve(count);
    uint32_t id = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t delta = 0, size = 0;
        if (!r.varu(delta) || !r.varu(size)) return bad(r.error());
        // A delta of 0 is let through for the first entry only, where it means id 0 and is caught
        // by the zero check below.
        if (i > 0 && delta == 0) return bad("duplicate or unsorted id");
        // Compared before adding, because the sum would wrap and break the rising order. With id
        // at 10, the largest delta accepted is 4294967285.
        if (delta > UINT32_MAX - id) return bad("id overflow");
        id += delta;
        if (id == 0) return bad("zero id");
        // Ensures the entry lies inside the packet before its bytes are examined.
        if (size == 0 || size > r.remaining()) return bad("bad entry size");
        const uint8_t* p = r.position();
        // Parsing is confined to this entry's size bytes, so a value that runs past its own entry
        // fails instead of reading into the next one.
        if (countStreamValues(p, size, lim) < 0) return bad("bad stream values");
        // countStreamValues used a Reader of its own, so this one still stands at the entry's
        // start and has to be moved past it.
        r.skip(size);
        out.entries.push_back(StreamEntry{id, p, size});
    }
    if (!r.atEnd()) return bad("trailing bytes");
    return true;
}

}  // namespace kelm::wire

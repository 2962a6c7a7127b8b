// NetSession: the client of the room server (kelm-server or the embedded
// server). One object per connection; no globals, so a process can hold
// several (tests, bots).
//
// Threading and delivery. Nothing happens behind the caller's back: the
// engine calls service() once per frame (between frames) and flush() at the
// end of the frame, both on its main thread. service() reads the network
// and delivers, in arrival order, the callbacks, networked creations and
// destructions, remote calls and stream reads. flush() sends: queued
// messages at the send rate, stream writes at the stream rate. Session
// state (room, players, master flag) changes only during delivery, so it is
// consistent with the callbacks the game has seen. Stream acknowledgements
// (stream_delta.h) are the exception: they touch no game state and are taken
// as they arrive, held delivery or not; they go out with each send, as an
// unreliable packet of their own, so a reliable message never waits for one.
//
// Holding delivery. setDeliveryHeld(true) (typically from the scene-load
// hook, until the new scene has loaded) stops delivery right after the
// current message; what arrives meanwhile waits in order and is delivered
// once the hold is released. Nothing is dropped. Receiving continues, so the
// connection stays alive while held.
//
// Engine hooks (SessionHooks): the engine's component wrapper binds them.
//  - instantiate(view, info): a networked creation, local or remote. Create
//    the scene object from info.templateName at info.position/rotation and
//    bind the view's handlers (NetView::setRpcHandler/setStreamHandler).
//  - destroy(view): the object goes away (networked destruction, its owner
//    left, this peer left the room or lost the connection). The view is
//    freed right after the hook returns.
//  - loadScene(name): the master loaded a scene for the room (scene sync on),
//    or this peer joined a room whose scene is set.
//
// Redirects. A server of a fleet may answer a join (random, by name) or a
// rejoin with a redirect to the server that holds the room. The session
// follows it on its own: it connects there while staying connected here,
// presents the ticket (or its rejoin token), and once the other server has
// taken it in, that server is the session's and this one is let go. The game
// sees only onJoinedRoom, a little later; if the other server refuses or
// does not answer within a few seconds, the game sees the join fail (a
// random join as onJoinRandomFailed, so it creates a room where it is).
// A redirect given up on is let go properly: the other server may have
// seated us while its answer was on the way, so the session asks it to take
// the place back (a leave for good, again if the seat comes later) and
// closes that connection once the server has answered the ticket, or after
// a few seconds. Its opponent sees a player leave at once, not a silent
// place held until the player's timeout. disconnect() and the destructor do
// the same in the middle of a redirect, waiting at most kShutdownLeaveMs for
// the answer before they hang up.
// The redirect's host is resolved on the calling thread: servers should
// publish an IPv4 address, not a name.
//
// Limits of this module: one server connection per session (two for the
// moment of a redirect, and a redirect given up on until its server answers); IPv4 only;
// interest groups are carried but not filtered; the embedded server lives
// only as long as the session that started it.
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/net/connect_settings.h"
#include "platform/net/net_types.h"
#include "platform/net/net_view.h"
#include "platform/net/state_stream.h"
#include "platform/net/stream_delta.h"
#include "wire/wire_protocol.h"

struct _ENetHost;
struct _ENetPeer;
struct _ENetEvent;

namespace kelm::server {
class Server;
}

namespace kelm::net {

enum class DisconnectReason {
    ConnectFailed,   // no answer in time, or the address does not resolve
    ConnectionLost,  // the server ended the connection (stopped, kicked) or it timed out
    Local,           // disconnect() was called
};

struct SessionHooks {
    // Game callbacks.
    std::function<void()> onConnectedToMaster;
    std::function<void(JoinError)> onJoinRandomFailed;
    std::function<void(JoinError)> onJoinFailed;  // createRoom or rejoinRoom
    std::function<void(DisconnectReason)> onDisconnected;
    std::function<void()> onJoinedRoom;
    std::function<void(const Player&)> onPlayerEntered;
    std::function<void(const Player&)> onPlayerLeft;
    std::function<void()> onLeftRoom;
    std::function<void(const Player&)> onMasterClientSwitched;
    // The server refused an operation of this peer (destruction of an object
    // it does not control, scene load by a non-master, ...).
    std::function<void(wire::RefusedOp, int id)> onRefused;

    // Engine bindings (see the header comment).
    std::function<void(NetView&, const SpawnInfo&)> instantiate;
    std::function<void(NetView&)> destroy;
    std::function<void(const std::string&)> loadScene;
};

struct SessionSettings {
    wire::Limits limits;
    // Lines for the engine's log (dropped messages, refusals). Empty: stderr.
    std::function<void(std::string_view)> log;
    // Stream updates go packed, as changes against what the readers
    // acknowledged (stream_delta.h). Off: typed values, every value every
    // time (the older form; for comparisons). Reading takes either form.
    bool packedStreams = true;
};

class NetSession {
public:
    // How long disconnect() or the destructor waits, at most, for the server a
    // redirect was taking us to to hand back a seat (see Redirects above).
    static constexpr int kShutdownLeaveMs = 1000;

    explicit NetSession(SessionSettings settings = {});
    ~NetSession();
    NetSession(const NetSession&) = delete;
    NetSession& operator=(const NetSession&) = delete;

    SessionHooks hooks;

    // ---- connection
    // Starts connecting; onConnectedToMaster follows in a later service(), or
    // onDisconnected(ConnectFailed). False if already connected/connecting or
    // the version is empty or too long.
    bool connect(const ConnectSettings& settings, std::string_view gameVersion);
    // As connect(), but when settings.embedFallback is set and nothing answers
    // within settings.probeTimeoutMs, starts an embedded server on
    // 127.0.0.1:settings.port in this process and connects to it. If that
    // port is taken (another window just started its server), it connects
    // there instead.
    bool connectOrEmbed(const ConnectSettings& settings, std::string_view gameVersion);
    void disconnect();
    bool isConnected() const { return state_ == State::Ready; }
    bool isConnecting() const { return state_ == State::Connecting || state_ == State::Probing; }
    bool runsEmbeddedServer() const { return embedded_ != nullptr; }
    const std::string& gameVersion() const { return version_; }

    // The nickname is sent with the connection and updated in the room.
    void setNickname(std::string_view nick);
    const std::string& nickname() const { return nickname_; }

    // ---- matchmaking
    bool joinRandomRoom();
    // Empty name: the server generates a unique one.
    bool createRoom(std::string_view name = {}, RoomOptions options = {});
    // Joins the room of that name; onJoinedRoom, or onJoinFailed with
    // NotFound (no such room for this game version), Closed or Full.
    bool joinRoom(std::string_view name);
    // Rejoins the room last left as inactive (or lost), while its TTL lasts.
    bool rejoinRoom();
    // Leaves the room; inactive keeps the place for a rejoin. onLeftRoom follows.
    bool leaveRoom(bool becomeInactive = false);
    bool inRoom() const { return inRoom_; }
    const std::string& roomName() const { return room_; }
    int maxPlayers() const { return maxPlayers_; }
    // Active players in the room (inactive ones are not counted).
    int playerCount() const;
    std::vector<Player> players() const;  // in actor order, inactive included
    std::optional<Player> localPlayer() const;
    // The next active player after the local one in actor order (the other
    // player of a two-player room); nullopt when alone.
    std::optional<Player> nextPlayer() const;
    bool isMasterClient() const { return inRoom_ && master_ == actor_; }
    // Master only (false otherwise): a closed room is never joined, at random
    // or by name, so nobody joins a running battle. Players already in it
    // stay; an inactive player may still rejoin its own place.
    bool setRoomOpen(bool open);
    bool isRoomOpen() const { return inRoom_ && roomOpen_; }
    int localActor() const { return actor_; }
    int masterActor() const { return master_; }

    // ---- scenes
    // With scene sync on, scene loads of the master reach the loadScene hook.
    void setSceneSync(bool on) { sceneSync_ = on; }
    bool sceneSync() const { return sceneSync_; }
    // Loads a scene: calls the loadScene hook at once and, when this peer is
    // the master of a room, makes it the room's scene for everyone (also for
    // later joiners). A non-master only loads it for itself.
    void loadScene(std::string_view name);
    const std::string& roomScene() const { return roomScene_; }

    // ---- networked objects
    // Creates an object for the room: the instantiate hook runs at once here
    // and on the other peers when the message arrives; later joiners get it
    // from the room's cache until it is destroyed. nullptr when not in a
    // room or the names/data break the limits.
    NetView* instantiate(std::string_view templateName, Vec3 position, Quat rotation,
                         uint8_t group = 0, std::vector<Value> data = {});
    // Destroys an object on every peer. Only its owner or the master may;
    // otherwise false and nothing happens (the server refuses it as well).
    bool destroy(int id);
    NetView* view(int id);
    // A view placed in a scene, with a fixed id in 1..999999, controlled by
    // the master. Returns the existing view when already registered.
    NetView* sceneView(int id);
    void removeSceneView(int id);

    // ---- rates (per second)
    void setSendRate(int perSecond);    // 1..60, default 20
    void setStreamRate(int perSecond);  // 1..30, default 10
    int sendRate() const { return sendRate_; }
    int streamRate() const { return streamRate_; }
    // SessionSettings::packedStreams, switched while running (the next write
    // starts afresh: full updates first).
    void setPackedStreams(bool on);
    bool packedStreams() const { return settings_.packedStreams; }

    // ---- frame steps
    void setDeliveryHeld(bool held) { held_ = held; }
    bool deliveryHeld() const { return held_; }
    void service();
    void flush();
    // Messages received but not yet delivered.
    size_t pendingDeliveries() const { return inbox_.size(); }

    struct Stats {
        uint64_t messagesSent = 0, bytesSent = 0;  // payload bytes (acknowledgement packets too)
        uint64_t packetsSent = 0;                  // reliable packets (bundles count once)
        uint64_t streamPacketsSent = 0, streamEntriesSent = 0, streamBytesSent = 0;
        uint64_t streamFullSent = 0;     // packed entries sent whole (the rest are changes)
        uint64_t streamAcksSent = 0;     // acknowledgements of others' streams
        uint64_t ackPacketsSent = 0;     // the unreliable packets that carried them
        uint64_t streamRejected = 0;     // packed updates received that could not be read
        uint64_t messagesReceived = 0, bytesReceived = 0;
        uint64_t dropped = 0;  // malformed or untrusted incoming messages
        uint64_t redirects = 0;  // redirects followed (or tried)
    };
    const Stats& stats() const { return stats_; }

private:
    friend class NetView;
    enum class State { Idle, Probing, Connecting, Handshake, Ready };
    using Clock = std::chrono::steady_clock;

    struct StreamPacket {
        std::vector<uint8_t> bytes;
        wire::StreamBatch batch;  // entries point into bytes
    };
    struct TransportDown {
        DisconnectReason reason;
    };
    using Incoming = std::variant<wire::ServerMessage, StreamPacket, TransportDown>;

    bool startConnect(const std::string& host, uint16_t port, int timeoutMs);
    void pollTransport();
    enum class JoinKind { Random, ByName, Rejoin, Create };
    void onReceive(const uint8_t* data, size_t size, uint8_t channel, _ENetPeer* from);
    void receiveMessage(std::span<const uint8_t> bytes, _ENetPeer* from);
    void startRedirect(const wire::Redirect& r);
    void onRedirectEvent(const _ENetEvent& ev);
    void onRedirectMessage(wire::ServerMessage& m);
    void dropRedirect();
    void abortRedirect(const std::string& why);
    void startLeaving(JoinKind kind);
    void finishLeaving();
    void onLeavingMessage(wire::ServerMessage& m);
    void letGo(_ENetPeer*& peer);
    void failJoin(JoinKind kind, JoinError e);
    void sendTo(_ENetPeer* peer, const wire::ClientMessage& m);
    int silentMs() const;
    void transportDown(DisconnectReason reason);
    bool tryEmbed();
    void deliver(Incoming& in);
    void deliverMessage(wire::ServerMessage& m);
    void deliverStream(StreamPacket& p);
    void clearRoom(bool notifyLeft);
    void removeView(int id);
    NetView& createView(const SpawnInfo& info);
    void queue(const wire::ClientMessage& m);
    void sendNow(const wire::ClientMessage& m);
    void writeStreams();
    void queueStreamAcks();
    void queueStreamAck(int sender, delta::Decoder& dec);
    void sendStreamAcks();
    void receiveAcks(std::span<const uint8_t> bytes);
    void forgetStreamsOf(int actor);
    void runRpc(NetView& v, std::string_view method, const std::vector<Value>& args, int sender,
                bool local);
    bool localRpc(NetView& v, std::string_view method, RpcTarget target, std::vector<Value>& args);
    void log(const std::string& line);
    Player makePlayer(const wire::PlayerInfo& p) const;

    SessionSettings settings_;
    _ENetHost* host_ = nullptr;
    _ENetPeer* peer_ = nullptr;
    _ENetPeer* redirectPeer_ = nullptr;  // the server a redirect sends us to
    // A redirect's server given up on, until it has answered the ticket.
    _ENetPeer* leavingPeer_ = nullptr;
    struct Redirecting {
        wire::Redirect to;
        JoinKind kind = JoinKind::Random;
        Clock::time_point deadline;
    };
    std::optional<Redirecting> redirect_;
    Clock::time_point leavingUntil_{};
    bool leavingKeepsPlace_ = false;
    JoinKind lastJoin_ = JoinKind::Random;
    State state_ = State::Idle;
    Clock::time_point deadline_;
    Clock::time_point heardAt_{};
    uint32_t incomingSeen_ = 0;  // ENet's bytes from the server this second, last seen
    ConnectSettings target_;
    std::unique_ptr<server::Server> embedded_;

    std::string version_, nickname_;
    bool inRoom_ = false, leaving_ = false;
    std::string room_;
    int actor_ = 0, master_ = 0, maxPlayers_ = 0;
    bool roomOpen_ = true;
    std::map<int, wire::PlayerInfo> players_;
    std::string roomScene_;
    bool sceneSync_ = false;

    struct LastRoom {
        std::string name;
        uint32_t actor = 0;
        uint64_t token = 0;
    };
    std::optional<LastRoom> lastRoom_;

    std::map<int, std::unique_ptr<NetView>> views_;  // ascending id: batch order
    // Views removed while a handler may still run on them; freed between frames.
    std::vector<std::unique_ptr<NetView>> graveyard_;
    uint32_t nextObjectSeq_ = 1;

    std::deque<Incoming> inbox_;
    bool held_ = false;
    bool delivering_ = false;

    std::vector<std::vector<uint8_t>> outbox_;
    int sendRate_ = 20, streamRate_ = 10;
    bool ratesDirty_ = false;
    Clock::time_point nextSend_{}, nextStream_{};

    Stats stats_;
    delta::Encoder encoder_{settings_.limits};
    std::map<int, delta::Decoder> decoders_;  // by the writer's actor
    std::vector<Value> values_;
    std::vector<int> readers_;
    std::vector<uint8_t> scratch_, entry_, headed_;
    Clock::time_point rejectLogAt_{}, ackLogAt_{};
    std::vector<wire::StreamAck> acks_, received_;  // to send at the next send; just received
    std::vector<int32_t> resets_;
    wire::BundleWriter bundle_;
    std::vector<std::span<const uint8_t>> bundled_;
};

}  // namespace kelm::net

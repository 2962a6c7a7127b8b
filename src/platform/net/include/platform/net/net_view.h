// NetView: the identity and ownership handle of one networked object.
//
// The session owns every NetView; the engine's component holds a pointer
// that stays valid until the session's destroy hook has been called for that
// view (networked destruction, leaving the room, disconnection) or, for a
// scene view, until removeSceneView(). Look views up by id with
// NetSession::view(id) when in doubt.
//
// Binding (done by the engine's component wrapper, normally inside the
// factory hook): setRpcHandler() receives remote calls by method name with
// their typed arguments; setStreamHandler() is called with a writing stream
// at the stream rate while this peer controls the object, and with a reading
// stream for each update that arrives.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/net/net_types.h"
#include "platform/net/state_stream.h"

namespace kelm::net {

class NetSession;

class NetView {
public:
    using RpcHandler = std::function<void(NetView&, const RpcCall&)>;
    using StreamHandler = std::function<void(NetView&, StateStream&)>;

    int id() const { return id_; }
    // Actor number of the owner; 0 for a scene view (controlled by the master).
    int ownerActor() const { return owner_; }
    // True when this peer controls the object: it created it, or it is a
    // scene view and this peer is the master client.
    bool isMine() const;
    bool isSceneView() const { return owner_ == 0; }
    const std::string& templateName() const { return templateName_; }
    uint8_t group() const { return group_; }
    NetSession& session() const { return *session_; }

    // Remote call by method name. Target All runs the handler of this copy at
    // once, inside this call, then sends to the others; MasterClient runs it
    // here at once when this peer is the master. Arguments: integers (int32),
    // floats, bool, strings, Vec3, Quat, IntArray. False when not in a room
    // or the call breaks the limits (name length, argument count, size).
    template <class... A>
    bool rpc(std::string_view method, RpcTarget target, A&&... args) {
        return rpcValues(method, target, std::vector<Value>{toValue(std::forward<A>(args))...});
    }
    bool rpcValues(std::string_view method, RpcTarget target, std::vector<Value> args);

    void setRpcHandler(RpcHandler h) { rpcHandler_ = std::move(h); }
    void setStreamHandler(StreamHandler h) { streamHandler_ = std::move(h); }
    bool hasStreamHandler() const { return bool(streamHandler_); }

private:
    friend class NetSession;
    NetView(NetSession& s, int id, int owner) : session_(&s), id_(id), owner_(owner) {}

    NetSession* session_;
    int id_;
    int owner_;
    std::string templateName_;
    uint8_t group_ = 0;
    RpcHandler rpcHandler_;
    StreamHandler streamHandler_;
};

}  // namespace kelm::net

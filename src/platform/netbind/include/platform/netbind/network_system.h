// NetworkSystem: the world's binding of the process's one NetSession.
//
// Frame phases (see World): network receive services the session (callbacks, networked
// creations and destructions, remote calls, stream reads are delivered then); network send
// flushes it at the end of the frame.
//
// Scene loads. A scene load the master makes for the room reaches this peer as a loadScene hook
// during delivery. Delivery is held from that moment until the new scene is live and its NetViews
// are registered, so a remote call or stream update for an object of the new scene waits instead
// of being dropped. Objects marked to survive scene loads keep their views.
//
// Networked creation builds the template's copy detached, binds its NetView (adding one if the
// template has none) and only then makes it live, so awake already sees the identity. Networked
// destruction, the owner leaving and this peer leaving the room destroy the object at the end of
// the frame (it stays readable during the callbacks of that frame).
//
// Callbacks of the service go to every active, enabled behaviour that derives from NetCallbacks,
// in object creation order.
//
// Refusals. Everything dropped on this peer's side (a remote call with wrong arguments or refused
// by its type's gate, a creation refused by the creation gate, an unknown template) is counted by
// name and reason and logged, at most one line per second (the count says how many were
// dropped since the last line).
//
// What it cannot do: one session per world; interest groups are passed on, not filtered.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/core/object.h"
#include "platform/core/world.h"
#include "platform/net/connect_settings.h"
#include "platform/net/net_session.h"
#include "platform/netbind/net_view_component.h"

namespace kelm {

// Mix into a behaviour to receive the service's callbacks.
class NetCallbacks {
public:
    virtual ~NetCallbacks() = default;
    virtual void onConnectedToMaster() {}
    virtual void onJoinRandomFailed() {}
    // The server refused a room: a creation (at its room limit, or too many rooms made from
    // this address within a minute), a join by name or a rejoin, or the join a redirect led to.
    // The connection is still up.
    virtual void onJoinFailed(net::JoinError) {}
    virtual void onDisconnected(net::DisconnectReason) {}
    virtual void onJoinedRoom() {}
    virtual void onPlayerEnteredRoom(const net::Player&) {}
    virtual void onPlayerLeftRoom(const net::Player&) {}
    virtual void onLeftRoom() {}
};

// What a refusal means, for log lines: "the server holds all the rooms it may", ...
std::string joinRefusalText(net::JoinError e);

class NetworkSystem : public WorldSystem {
public:
    NetworkSystem();
    ~NetworkSystem() override;

    static NetworkSystem& of(World& w) { return w.system<NetworkSystem>(); }
    static NetworkSystem* find(World& w) { return w.findSystem<NetworkSystem>(); }

    net::NetSession& session() { return *session_; }

    // Where connect() goes; the runner sets it from --server or the settings file.
    static net::ConnectSettings& connectSettings();
    // When set, asked at each connect() instead (the runner reads the settings file then, not
    // at start-up).
    static std::function<net::ConnectSettings()>& connectSettingsSource();
    // Connects with connectSettings(): a configured server, else the local machine, else an
    // embedded server.
    bool connect(std::string_view gameVersion);

    // Networked creation of a template by name; the object or nullptr (not in a room, unknown
    // template, over the limits).
    SceneObject* instantiate(std::string_view templateName, Vec3 position, Quat rotation, uint8_t group = 0);
    // Networked destruction of an object carrying a NetView; false when not allowed.
    bool destroy(SceneObject* o);
    // Loads a scene through the session (for the whole room when this peer is the master).
    void loadScene(std::string_view name);

    // The scene object bound to a view id, or nullptr.
    SceneObject* objectOf(int viewId) const;
    NetViewComponent* viewOf(int viewId) const;

    // Decides on a networked creation before anything is built. It may change the position and
    // rotation; a non-empty result refuses the creation with that reason (this peer then builds
    // nothing and, when master, destroys the object for the whole room).
    using CreationGate = std::function<std::string(World&, net::SpawnInfo&)>;
    static CreationGate& creationGate();
    // Instantiation data attached to this peer's networked creations of a template (the other
    // peers' creation gate sees it in SpawnInfo::data); empty when unset.
    using CreationData = std::function<std::vector<net::Value>(World&, std::string_view templateName)>;
    static CreationData& creationData();

    // Counts and logs a refusal.
    void refuse(std::string_view what, std::string_view reason);
    // name -> reason -> count.
    const std::map<std::string, std::map<std::string, int>>& refusals() const { return refusals_; }
    int refusedTotal() const;

    void onNetworkReceive(World& w) override;
    void onNetworkSend(World& w) override;
    void onSceneLoaded(World& w, const std::string& name) override;

private:
    friend class NetViewComponent;
    void bindHooks();
    void onInstantiate(net::NetView& v, const net::SpawnInfo& info);
    void onDestroyView(net::NetView& v);
    void onLoadScene(const std::string& name);
    void bindHandlers(net::NetView& v, NetViewComponent* c);
    void dispatchRpc(NetViewComponent* c, const net::RpcCall& call);
    void dispatchStream(NetViewComponent* c, net::StateStream& s);
    void registerSceneViews(World& w);
    void unbind(NetViewComponent* c);
    template <class F>
    void broadcast(F&& f);

    std::unique_ptr<net::NetSession> session_;
    World* world_ = nullptr;
    std::unordered_map<int, Ref<NetViewComponent>> bound_;
    bool holdingForScene_ = false;
    std::vector<int> pendingNetDestroy_;

    std::map<std::string, std::map<std::string, int>> refusals_;
    int refusedSinceLog_ = 0;
    std::string lastRefusal_;
    std::chrono::steady_clock::time_point lastLog_{};
};

}  // namespace kelm

// NetView: the networked identity of one scene object, as content places it.
//
// Two kinds:
//  - On an object of a scene file, the id is the same on every peer: `viewId` when the content
//    gives one (1..499999), otherwise 500000 + the object's rank among the scene's NetViews in
//    load order, which both peers share because they load the same file. Such a view is
//    controlled by the room's master.
//  - On a template created through NetworkSystem::instantiate, the id and owner come from the
//    session; the view is bound before the object's awake runs, so set-up code can ask
//    isMine() at once.
//
// The component never holds the session's view pointer: it keeps the id and looks the view up,
// so a view the session has already removed reads as absent instead of dangling.
//
// `observed` names the component type that gets the periodic stream (empty: the first
// component on the object whose type registered a stream handler).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/component.h"
#include "platform/net/net_view.h"
#include "platform/netbind/net_rpc.h"

namespace kelm {

class NetViewComponent : public Component {
public:
    static void describe(TypeBuilder<NetViewComponent>& t);  // its content fields and methods
    int viewId = 0;        // content: fixed id of a scene view, 0 = assigned by load order
    std::string observed;  // content: type name of the streamed component

    NetViewComponent() = default;
    NetViewComponent(const NetViewComponent& o) : Component(o), viewId(o.viewId), observed(o.observed) {}

    // 0 until bound to the session.
    int id() const { return id_; }
    bool bound() const { return id_ != 0 && view() != nullptr; }
    // This peer controls the object (it created it; or a scene view and this peer is master).
    bool isMine() const;
    int ownerActor() const;
    bool isSceneView() const { return sceneView_; }
    // The session's view, or nullptr once it is gone.
    net::NetView* view() const;

    // Remote call with engine-typed arguments (int, float, bool, strings, Vec3, Quat,
    // std::vector<int>). False when unbound, not in a room, or over the limits.
    template <class... A>
    bool rpc(std::string_view method, net::RpcTarget target, A&&... args) {
        return rpcValues(method, target, std::vector<net::Value>{toWire(std::forward<A>(args))...});
    }
    bool rpcValues(std::string_view method, net::RpcTarget target, std::vector<net::Value> args);

    void onDestroy() override;

private:
    friend class NetworkSystem;
    int id_ = 0;
    bool sceneView_ = false;
};

void registerNetTypes();

}  // namespace kelm

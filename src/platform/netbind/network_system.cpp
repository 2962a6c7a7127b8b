/*
 * Ties the session's views to scene objects and carries traffic both ways. The constructor
 * installs hooks on the session; servicing it in the receive phase runs them, and they build or
 * destroy objects, start scene loads or call behaviours back. A map from view id to component is
 * the shared state: creation and scene registration fill it, and the two destruction paths empty
 * it, one started by the session and one by the object. Remote calls and stream updates reach a
 * component through handlers set on its view at binding, and whatever is turned down on the way is
 * counted in one place.
 */
#include "platform/netbind/network_system.h"

#include <algorithm>

#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/core/type_registry.h"
#include "platform/scene/content_library.h"
#include "platform/scene/loader.h"
#include "platform/scene/scene_manager.h"

namespace kelm {

namespace {
// First id given to scene views without a fixed one; rank 0 gets 500000, and ranks whose id would
// pass 999999 are left unbound.
constexpr int kAutoSceneIdBase = 500000;
}

net::ConnectSettings& NetworkSystem::connectSettings() {
    static net::ConnectSettings s;
    return s;
}

std::function<net::ConnectSettings()>& NetworkSystem::connectSettingsSource() {
    static std::function<net::ConnectSettings()> f;
    return f;
}

NetworkSystem::CreationGate& NetworkSystem::creationGate() {
    static CreationGate g;
    return g;
}

NetworkSystem::CreationData& NetworkSystem::creationData() {
    static CreationData d;
    return d;
}

std::string joinRefusalText(net::JoinError e) {
    using E = net::JoinError;
    switch (e) {
        case E::NoOpenRoom: return "no open room";
        case E::NameTaken: return "a room of that name exists";
        // Also the server's cap on rooms made from one address within a minute.
        case E::RoomLimit: return "the server makes no more rooms now";
        case E::NotFound: return "no such room";
        case E::Full: return "the room is full";
        case E::RejoinRefused: return "the place in the room is gone";
        case E::AlreadyInRoom: return "already in a room";
        case E::BadRequest: return "bad request";
        case E::Closed: return "the room is closed";
        case E::TicketRefused: return "the room's server did not take the player in";
    }
    // Reached for a value outside the cases above, so an unfamiliar code still gives a readable
    // log line with its number.
    return "refusal " + std::to_string(static_cast<int>(e));
}

NetworkSystem::NetworkSystem() {
    // May be null when no world is current. The frame phases and the scene-loaded call set it
    // again from their argument, and the hooks that need a world return early until then.
    world_ = World::currentOrNull();
    net::SessionSettings ss;
    ss.log = [](std::string_view line) { log::warn(std::string("network: ") + std::string(line)); };
    session_ = std::make_unique<net::NetSession>(std::move(ss));
    bindHooks();
}

NetworkSystem::~NetworkSystem() {
    // The world is going away: the session must not call back into it while it shuts down.
    session_->hooks = {};
    session_.reset();
}

// Runs f on the matching behaviours in two passes: gather references first, then call. A callback
// may create or destroy objects, which would disturb a walk over the world's live lists.
template <class F>
void NetworkSystem::broadcast(F&& f) {
    if (!world_) return;
    std::vector<Ref<Component>> targets;
    for (SceneObject* o : world_->objects()) {
        if (!o || o->isPrototype() || o->isDestroyed() || !o->activeInHierarchy()) continue;
        for (auto& c : o->components())
            if (dynamic_cast<NetCallbacks*>(c.get())) targets.push_back(c.get());
    }
    for (auto& r : targets) {
        Component* c = r.get();
        // Checked again at call time, because an earlier callback in this same round may have
        // destroyed or disabled this component.
        if (!c || !c->isActiveAndEnabled()) continue;
        f(*dynamic_cast<NetCallbacks*>(c));
    }
}

void NetworkSystem::bindHooks() {
    auto& h = session_->hooks;
    h.onConnectedToMaster = [this] { broadcast([](NetCallbacks& b) { b.onConnectedToMaster(); }); };
    // The error is dropped here: behaviours learn that the random join failed, but not why.
    h.onJoinRandomFailed = [this](net::JoinError) { broadcast([](NetCallbacks& b) { b.onJoinRandomFailed(); }); };
    h.onJoinFailed = [this](net::JoinError e) {
        log::warn("network: joining or creating a room failed (" + joinRefusalText(e) + ")");
        broadcast([e](NetCallbacks& b) { b.onJoinFailed(e); });
    };
    h.onDisconnected = [this](net::DisconnectReason r) { broadcast([r](NetCallbacks& b) { b.onDisconnected(r); }); };
    h.onJoinedRoom = [this] { broadcast([](NetCallbacks& b) { b.onJoinedRoom(); }); };
    h.onPlayerEntered = [this](const net::Player& p) { broadcast([&p](NetCallbacks& b) { b.onPlayerEnteredRoom(p); }); };
    h.onPlayerLeft = [this](const net::Player& p) { broadcast([&p](NetCallbacks& b) { b.onPlayerLeftRoom(p); }); };
    h.onLeftRoom = [this] { broadcast([](NetCallbacks& b) { b.onLeftRoom(); }); };
    h.onRefused = [this](wire::RefusedOp op, int id) {
        refuse("server refused operation " + std::to_string(static_cast<int>(op)), "on object " + std::to_string(id));
    };
    h.instantiate = [this](net::NetView& v, const net::SpawnInfo& info) { onInstantiate(v, info); };
    h.destroy = [this](net::NetView& v) { onDestroyView(v); };
    h.loadScene = [this](const std::string& name) { onLoadScene(name); };
}

bool NetworkSystem::connect(std::string_view gameVersion) {
    // When a source is set, its answer replaces the stored settings at each connect, so values
    // written there by hand beforehand do not last.
    if (auto& src = connectSettingsSource()) connectSettings() = src();
    return session_->connectOrEmbed(connectSettings(), gameVersion);
}

// ------------------------------------------------------------------ creation and destruction

SceneObject* NetworkSystem::instantiate(std::string_view templateName, Vec3 position, Quat rotation,
                                        uint8_t group) {
    std::vector<net::Value> data;
    // The data callback needs a world to look at; without one the creation goes out with empty
    // data.
    if (world_)
        if (auto& d = creationData()) data = d(*world_, templateName);
    net::NetView* v = session_->instantiate(templateName, net::Vec3{position.x, position.y, position.z},
                                            net::Quat{rotation.x, rotation.y, rotation.z, rotation.w}, group,
                                            std::move(data));
    if (!v) return nullptr;
    // The hook ran inside instantiate(); it may have refused or failed to build.
    return objectOf(v->id());
}

// Only asks the session; the object itself goes when the session calls back into onDestroyView. An
// object without a NetView, or with one still unbound (id 0), is turned down before the session is
// asked.
bool NetworkSystem::destroy(SceneObject* o) {
    if (!o) return false;
    auto* c = o->getComponent<NetViewComponent>();
    if (!c || !c->id()) return false;
    return session_->destroy(c->id());
}

// Builds the local object for a view the session has just created, for this peer's own creations
// as well as those of others. Each early return leaves the view without an entry in bound_, so
// objectOf() gives nullptr for it and instantiate() returns that to its caller.
void NetworkSystem::onInstantiate(net::NetView& v, const net::SpawnInfo& original) {
    if (!world_) return;
    World& w = *world_;
    // A copy, because the gate may rewrite position and rotation while the session's own record is
    // const. The code below must read info, not original, or the gate's changes are lost.
    net::SpawnInfo info = original;
    const std::string what = "create " + info.templateName;
    if (auto& gate = creationGate()) {
        std::string reason = gate(w, info);
        if (!reason.empty()) {
            refuse(what, reason);
            // The master may destroy any object; the room then forgets it on every peer.
            if (session_->isMasterClient() && !v.isMine()) pendingNetDestroy_.push_back(v.id());
            return;
        }
    }
    SceneObject* proto = nullptr;
    try {
        // Throws ContentError when the template cannot be had; caught here so that a name sent by
        // another peer cannot unwind through the session's delivery.
        proto = w.system<TemplateCache>().get(info.templateName, ContentLibrary::current());
    } catch (const ContentError& e) {
        refuse(what, "no such template");
        log::warn(std::string("network: ") + e.what());
        return;
    }
    SceneObject* obj = w.cloneDetached(proto);
    if (!obj) return;
    obj->setLocalPosition(Vec3{info.position.x, info.position.y, info.position.z});
    Quat q{info.rotation.x, info.rotation.y, info.rotation.z, info.rotation.w};
    // Normalised at this point because the rotation comes from a peer or from the gate, and
    // neither has been checked for unit length.
    obj->setLocalRotation(q.normalized());
    auto* c = obj->getComponent<NetViewComponent>();
    if (!c) c = obj->addComponent<NetViewComponent>();
    // The id, the map entry and the handlers must all be in place before adopt() below, since that
    // is what makes the object live. From then on its own code may look itself up by id or send
    // calls.
    c->id_ = v.id();
    c->sceneView_ = false;
    bound_[v.id()] = c;
    bindHandlers(v, c);
    w.adopt(obj);
}

// The session is removing the view, so the object follows. An id without an entry is normal, for
// instance after a creation the gate refused.
void NetworkSystem::onDestroyView(net::NetView& v) {
    auto it = bound_.find(v.id());
    if (it == bound_.end()) return;
    NetViewComponent* c = it->second.get();
    bound_.erase(it);
    if (!c) return;
    // Cleared before the object is destroyed, so the component's onDestroy sees 0 and returns
    // instead of unbinding a view the session is already taking down.
    c->id_ = 0;
    if (world_ && c->owner()) world_->destroy(c->owner());
}

// The opposite direction to onDestroyView: the object is going away first, and the session has to
// be told or silenced.
void NetworkSystem::unbind(NetViewComponent* c) {
    if (!c || !c->id_) return;
    auto it = bound_.find(c->id_);
    // Compares the component as well as the id, so an entry that now belongs to another component
    // under the same id stays.
    if (it != bound_.end() && it->second.get() == c) bound_.erase(it);
    // A scene view is taken out of the session. A view from a networked creation stays there,
    // because the object still exists for the room, and just loses its handlers.
    if (c->sceneView_) session_->removeSceneView(c->id_);
    else if (net::NetView* v = session_->view(c->id_)) {
        // The object went away on this peer only; calls for it are dropped from now on.
        v->setRpcHandler(nullptr);
        v->setStreamHandler(nullptr);
    }
    c->id_ = 0;
}

SceneObject* NetworkSystem::objectOf(int viewId) const {
    NetViewComponent* c = viewOf(viewId);
    return c ? c->owner() : nullptr;
}

NetViewComponent* NetworkSystem::viewOf(int viewId) const {
    auto it = bound_.find(viewId);
    if (it == bound_.end()) return nullptr;
    NetViewComponent* c = it->second.get();
    // Destroyed objects remain in memory until the end of the frame, so a live reference is not
    // enough; callers must not be handed an object on its way out.
    if (!c || !c->owner() || c->owner()->isDestroyed()) return nullptr;
    return c;
}

// ------------------------------------------------------------------ remote calls and streams

void NetworkSystem::bindHandlers(net::NetView& v, NetViewComponent* c) {
    // The handlers live in the session's view and can outlast the component, so they capture a
    // reference that reads as null once it is gone, not the raw pointer.
    Ref<NetViewComponent> ref(c);
    v.setRpcHandler([this, ref](net::NetView&, const net::RpcCall& call) {
        NetViewComponent* comp = ref.get();
        if (!comp) {
            refuse(std::string(call.method), "object is gone");
            return;
        }
        dispatchRpc(comp, call);
    });
    v.setStreamHandler([this, ref](net::NetView&, net::StateStream& s) {
        if (NetViewComponent* comp = ref.get()) dispatchStream(comp, s);
    });
}

// Offers the call to each component on the object whose type registered the method, so one call
// can run on several. Each type's gate decides for its own component, and a refusal by one does
// not stop the rest.
void NetworkSystem::dispatchRpc(NetViewComponent* c, const net::RpcCall& call) {
    NetMessageInfo mi;
    mi.method = call.method;
    mi.senderActor = call.senderActor;
    mi.local = call.local;
    // Actor 0 is excluded first; otherwise a call with sender 0 would count as the master's
    // whenever masterActor() is 0 as well.
    mi.fromMaster = call.senderActor != 0 && call.senderActor == session_->masterActor();
    std::string name(call.method);
    bool found = false;
    // Collect first: a call may add or remove components.
    std::vector<Ref<Component>> comps;
    for (auto& comp : c->owner()->components()) comps.push_back(comp.get());
    for (auto& r : comps) {
        Component* comp = r.get();
        // Null when a call made earlier in this loop removed the component.
        if (!comp) continue;
        const NetTypeOps* ops = NetRegistry::instance().find(typeid(*comp));
        if (!ops) continue;
        auto it = ops->rpcs.find(call.method);
        if (it == ops->rpcs.end()) continue;
        // Set before the gate and the arguments are looked at, so a call refused there is counted
        // under that reason and not also as "no such method".
        found = true;
        if (ops->gate) {
            std::string reason = ops->gate(comp, call.method, mi);
            if (!reason.empty()) {
                refuse(name, reason);
                continue;
            }
        }
        if (!it->second.call(comp, call.args, mi)) refuse(name, "bad arguments");
    }
    if (!found) refuse(name, "no such method");
}

// Serves both directions: the same handler writes this peer's state or reads a received update,
// depending on the stream's mode.
void NetworkSystem::dispatchStream(NetViewComponent* c, net::StateStream& s) {
    SceneObject* o = c->owner();
    if (!o) return;
    NetMessageInfo mi;
    mi.senderActor = s.senderActor();
    // While writing, the data comes from this peer, so the question is whether this peer is the
    // master; while reading, it is whether the sender is.
    mi.fromMaster = s.isWriting() ? session_->isMasterClient() : s.senderActor() == session_->masterActor();
    for (auto& comp : o->components()) {
        if (!c->observed.empty() && comp->typeName() != c->observed) continue;
        const NetTypeOps* ops = NetRegistry::instance().find(typeid(*comp));
        // Moves on rather than giving up. With an empty observed and three components of which the
        // second and third have stream handlers, the second gets the stream and the return below
        // keeps the third from touching it.
        if (!ops || !ops->stream) continue;
        ops->stream(comp.get(), s, mi);
        if (s.isReading() && s.failed()) refuse("stream of " + comp->typeName(), "malformed update");
        return;
    }
}

// ------------------------------------------------------------------ scenes

void NetworkSystem::onLoadScene(const std::string& name) {
    if (!world_) return;
    SceneManager::loadScene(name);
    // Holds only if the request really left a change pending; otherwise delivery would stop for a
    // scene that is not coming.
    if (world_->sceneChangePending()) {
        // Nothing more is delivered until the new scene's views exist.
        session_->setDeliveryHeld(true);
        holdingForScene_ = true;
    }
}

// In a room the request goes through the session, whose loadScene hook then starts the actual load
// in onLoadScene. Outside a room there is nobody to agree with, so the scene manager is asked
// directly.
void NetworkSystem::loadScene(std::string_view name) {
    if (session_->inRoom()) session_->loadScene(name);
    else SceneManager::loadScene(name);
}

// Gives the unbound NetViews of the loaded scene their ids. Peers must reach the same numbers
// independently, so the order and the rank counting here are part of the protocol: three views
// with viewId 0, 12 and 0 get 500000, 12 and 500001.
void NetworkSystem::registerSceneViews(World& w) {
    std::vector<NetViewComponent*> views;
    w.findObjectsOfExactType(views, true);
    // The search result need not be in load order; the serial restores it before ranks are handed
    // out.
    std::sort(views.begin(), views.end(),
              [](NetViewComponent* a, NetViewComponent* b) { return a->owner()->serial() < b->owner()->serial(); });
    int rank = 0;
    for (NetViewComponent* c : views) {
        // Skipped before the rank advances. Objects carried over from an earlier scene may differ
        // between peers, and counting them would shift the ids of those after them.
        if (c->id_ != 0 || c->owner()->survivesSceneLoad()) continue;
        // The rank advances only for views without a fixed id, and stays advanced even if the view
        // is then skipped below, so one failure does not renumber the rest.
        int id = c->viewId > 0 ? c->viewId : kAutoSceneIdBase + rank++;
        if (c->viewId <= 0 && id > 999999) continue;
        net::NetView* v = session_->sceneView(id);
        if (!v) continue;
        // The first claimant in load order keeps the id, and the later one stays unbound with id
        // 0. An entry whose component is already gone does not count as a claim and is
        // overwritten.
        if (auto it = bound_.find(id); it != bound_.end() && it->second.get() && it->second.get() != c) {
            log::warn("network: two scene objects claim view id " + std::to_string(id) + "; '" +
                      c->owner()->path() + "' is not networked");
            continue;
        }
        c->id_ = id;
        c->sceneView_ = true;
        bound_[id] = c;
        bindHandlers(*v, c);
    }
}

void NetworkSystem::onSceneLoaded(World& w, const std::string&) {
    world_ = &w;
    // Registration comes before the hold is released, so calls waiting for the new scene find
    // their handlers.
    registerSceneViews(w);
    if (holdingForScene_) {
        holdingForScene_ = false;
        session_->setDeliveryHeld(false);
    }
}

// ------------------------------------------------------------------ frame phases

void NetworkSystem::onNetworkReceive(World& w) {
    world_ = &w;
    // A scene load that failed to build leaves no change pending: stop holding.
    if (holdingForScene_ && !w.sceneChangePending()) {
        holdingForScene_ = false;
        session_->setDeliveryHeld(false);
    }
    // The hooks for incoming traffic run inside this call, including creations and the gate that
    // fills pendingNetDestroy_.
    session_->service();
    // Creations refused by the gate on the master are destroyed here, after delivery, so the
    // session is not asked to remove a view while it is still announcing it.
    for (int id : pendingNetDestroy_) session_->destroy(id);
    pendingNetDestroy_.clear();
}

void NetworkSystem::onNetworkSend(World& w) {
    world_ = &w;
    session_->flush();
}

// ------------------------------------------------------------------ refusals

void NetworkSystem::refuse(std::string_view what, std::string_view reason) {
    refusals_[std::string(what)][std::string(reason)]++;
    ++refusedSinceLog_;
    lastRefusal_ = std::string(what) + " (" + std::string(reason) + ")";
    auto now = std::chrono::steady_clock::now();
    // A zero lastLog_ means nothing was logged yet, so the first refusal is written at once. With
    // refusals at 0, 0.3, 0.6 and 1.2 seconds, the first and last are logged; the last line names
    // its own reason and says 3 were refused since the previous one.
    if (lastLog_ == std::chrono::steady_clock::time_point{} || now - lastLog_ >= std::chrono::seconds(1)) {
        log::warn("network: refused " + log::printable(lastRefusal_) +
                  (refusedSinceLog_ > 1 ? "; " + std::to_string(refusedSinceLog_) + " refused since the last line" : ""));
        lastLog_ = now;
        refusedSinceLog_ = 0;
    }
}

int NetworkSystem::refusedTotal() const {
    int n = 0;
    for (auto& [w, m] : refusals_)
        for (auto& [r, k] : m) n += k;
    return n;
}

// ------------------------------------------------------------------ the component

net::NetView* NetViewComponent::view() const {
    if (!id_) return nullptr;
    World* w = World::currentOrNull();
    NetworkSystem* ns = w ? NetworkSystem::find(*w) : nullptr;
    return ns ? ns->session().view(id_) : nullptr;
}

bool NetViewComponent::isMine() const {
    net::NetView* v = view();
    return v && v->isMine();
}

int NetViewComponent::ownerActor() const {
    net::NetView* v = view();
    // 0 stands for no view, the same value an unbound component has as its id.
    return v ? v->ownerActor() : 0;
}

bool NetViewComponent::rpcValues(std::string_view method, net::RpcTarget target, std::vector<net::Value> args) {
    net::NetView* v = view();
    return v && v->rpcValues(method, target, std::move(args));
}

// Handles an object destroyed locally, by game code or a scene change. An id of 0 means it was
// never bound or the session started the destruction, and there is nothing left to undo.
void NetViewComponent::onDestroy() {
    if (!id_) return;
    World* w = World::currentOrNull();
    if (NetworkSystem* ns = w ? NetworkSystem::find(*w) : nullptr) ns->unbind(this);
    // Still needed when there is no world or network system to unbind from, so the id does not
    // outlive the binding.
    id_ = 0;
}

void NetViewComponent::describe(TypeBuilder<NetViewComponent>& t) {
    // These strings are the keys content files use; renaming one breaks existing scenes and
    // templates.
    t.field("viewId", &NetViewComponent::viewId).field("observed", &NetViewComponent::observed);
}

void registerNetTypes() {
    // Makes repeated calls harmless: the type is registered on the first one.
    if (!runOnce("network types")) return;
    // Content refers to the component as "NetView", not by its class name.
    registerComponent<NetViewComponent>("NetView");
}

}  // namespace kelm

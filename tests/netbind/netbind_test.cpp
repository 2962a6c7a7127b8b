// The world's network binding against a bare session on a real server: networked creation by
// template name, remote calls converted to engine types, destruction without dangling views,
// and delivery held across a scene load.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/netbind/network_system.h"
#include "platform/scene/content_library.h"
#include "platform/scene/scene_manager.h"
#include "server_process.h"
#include "test_peer.h"

namespace kelm {
namespace {

using test::TestPeer;

// A behaviour with remote calls of every engine type, and a stream.
class Probe : public Behaviour, public NetCallbacks {
public:
    bool mineAtAwake = false;
    int awakeId = 0;
    std::vector<std::string> calls;
    Vec3 lastPoint;
    std::vector<int> lastIds;
    int lastSender = 0;
    int streamed = 0;
    float lastStreamValue = 0;
    static inline std::vector<std::string> events;

    void awake() override {
        auto* v = gameObject().getComponent<NetViewComponent>();
        mineAtAwake = v && v->isMine();
        awakeId = v ? v->id() : 0;
    }
    void Order(Vec3 p, std::vector<int> ids, const NetMessageInfo& mi) {
        calls.push_back("Order");
        lastPoint = p;
        lastIds = ids;
        lastSender = mi.senderActor;
    }
    void Ping() { calls.push_back("Ping"); }
    std::string Gate(std::string_view method, const NetMessageInfo& mi) {
        if (method == "Ping" && !mi.fromMaster && !mi.local) return "master only";
        return {};
    }
    void Serialize(net::StateStream& s, const NetMessageInfo&) {
        if (s.isWriting()) {
            s.sendNext(2.5f);
        } else {
            float f;
            if (s.receiveNext(f)) {
                ++streamed;
                lastStreamValue = f;
            }
        }
    }
    void onPlayerEnteredRoom(const net::Player& p) override { events.push_back("entered:" + p.nickname); }
};

class NetbindTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        registerNetTypes();
        registerComponent<Probe>("Probe");
        registerNetBehaviour<Probe>()
            .rpc("Order", &Probe::Order)
            .rpc("Ping", &Probe::Ping)
            .gate(&Probe::Gate)
            .stream(&Probe::Serialize);
    }
    void SetUp() override {
        root = std::filesystem::temp_directory_path() / ("kelm_netbind_" + std::to_string(getpid()));
        std::filesystem::create_directories(root / "templates");
        std::filesystem::create_directories(root / "scenes");
        write("templates/Probe thing.json",
              R"({"name": "Probe thing", "position": [4, 0, 0], "components": [{"type": "NetView"}, {"type": "Probe"}]})");
        write("scenes/A.json", R"({"objects": [{"name": "Listener", "components": [{"type": "Probe"}]}]})");
        write("scenes/B.json",
              R"({"objects": [{"name": "Board", "components": [{"type": "NetView", "viewId": 7}, {"type": "Probe"}]}]})");
        lib.addRoot(root);
        ContentLibrary::setCurrent(&lib);
        Probe::events.clear();
        ASSERT_NE(server.port(), 0);
        net::ConnectSettings cs = test::local(server.port());
        NetworkSystem::connectSettings() = cs;
        SceneManager::loadSceneNow(world, "A");
    }
    void TearDown() override {
        ContentLibrary::setCurrent(nullptr);
        std::filesystem::remove_all(root);
    }
    void write(const std::string& rel, const std::string& text) { std::ofstream(root / rel) << text; }

    // Frames of the world interleaved with the bare peer's service, until done.
    bool run(const std::function<bool()>& done, double seconds = 5) {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (std::chrono::steady_clock::now() < deadline) {
            world.step(1.0f / 60);
            peer.session.service();
            peer.session.flush();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    test::ServerProcess server;
    std::filesystem::path root;
    ContentLibrary lib;
    World world;
    TestPeer peer{"Bare"};
};

// Master = the world's session; the bare peer joins its room.
class MatchedTest : public NetbindTest {
protected:
    void SetUp() override {
        NetbindTest::SetUp();
        auto& ns = NetworkSystem::of(world);
        auto& s = ns.session();
        s.setNickname("World");
        s.setSceneSync(true);
        ASSERT_TRUE(ns.connect("1"));
        ASSERT_TRUE(run([&] { return s.isConnected(); }));
        ASSERT_TRUE(s.createRoom());
        ASSERT_TRUE(run([&] { return s.inRoom(); }));
        peer.session.hooks.onConnectedToMaster = [this] { peer.session.joinRandomRoom(); };
        ASSERT_TRUE(peer.session.connect(test::local(server.port()), "1"));
        ASSERT_TRUE(run([&] { return peer.session.inRoom() && s.playerCount() == 2; }));
    }
};

TEST_F(MatchedTest, CallbacksReachTheBehavioursOfTheScene) {
    ASSERT_EQ(Probe::events.size(), 1u);
    EXPECT_EQ(Probe::events[0], "entered:Bare");
}

TEST_F(MatchedTest, CreationIsBoundBeforeAwakeAndReachesThePeer) {
    auto& ns = NetworkSystem::of(world);
    SceneObject* o = ns.instantiate("Probe thing", {3, 1, 2}, Quat::euler(0, 180, 0));
    ASSERT_NE(o, nullptr);
    auto* p = o->getComponent<Probe>();
    EXPECT_TRUE(p->mineAtAwake);
    EXPECT_NE(p->awakeId, 0);
    EXPECT_NEAR(o->position().x, 3, 1e-5);
    ASSERT_TRUE(run([&] { return !peer.spawned.empty(); }));
    EXPECT_EQ(peer.spawned[0].templateName, "Probe thing");
    EXPECT_EQ(peer.spawned[0].id, p->awakeId);
}

TEST_F(MatchedTest, RemoteCallsArriveInEngineTypesWithTheSender) {
    auto& ns = NetworkSystem::of(world);
    SceneObject* o = ns.instantiate("Probe thing", {}, Quat::identity());
    auto* p = o->getComponent<Probe>();
    ASSERT_TRUE(run([&] { return !peer.spawned.empty(); }));
    net::NetView* remote = peer.session.view(p->awakeId);
    ASSERT_NE(remote, nullptr);
    // A good call, a call with a float where an int array belongs, one with a missing argument,
    // an unknown method, and a gated one from a non-master.
    remote->rpc("Order", net::RpcTarget::All, net::Vec3{1, 2, 3}, net::IntArray{5, 6});
    remote->rpc("Order", net::RpcTarget::All, net::Vec3{1, 2, 3}, 1.5f);
    remote->rpc("Order", net::RpcTarget::All, net::Vec3{1, 2, 3});
    remote->rpc("Nope", net::RpcTarget::All);
    remote->rpc("Ping", net::RpcTarget::All);
    ASSERT_TRUE(run([&] { return ns.refusedTotal() >= 4; }));
    ASSERT_EQ(p->calls, std::vector<std::string>{"Order"});
    EXPECT_EQ(p->lastPoint.z, 3);
    EXPECT_EQ(p->lastIds, (std::vector<int>{5, 6}));
    EXPECT_EQ(p->lastSender, peer.session.localActor());
    EXPECT_EQ(ns.refusals().at("Order").at("bad arguments"), 2);
    EXPECT_EQ(ns.refusals().at("Nope").at("no such method"), 1);
    EXPECT_EQ(ns.refusals().at("Ping").at("master only"), 1);
    // The master's own call to all peers runs at once, through the gate.
    o->getComponent<NetViewComponent>()->rpc("Ping", net::RpcTarget::All);
    EXPECT_EQ(p->calls.back(), "Ping");
}

TEST_F(MatchedTest, TheObservedComponentGetsTheStream) {
    auto& ns = NetworkSystem::of(world);
    peer.session.hooks.instantiate = [this](net::NetView& v, const net::SpawnInfo& info) {
        peer.spawned.push_back(info);
        v.setStreamHandler([this](net::NetView&, net::StateStream& s) {
            if (s.isReading()) {
                float f;
                if (s.receiveNext(f)) peer.events.push_back("stream:" + std::to_string(f));
            }
        });
    };
    ASSERT_NE(ns.instantiate("Probe thing", {}, Quat::identity()), nullptr);
    ASSERT_TRUE(run([&] { return peer.has("stream:2.500000"); }));
}

TEST_F(MatchedTest, NetworkedDestructionIsDeferredAndLeavesNoDanglingView) {
    auto& ns = NetworkSystem::of(world);
    // The bare peer creates an object; the world's copy is destroyed when the peer leaves.
    peer.session.instantiate("Probe thing", {1, 0, 0}, {});
    int id = 0;
    ASSERT_TRUE(run([&] {
        auto probes = world.findObjectsOfType<Probe>();
        for (auto* p : probes)
            if (p->awakeId) id = p->awakeId;
        return id != 0;
    }));
    SceneObject* o = ns.objectOf(id);
    ASSERT_NE(o, nullptr);
    EXPECT_FALSE(o->getComponent<NetViewComponent>()->isMine());
    Ref<SceneObject> ref(o);
    peer.session.leaveRoom();
    ASSERT_TRUE(run([&] { return !ref; }));
    EXPECT_EQ(ns.objectOf(id), nullptr);
    EXPECT_EQ(ns.session().view(id), nullptr);
}

TEST_F(MatchedTest, CallsSentRightAfterASceneLoadWaitForTheNewScenesViews) {
    // The world is master: it loads B for the room; the peer calls B's scene view as soon as it
    // hears of the load.
    auto& ns = NetworkSystem::of(world);
    peer.session.setSceneSync(true);
    ns.loadScene("B");
    ASSERT_TRUE(run([&] { return !peer.scenes.empty(); }));
    ASSERT_EQ(peer.scenes.back(), "B");
    // The peer (no scene objects of its own in this test) calls view 7 of the room's scene.
    net::NetView* v7 = peer.session.sceneView(7);
    ASSERT_NE(v7, nullptr);
    v7->rpc("Order", net::RpcTarget::All, net::Vec3{0, 0, 9}, net::IntArray{});
    ASSERT_TRUE(run([&] {
        SceneObject* b = world.find("Board");
        return b && !b->getComponent<Probe>()->calls.empty();
    }));
    EXPECT_EQ(world.find("Board")->getComponent<Probe>()->lastPoint.z, 9);
}

TEST_F(MatchedTest, DeliveryWaitsWhileTheMastersSceneLoads) {
    // The world joins as a client of the bare peer's room scene: the peer loads B for the room
    // and calls view 7 in the same flush; the world must not drop the call.
    auto& ns = NetworkSystem::of(world);
    ns.session().leaveRoom();
    ASSERT_TRUE(run([&] { return !ns.session().inRoom(); }));
    // The peer is now alone in the room and its master.
    ASSERT_TRUE(run([&] { return peer.session.isMasterClient(); }));
    ns.session().hooks.onJoinRandomFailed = nullptr;
    ASSERT_TRUE(ns.session().joinRandomRoom());
    ASSERT_TRUE(run([&] { return ns.session().inRoom() && peer.session.playerCount() == 2; }));
    // The hooks of the binding stayed; only the game callbacks were looked at.
    peer.session.loadScene("B");
    peer.session.sceneView(7)->rpc("Order", net::RpcTarget::Others, net::Vec3{0, 0, 4}, net::IntArray{1});
    peer.session.flush();
    ASSERT_TRUE(run([&] {
        SceneObject* b = world.find("Board");
        return b && !b->getComponent<Probe>()->calls.empty();
    }));
    EXPECT_EQ(world.find("Board")->getComponent<Probe>()->lastIds, std::vector<int>{1});
    EXPECT_EQ(ns.refusedTotal(), 0);
}

}  // namespace
}  // namespace kelm

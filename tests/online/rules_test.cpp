// The remote-call rules, the result panel's duration text and the flag colours, without a
// network: the rules are a pure table, the flags need only a world.
#include <gtest/gtest.h>

#include <set>

#include "online/battle/castle_multiplayer.h"
#include "online/battle/remote_calls.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/render/camera.h"
#include "platform/render/mesh_renderer.h"

namespace kelm {
namespace {

using online::CallContext;
using online::checkRemoteCall;

NetMessageInfo from(int actor, bool master, bool local = false) {
    NetMessageInfo mi;
    mi.senderActor = actor;
    mi.fromMaster = master;
    mi.local = local;
    return mi;
}

TEST(RemoteCallRules, EachCallOnlyFromThePeerAllowedToSendIt) {
    // Actor 1 is the master, actor 2 the client; the object is the client's castle (owner 2).
    const CallContext onMaster{true, 1, 2, true};
    const CallContext onClient{false, 2, 1, true};
    const CallContext onMasterBeforeStart{true, 1, 2, false};
    const CallContext onMasterOwnCastle{true, 1, 1, true};
    struct Row {
        const char* method;
        NetMessageInfo mi;
        CallContext ctx;
        const char* reason;  // "" = accepted
    } rows[] = {
        {"StartGame", from(1, true), onClient, ""},
        {"StartGame", from(1, true, true), onMaster, ""},
        {"StartGame", from(2, false), onMaster, "not from the master"},
        {"StartGame", from(2, false, true), onClient, "not from the master"},  // a client's own call to all
        {"Disconnect", from(2, false), onMaster, "not from the master"},
        {"DestroyCastlePart", from(1, true), onClient, ""},
        {"StartSkeletonSpawner", from(2, false), onMaster, "not from the master"},
        {"EndBattleClient", from(1, true), onClient, ""},
        {"EndBattleClient", from(2, false), onMaster, "not from the master"},
        {"EndBattleClient", from(1, true, true), onMaster, "meant for the client"},
        {"ClientKillNotification", from(2, false), onClient, "not from the master"},
        {"SetLocalState", from(1, true), onClient, ""},
        {"ClientSpawn", from(2, false), onMaster, ""},
        {"ClientSpawn", from(2, false), onClient, "client request on a client"},
        {"ClientSpawn", from(2, false), onMasterBeforeStart, "battle not running"},
        {"ClientSpawn", from(2, false), onMasterOwnCastle, "not the owner of the castle"},
        {"ClientSpawn", from(3, false), onMaster, "not the owner of the castle"},
        {"MoveSelectedRPC", from(1, true, true), onMaster, "client request from the master"},
        {"BombRPC", from(2, false), onMaster, ""},
        {"Teleport", from(1, true), onClient, "not a remote call of the match"},
    };
    for (const Row& r : rows)
        EXPECT_EQ(checkRemoteCall(r.method, r.mi, r.ctx), r.reason) << r.method << " from " << r.mi.senderActor;
}

TEST(RemoteCallRules, TheTableHoldsTheTenCallsOnce) {
    std::set<std::string_view> names;
    for (auto& r : online::remoteCallTable()) names.insert(r.name);
    EXPECT_EQ(names.size(), 10u);
}

TEST(ResultPanel, DurationShowsMinutesAndSeconds) {
    struct {
        float s;
        const char* text;
    } rows[] = {{75.4f, "01:15"}, {9.5f, "00:09"}, {3600, "60:00"}, {59.9f, "00:59"}, {600, "10:00"}, {0, "00:00"}};
    for (auto& r : rows) EXPECT_EQ(CastleMultiplayer::formatDuration(r.s), r.text) << r.s;
}

TEST(FlagColours, OnlyFlagsOnTheCastlesSideAndNeverOnTheMiddleLine) {
    World world;
    auto flag = [&](const char* name, float x) {
        SceneObject* f = world.createObject(name);
        f->setTag("Flag");
        f->setPosition({x, 0, 0});
        auto* r = f->addComponent<MeshRenderer>();
        r->setMaterialColor(Color::white());
        return r;
    };
    MeshRenderer* near = flag("near", 20);
    MeshRenderer* far = flag("far", -20);
    MeshRenderer* middle = flag("middle", 0);
    // No session and no NetView: not owned locally, not the master, so this castle is the
    // master's copy as a client sees it, red.
    SceneObject* castle = world.createObject("castle");
    castle->setPosition({40, 0, 0});
    auto* c = castle->addComponent<CastleMultiplayer>();
    c->SetFlagColors();
    EXPECT_EQ(near->materialColor(), Color::red());
    EXPECT_EQ(far->materialColor(), Color::white());
    EXPECT_EQ(middle->materialColor(), Color::white());
    // A castle standing on the middle line colours nothing.
    castle->setPosition({0, 0, 0});
    near->setMaterialColor(Color::white());
    c->SetFlagColors();
    EXPECT_EQ(near->materialColor(), Color::white());
    EXPECT_EQ(middle->materialColor(), Color::white());
}

}  // namespace
}  // namespace kelm

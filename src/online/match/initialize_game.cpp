/*
 * Carries an online battle from the moment its scene opens until the menu loads again. A peer with
 * a connection starts startSequence, in which the master waits for two castles and then sends
 * StartGame to all peers, while a client waits for that call to arrive. StartGame sets up the
 * castles, then starts the name banner and a record of the castles for the report. The end of the
 * battle is read from the local castle and latched, and the room callbacks consult that latch:
 * before the end they lead back to the menu, after it they leave the scene standing.
 */
#include "online/match/initialize_game.h"

#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "online/battle/remote_calls.h"
#include "online/match/online_hooks.h"
#include "online/match/online_report.h"
#include "platform/anim/animator.h"
#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/render/mesh_renderer.h"
#include "platform/scene/scene_manager.h"

namespace kelm {

namespace {
net::NetSession& session(World& w) { return NetworkSystem::of(w).session(); }

// A castle already marked destroyed can still be found, so it is left out; otherwise it would
// count towards the two that the master waits for.
int castleCount(World& w) {
    int n = 0;
    for (CastleMultiplayer* c : w.findObjectsOfType<CastleMultiplayer>())
        if (!c->gameObject().isDestroyed()) ++n;
    return n;
}
}  // namespace

void InitializeGame::start() {
    // No banner over the battle, as in the single-player battle. The menus hide it on the way
    // here, but a game started straight into the online menu shows it from its first frame.
    OnlineHooks::run(OnlineHooks::bannerHide);
    net::NetSession& s = session(world());
    // 1.
    if (!s.isConnected()) {
        SceneManager::loadScene(menuScene);
        return;
    }
    OnlineReport::current()["role"] = s.isMasterClient() ? "master" : "client";
    log::info(std::string("online: battle (") + (s.isMasterClient() ? "master" : "client") + ")");
    OnlineReport::current()["battleSceneAt"] = world().time().time;
    // 2.
    s.setStreamRate(kStreamRate);
    s.setSendRate(kSendRate);
    // 3.
    startRoutine("startSequence", startSequence());
}

// Both roles measure their timeout from sceneStart, taken before startDelay, so the delay uses up
// part of it: with a delay of 2 and a timeout of 10, at most about 8 remain for waiting.
Routine InitializeGame::startSequence() {
    const double sceneStart = world().time().time;
    co_await Wait(startDelay);
    net::NetSession& s = session(world());
    if (s.isMasterClient()) {
        // The other player's castle may still be on its way: start only with both.
        while (castleCount(world()) < 2) {
            if (world().time().time - sceneStart >= secondCastleTimeout) {
                leaveForMenu("start timeout");
                co_return;
            }
            co_await NextFrame{};
        }
        // The call goes to the master too, so both peers enter the battle through the same
        // StartGame.
        if (auto* v = gameObject().getComponent<NetViewComponent>()) v->rpc("StartGame", net::RpcTarget::All);
    } else {
        // StartGame may already have arrived during startDelay; the loop then ends without waiting
        // a frame.
        while (!started_) {
            if (world().time().time - sceneStart >= clientStartTimeout) {
                leaveForMenu("start timeout");
                co_return;
            }
            co_await NextFrame{};
        }
    }
}

// Adds this peer's role and actor number to the message data, because checkRemoteCall has no
// access to the session. Its answer is returned unchanged.
std::string InitializeGame::AcceptRpc(std::string_view method, const NetMessageInfo& mi) {
    online::CallContext ctx;
    net::NetSession& s = session(world());
    ctx.thisPeerIsMaster = s.isMasterClient();
    ctx.localActor = s.localActor();
    return online::checkRemoteCall(method, mi, ctx);
}

void InitializeGame::StartGame() {
    // A repeated call must do nothing, or the castles would be initialised again and a second
    // banner started.
    if (started_) return;
    started_ = true;
    log::info("online: StartGame");
    nlohmann::json& rec = OnlineReport::current();
    // Time from scene entry to start: entered at 12.0 and started at 15.5 gives 3.5. Without an
    // entry time the value is left out.
    if (rec.contains("battleSceneAt")) rec["startGameAfter"] = world().time().time - rec["battleSceneAt"].get<double>();
    rec["startGameAt"] = world().time().time;
    OnlineReport::matchStarted();
    // 1.
    for (CastleMultiplayer* c : world().findObjectsOfType<CastleMultiplayer>()) c->Initialize();
    // 2.
    startRoutine("bannerSequence", bannerSequence());
    startRoutine("snapshot", snapshot());
}

// The local labels set the length of the loop. With three local and two enemy labels, the third
// enemy entry in the report is an empty string; enemy labels beyond the local count are not
// written.
Routine InitializeGame::bannerSequence() {
    net::NetSession& s = session(world());
    auto local = s.localPlayer();
    auto other = s.nextPlayer();
    // An opponent who has already left shows as an empty name.
    const std::string me = local ? local->nickname : s.nickname();
    const std::string them = other ? other->nickname : std::string();
    nlohmann::json banner = {{"local", nlohmann::json::array()}, {"enemy", nlohmann::json::array()}};
    for (size_t i = 0; i < localPlayerName.size(); ++i) {
        if (Text* t = localPlayerName[i].get()) t->text = me;
        if (i < enemyPlayerName.size())
            if (Text* t = enemyPlayerName[i].get()) t->text = them;
        banner["local"].push_back(me);
        banner["enemy"].push_back(i < enemyPlayerName.size() ? them : std::string());
    }
    nlohmann::json& rec = OnlineReport::current();
    rec["nickname"] = me;
    rec["opponent"] = them;
    rec["banner"] = banner;
    if (SceneObject* ui = startUI.get()) {
        ui->setActive(true);
        if (auto* a = ui->getComponent<Animator>()) a->setTrigger("start");
    }
    co_await Wait(bannerTime);
    // The object is looked up again because it may have gone during the wait.
    if (SceneObject* ui = startUI.get()) ui->setActive(false);
}

// What the summary shows of the castles, once Initialize has coloured the flags.
Routine InitializeGame::snapshot() {
    co_await NextFrame{};
    nlohmann::json castles = nlohmann::json::array();
    for (CastleMultiplayer* c : world().findObjectsOfType<CastleMultiplayer>()) {
        SceneObject& o = c->gameObject();
        nlohmann::json tags = nlohmann::json::array();
        for (SceneObject* ch : o.children()) tags.push_back(ch->tag());
        nlohmann::json flags = nlohmann::json::array();
        float cx = o.position().x;
        for (SceneObject* f : world().findWithTag("Flag")) {
            float fx = f->position().x;
            // A flag belongs to the castle on the same side of x = 0: a castle at -20 takes a flag
            // at -18 and skips one at 18. A position of exactly 0 has no side and matches nothing.
            if (cx == 0 || fx == 0 || (fx > 0) != (cx > 0)) continue;
            MeshRenderer* r = f->getComponent<MeshRenderer>();
            if (!r) r = f->getComponentInChildren<MeshRenderer>();
            if (!r) continue;
            Color col = r->materialColor();
            flags.push_back({col.r, col.g, col.b, col.a});
        }
        Vec3 p = o.position();
        castles.push_back({{"owner", c->isMastersCastle() ? "master" : "client"},
                           {"mine", c->ownedLocally()},
                           {"position", {p.x, p.y, p.z}},
                           {"rotationY", o.eulerAngles().y},
                           {"partTags", tags},
                           {"flagColors", flags}});
    }
    OnlineReport::current()["castles"] = castles;
}

void InitializeGame::update() {
    // A banner whose advert loads late shows itself when it arrives: hidden again at once.
    OnlineHooks::run(OnlineHooks::bannerHide);
    // Asking in every update catches the result while the local castle is still there; the latch
    // then keeps the answer for callbacks that come after it has gone.
    if (BattleEnded()) endedLatch_ = true;
}

// More than a query: the first call that sees the end also reports the result and copies the title
// text into the record. The latch keeps that from happening twice.
bool InitializeGame::BattleEnded() {
    if (endedLatch_) return true;
    SceneObject* own = CastleMultiplayer::LocalCastle.get();
    auto* c = own ? own->getComponent<CastleMultiplayer>() : nullptr;
    if (c && c->battleEnded) {
        if (!endedLatch_) {
            OnlineReport::resultShown();
            if (GameUI* ui = c->gameUI.get())
                if (SceneObject* title = ui->battleResultTitle.get())
                    if (auto* t = title->getComponentInChildren<Text>(true)) OnlineReport::current()["result"] = t->text;
        }
        endedLatch_ = true;
    }
    return endedLatch_;
}

// The room is left even when the battle has ended; only the report entry depends on the result.
// What happens next is decided in onLeftRoom.
void InitializeGame::onPlayerLeftRoom(const net::Player& p) {
    log::info("OnPlayerLeftRoom() " + p.nickname);
    if (!BattleEnded()) OnlineReport::left("opponent left");
    session(world()).leaveRoom(true);
}

void InitializeGame::onLeftRoom() {
    // After a result the scene stays, so the player can still read the panel; the menu then comes
    // from a separate LoadMenu call.
    if (BattleEnded()) {
        OnlineReport::left("ended");
        return;
    }
    // The room also goes when the connection does.
    OnlineReport::left(session(world()).isConnected() ? "left" : "connection lost");
    LoadMenu();
}

void InitializeGame::onDisconnected(net::DisconnectReason) {
    if (BattleEnded()) {
        OnlineReport::left("ended");
        return;
    }
    OnlineReport::left("connection lost");
    LoadMenu();
}

// Only asks to leave. The menu is loaded by onLeftRoom once the room is gone, and not there if the
// battle has already ended.
void InitializeGame::LeaveMatch() {
    OnlineReport::left("leave button");
    session(world()).leaveRoom(true);
}

void InitializeGame::leaveForMenu(const char* reason) {
    OnlineReport::left(reason);
    net::NetSession& s = session(world());
    // Inside a room the menu has to wait for onLeftRoom; outside one there is no room to leave, so
    // it is loaded directly.
    if (s.inRoom()) s.leaveRoom(false);
    else LoadMenu();
}

void InitializeGame::LoadMenu() {
    // Losing the room and losing the connection can both lead here, as can a direct call. The flag
    // keeps the advert and the scene load to one run.
    if (menuLoaded_) return;
    menuLoaded_ = true;
    OnlineHooks::run(OnlineHooks::showVideoAd);
    SceneManager::loadScene(menuScene);
}

void InitializeGame::describe(TypeBuilder<InitializeGame>& t) {
    t.field("menuScene", &InitializeGame::menuScene)
        .field("startUI", &InitializeGame::startUI)
        .field("localPlayerName", &InitializeGame::localPlayerName)
        .field("enemyPlayerName", &InitializeGame::enemyPlayerName)
        .field("startDelay", &InitializeGame::startDelay)
        .field("secondCastleTimeout", &InitializeGame::secondCastleTimeout)
        .field("clientStartTimeout", &InitializeGame::clientStartTimeout)
        .field("bannerTime", &InitializeGame::bannerTime)
        .method("LoadMenu", &InitializeGame::LoadMenu)
        .method("LeaveMatch", &InitializeGame::LeaveMatch);
}

}  // namespace kelm

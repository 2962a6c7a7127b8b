#include "online/match/lobby.h"

#include <random>

#include "online/battle/castle_multiplayer.h"
#include "online/match/online_report.h"
#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/scene/scene_manager.h"

namespace kelm {

namespace {
net::NetSession& session(World& w) { return NetworkSystem::of(w).session(); }

// The wait must differ between two peers started the same way, so it does not come from the
// run's seed.
float entropyWait(float lo, float hi) {
    static std::mt19937 gen{std::random_device{}()};
    if (!(hi > lo)) return lo;
    return std::uniform_real_distribution<float>(lo, hi)(gen);
}
}  // namespace

void Lobby::start() {
    net::NetSession& s = session(world());
    if (!s.isConnected()) {
        SceneManager::loadScene(menuScene);
        return;
    }
    master = s.isMasterClient();
    log::info(std::string("online: lobby (") + (master ? "master" : "client") + ")");
    createCastle();
    if (s.playerCount() == 1) startRoutine("aloneWait", aloneWait());
}

void Lobby::createCastle() {
    if (!castleTemplate || CastleMultiplayer::LocalCastle) return;
    Vec3 p = castleTemplate.get()->localPosition();
    Vec3 at = master ? p : Vec3{-p.x, p.y, p.z};
    Quat rot = Quat::euler(0, master ? 180.0f : 0.0f, 0);
    NetworkSystem::of(world()).instantiate(castleTemplate.name, at, rot, 0);
}

Routine Lobby::aloneWait() {
    co_await Wait(entropyWait(rejoinMinWait, rejoinMaxWait));
    net::NetSession& s = session(world());
    if (!s.inRoom() || s.playerCount() != 1) co_return;
    // Leave for good (no place kept), then try the other rooms.
    rejoining_ = true;
    retry_.reset();
    s.leaveRoom(false);
}

void Lobby::onPlayerEnteredRoom(const net::Player& p) {
    log::info("Second player entered (" + p.nickname + ")");
    stopRoutine("aloneWait");
    // This peer's leave for another room crossed the newcomer's arrival: the room is as good as
    // gone. No battle; the newcomer sees this peer leave for good and looks further too.
    if (rejoining_) return;
    // The second player may enter in the frame the lobby goes live, before its start has read
    // the master flag: ask the session.
    if (session(world()).isMasterClient()) startRoutine("startBattle", startBattle());
}

Routine Lobby::startBattle() {
    if (startDelay > 0) co_await Wait(startDelay);
    net::NetSession& s = session(world());
    if (!s.isMasterClient() || s.playerCount() < 2) co_return;
    // Nobody joins a running battle.
    s.setRoomOpen(false);
    NetworkSystem::of(world()).loadScene(gameScene);
}

void Lobby::onPlayerLeftRoom(const net::Player& p) {
    stopRoutine("startBattle");
    if (rejoining_) return;  // on the way out already
    if (!p.inactive) {
        // Left for good: the opponent was alone a moment ago and went to look for another room
        // while this peer came in. Look on too, as a player alone in the lobby does, rather than
        // give the search up.
        log::info("online: " + p.nickname + " left for another room; looking for one too");
        rejoining_ = true;
        retry_.reset();
        session(world()).leaveRoom(false);
        return;
    }
    // The opponent went away before the battle (the leave button, a lost connection). A client
    // does not take over the master's room, and a master does not wait on in a room its opponent
    // may come back to: both go back to the menu, from where the battle button finds a fresh room.
    OnlineReport::left("opponent left");
    session(world()).leaveRoom(true);
}

void Lobby::onLeftRoom() {
    if (rejoining_) {
        session(world()).joinRandomRoom();
        return;
    }
    if (!session(world()).isConnected()) OnlineReport::left("connection lost");
    SceneManager::loadScene(menuScene);
}

void Lobby::onJoinRandomFailed() {
    if (!rejoining_) return;
    net::RoomOptions o;
    o.maxPlayers = 2;
    session(world()).createRoom({}, o);
}

void Lobby::onJoinFailed(net::JoinError e) {
    if (!rejoining_) return;
    if (retry_.refused(*this, e, joinRetries, joinRetryWait, [this] { return rejoining_; })) return;
    rejoining_ = false;
    OnlineReport::left("no room");
    SceneManager::loadScene(menuScene);
}

void Lobby::onJoinedRoom() {
    if (!rejoining_) return;
    rejoining_ = false;
    retry_.reset();
    OnlineReport::beginMatch();
    // Alone again in a fresh room: make it the room's scene (a fresh lobby with a fresh castle).
    // With two, the scene sync brings this peer to the master's scene.
    if (session(world()).playerCount() == 1) NetworkSystem::of(world()).loadScene(world().activeSceneName());
}

void Lobby::onDisconnected(net::DisconnectReason) {
    OnlineReport::left("connection lost");
    SceneManager::loadScene(menuScene);
}

void Lobby::LeaveRoom() {
    OnlineReport::left("leave button");
    rejoining_ = false;
    retry_.cancel(*this);
    session(world()).leaveRoom(true);
}

void Lobby::describe(TypeBuilder<Lobby>& t) {
    t.field("menuScene", &Lobby::menuScene)
        .field("gameScene", &Lobby::gameScene)
        .field("castleTemplate", &Lobby::castleTemplate)
        .field("master", &Lobby::master)
        .field("rejoinMinWait", &Lobby::rejoinMinWait)
        .field("rejoinMaxWait", &Lobby::rejoinMaxWait)
        .field("startDelay", &Lobby::startDelay)
        .field("joinRetries", &Lobby::joinRetries)
        .field("joinRetryWait", &Lobby::joinRetryWait)
        .method("LeaveRoom", &Lobby::LeaveRoom);
}

}  // namespace kelm

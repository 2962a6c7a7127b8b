/*
 * Takes the player from the online menu into a room. A stored or newly entered name becomes the
 * nickname; Battle then connects if needed and asks for a random room, and when none can be joined
 * a room for two is created. isConnecting marks a search in progress: the connection and refusal
 * callbacks act only while it is set, and showMainPanel clears it to end the search.
 */
#include "online/match/main_menu.h"

#include "online/match/online_hooks.h"
#include "online/match/online_report.h"
#include "platform/core/scene_object.h"
#include "platform/prefs/prefs_store.h"
#include "platform/scene/scene_manager.h"

namespace kelm {

namespace {
net::NetSession& session(World& w) { return NetworkSystem::of(w).session(); }
}  // namespace

void MainMenu::awake() {
    // Must be on before a room is joined: the second player loads no scene in onJoinedRoom and
    // depends on the sync to follow the master.
    session(world()).setSceneSync(true);
}

void MainMenu::start() {
    OnlineReport::menuReached();
    std::string name = PrefsStore::current().getString("Username");
    showSearching(false);
    // Without a stored name the name screen opens and no nickname is set until SubmitName.
    if (name.empty()) {
        if (SceneObject* s = nameScreen.get()) s->setActive(true);
        return;
    }
    if (Text* t = nameLabel.get()) t->text = name;
    if (SceneObject* s = nameScreen.get()) s->setActive(false);
    session(world()).setNickname(name);
}

void MainMenu::SubmitName() {
    InputField* in = nameInput.get();
    if (!in || in->text().empty()) return;
    std::string name = in->text();
    session(world()).setNickname(name);
    PrefsStore::current().setString("Username", name);
    if (Text* t = nameLabel.get()) t->text = name;
    if (SceneObject* s = nameScreen.get()) s->setActive(false);
}

void MainMenu::Battle() {
    isConnecting = true;
    // Drops a try still waiting from an earlier search and gives this one its full number of
    // retries.
    retry_.cancel(*this);
    OnlineReport::searchStarted();
    if (SceneObject* m = mainUI.get()) m->setActive(false);
    showSearching(true);
    NetworkSystem& ns = NetworkSystem::of(world());
    // If a connection is already being made, nothing is started here; onConnectedToMaster sees
    // isConnecting and goes on. A connect that fails at once is treated like a lost connection,
    // which brings the main panel back.
    if (ns.session().isConnected()) {
        ns.session().joinRandomRoom();
    } else if (!ns.session().isConnecting()) {
        if (!ns.connect(gameVersion)) onDisconnected(net::DisconnectReason::ConnectFailed);
    }
}

void MainMenu::BacktoOnoff() {
    OnlineHooks::run(OnlineHooks::showInterstitial);
    OnlineHooks::run(OnlineHooks::bannerShow);
    SceneManager::loadScene("menu");
}

void MainMenu::onConnectedToMaster() {
    // A connection made without a press of the battle button must not start a search.
    if (isConnecting) session(world()).joinRandomRoom();
}

void MainMenu::onJoinRandomFailed() {
    net::RoomOptions o;
    // One place for this player and one for the opponent.
    o.maxPlayers = 2;
    session(world()).createRoom({}, o);
}

void MainMenu::onDisconnected(net::DisconnectReason) {
    showMainPanel();
}

void MainMenu::showMainPanel() {
    // Cleared together with the waiting retry, so that neither a late refusal nor a late
    // connection resumes the search.
    isConnecting = false;
    retry_.cancel(*this);
    showSearching(false);
    if (SceneObject* m = mainUI.get()) m->setActive(true);
}

void MainMenu::onJoinFailed(net::JoinError e) {
    if (!isConnecting) return;
    // The lambda reads isConnecting when the wait is over, not now, so a search ended in between
    // sends no further join.
    if (retry_.refused(*this, e, joinRetries, joinRetryWait, [this] { return isConnecting; })) return;
    // Given up: as after a lost connection, the player may press the battle button anew.
    showMainPanel();
}

void MainMenu::onJoinedRoom() {
    retry_.reset();
    OnlineReport::beginMatch();
    // Alone: this peer made the room (or is alone in it) and leads the way to the lobby. With
    // two, the scene sync brings this peer to the master's scene.
    if (session(world()).playerCount() == 1) NetworkSystem::of(world()).loadScene(inbetweenScene);
}

void MainMenu::showSearching(bool on) {
    if (SceneObject* s = searchingPanel.get()) s->setActive(on);
}

void MainMenu::describe(TypeBuilder<MainMenu>& t) {
    t.field("nameLabel", &MainMenu::nameLabel)
        .field("nameScreen", &MainMenu::nameScreen)
        .field("nameInput", &MainMenu::nameInput)
        .field("mainUI", &MainMenu::mainUI)
        .field("inbetweenScene", &MainMenu::inbetweenScene)
        .field("isConnecting", &MainMenu::isConnecting)
        .field("gameVersion", &MainMenu::gameVersion)
        .field("searchingPanel", &MainMenu::searchingPanel)
        .field("joinRetries", &MainMenu::joinRetries)
        .field("joinRetryWait", &MainMenu::joinRetryWait)
        .method("SubmitName", &MainMenu::SubmitName)
        .method("Battle", &MainMenu::Battle)
        .method("BacktoOnoff", &MainMenu::BacktoOnoff);
}

}  // namespace kelm

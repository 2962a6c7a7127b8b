// InitializeGame: the start and the way out of an online battle scene.
//
// Start: the rates are set; 0.7 s after the scene starts the master sends "StartGame" to all
// peers, but only once both castles exist on it; if the second castle is not there 10 s after
// the scene started, the master leaves and both peers go back to the menu. A client that hears
// no "StartGame" for 12 s leaves as well. "StartGame" runs Initialize on every castle controller
// and plays the banner with both names for 3 s (an opponent already gone shows an empty name).
// The advert banner stays hidden over the whole battle, however the game reached it.
//
// Way out: the other player leaving makes this peer leave too; having left, the peer goes to the
// menu unless the battle has ended, when it stays on the result panel. BattleEnded() is latched
// once the result is shown, so it keeps its answer after the own castle has gone with the room.
#pragma once

#include "platform/core/type_registry.h"

#include <string>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/netbind/network_system.h"
#include "platform/ui/text.h"

namespace kelm {

class InitializeGame : public Behaviour, public NetCallbacks {
public:
    static void describe(TypeBuilder<InitializeGame>& t);
    std::string menuScene;
    Ref<SceneObject> startUI;
    std::vector<Ref<Text>> localPlayerName;
    std::vector<Ref<Text>> enemyPlayerName;
    // Content.
    float startDelay = 0.7f;
    float secondCastleTimeout = 10;
    float clientStartTimeout = 12;
    float bannerTime = 3;

    static constexpr int kSendRate = 30;
    static constexpr int kStreamRate = 3;

    void start() override;
    void update() override;

    void StartGame();
    void LoadMenu();
    bool BattleEnded();
    // The battle HUD's leave button: leaves a running match.
    void LeaveMatch();
    std::string AcceptRpc(std::string_view method, const NetMessageInfo& mi);

    void onPlayerLeftRoom(const net::Player& p) override;
    void onLeftRoom() override;
    void onDisconnected(net::DisconnectReason) override;

    bool started() const { return started_; }

private:
    Routine startSequence();
    Routine bannerSequence();
    Routine snapshot();
    void leaveForMenu(const char* reason);
    bool started_ = false;
    bool endedLatch_ = false;
    bool leaving_ = false;
    bool menuLoaded_ = false;
};

}  // namespace kelm

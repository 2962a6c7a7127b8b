// MainMenu: the online menu ("Start Menu"). The player gives a name once, then the battle button
// connects if needed, joins any open room or creates a two-player room, and the first player in
// a room moves on to the lobby. A lost connection shows the main panel again, and so does a
// matchmaking the server keeps refusing rooms to (after a few more tries: a limit passes, a room
// may open).
#pragma once

#include "platform/core/type_registry.h"

#include <string>

#include "online/match/join_retry.h"
#include "platform/core/component.h"
#include "platform/core/object.h"
#include "platform/netbind/network_system.h"
#include "platform/ui/input_field.h"
#include "platform/ui/text.h"

namespace kelm {

class MainMenu : public Behaviour, public NetCallbacks {
public:
    static void describe(TypeBuilder<MainMenu>& t);
    Ref<Text> nameLabel;
    Ref<SceneObject> nameScreen;
    Ref<InputField> nameInput;
    Ref<SceneObject> mainUI;
    std::string inbetweenScene;
    bool isConnecting = false;
    std::string gameVersion = "1";
    // Content: shown while matchmaking runs (the main panel is hidden then).
    Ref<SceneObject> searchingPanel;
    // Content: a refused room (the server's room limit, its cap on rooms made from this address
    // within a minute, a room that closed on the way) is looked for again this many times,
    // joinRetryWait seconds apart, before the player is back at the main panel (see JoinRetry).
    int joinRetries = 3;
    float joinRetryWait = 1.5f;

    void awake() override;
    void start() override;

    void SubmitName();
    void Battle();
    void BacktoOnoff();

    void onConnectedToMaster() override;
    void onJoinRandomFailed() override;
    void onDisconnected(net::DisconnectReason) override;
    void onJoinedRoom() override;
    void onJoinFailed(net::JoinError e) override;

private:
    void showSearching(bool on);
    void showMainPanel();
    JoinRetry retry_;
};

}  // namespace kelm

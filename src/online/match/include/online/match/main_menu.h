// MainMenu: the online menu ("Start Menu"). The player gives a name once, then the battle button
// connects if needed, joins any open room or creates a two-player room, and the first player in
// a room moves on to the lobby. A lost connection shows the main panel again.
#pragma once

#include "platform/core/type_registry.h"

#include <string>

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

    void awake() override;
    void start() override;

    void SubmitName();
    void Battle();
    void BacktoOnoff();

    void onConnectedToMaster() override;
    void onJoinRandomFailed() override;
    void onDisconnected(net::DisconnectReason) override;
    void onJoinedRoom() override;

private:
    void showSearching(bool on);
};

}  // namespace kelm

// CastleMultiplayer: the battle controller of one castle of an online match.
//
// Each castle is a networked object made by its owner in the lobby; both castles exist on both
// peers, so each peer holds its own castle's controller (owned locally) and a copy of the other
// player's. This file has the controller's set-up when the object is created, Initialize (when
// the master's "StartGame" arrives), the flag colours, the battle end on both peers, and the
// acceptance of the remote calls that arrive on a castle (see remote_calls.h).
//
// Set-up (awake, on both peers for both castles): the box selection is found and disabled; the
// own castle becomes LocalCastle, the other's camera rig is switched off so that only the own
// camera runs; every direct child without a camera gets the castle tag of its side; the castle
// survives scene loads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/netbind/network_system.h"

namespace kelm {

class GameUI;
class BoxSelectUnits;

// One part of a castle: the intact object (a direct child of the castle), its broken version and
// its strength.
struct CastlePart {
    Ref<SceneObject> castlePart;
    Template fractured;
    float strength = 0;
    bool destroyed = false;
};

class CastleMultiplayer : public Behaviour, public NetCallbacks {
public:
    // Content.
    std::vector<CastlePart> castleParts;
    std::string clientCastle;
    std::string masterClientCastle;
    std::string clientUnit;
    std::string masterClientUnit;
    Color clientColor{0, 0, 1, 1};
    Color masterClientColor{1, 0, 0, 1};
    Color loseColor{0.6f, 0.1f, 0.1f, 0.9f};
    Color victoryColor{0.1f, 0.5f, 0.2f, 0.9f};

    // The castle this peer owns; absent before the lobby and after leaving the room.
    static inline Ref<SceneObject> LocalCastle;

    // State.
    bool master = false;
    Ref<GameUI> gameUI;
    Ref<BoxSelectUnits> boxSelection;
    float masterCastleStrengthStart = 0;
    float clientCastleStrengthStart = 0;
    float masterCastleStrength = 0;
    float clientCastleStrength = 0;
    float battleDuration = 0;
    int masterKills = 0;
    int clientKills = 0;
    bool battleEnded = false;

    void awake() override;
    void update() override;

    void Initialize();
    void SetFlagColors();
    float TotalStrength() const;
    void CollectCastleStrengths(bool initialization);

    void EndBattle(bool masterWon);
    void EndBattleClient(float duration, bool masterWon, int masterKillCount, int clientKillCount);
    void EndBattleLocally(float duration, bool masterWon, int masterKillCount, int clientKillCount);
    void Disconnect();

    // Remote-call gate (see remote_calls.h).
    std::string AcceptRpc(std::string_view method, const NetMessageInfo& mi);

    bool ownedLocally() const;
    int ownerActor() const;
    // The colour of this castle's side: the master's castle is red, the client's blue.
    bool isMastersCastle() const;
    bool initialized() const { return initialized_; }

    // "00:09", "01:15", "60:00".
    static std::string formatDuration(float seconds);

private:
    bool initialized_ = false;
};

}  // namespace kelm

KELM_RECORD(kelm::CastlePart);

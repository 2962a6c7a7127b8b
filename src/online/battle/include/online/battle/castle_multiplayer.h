// CastleMultiplayer: the battle controller of one castle of an online match.
//
// Each castle is a networked object made by its owner in the lobby; both castles exist on both
// peers, so each peer holds its own castle's controller (owned locally) and a copy of the other
// player's. The master is authoritative: it alone creates, simulates and destroys units, wears
// castle parts down, counts kills and ends the battle. The client keeps its own gold, asks the
// master to deploy ("ClientSpawn") and shows what the two streams send back.
//
// The duties live in several files:
//   castle_multiplayer.cpp  set-up, Initialize, the frame step, the battle end, the call gate
//   castle_gold.cpp         gold, unit buttons, deployment, the master's ledger of client gold
//   castle_parts.cpp        part damage and breaking, the strength tally, the castle stream
//   castle_kills.cpp        unit death, kill counts, the kill feed, the bomb's blast
//   castle_orders.cpp       selection mode, the selection label, move orders
//   castle_bomb.cpp         the bomb charge, aiming and the drop, the master's shadow charge
//
// Set-up (awake, on both peers for both castles): the box selection is found and disabled; the
// own castle becomes LocalCastle, the other's camera rig is switched off so that only the own
// camera runs; every direct child without a camera gets the castle tag of its side; the castle
// survives scene loads.
//
// The frame step (every frame, every controller, once Initialize has run and until the end):
//   1. battleDuration += delta time.
//   2. On the own controller: CastleUpdate (pointer press -> TrySpawn or, in selection mode, a
//      move order; the selection label; the bomb charge or aim; gold display; selection keys).
//   3. On the controller of the master's castle, on each peer: UIUpdate (on the master the
//      strength tally, which may end the battle; on the client the smoothed display).
//
// What the master does not take on trust from the client (every refusal goes through
// NetworkSystem::refuse, so it is counted by name and reason and shows in the summary):
//   - "ClientSpawn" is paid from a ledger the master keeps of the client's gold by the same rule
//     as AddGold, started one second after the master's own Initialize (the client starts
//     later, so the ledger is a little ahead of an honest client and never refuses it). The
//     troop index must lie inside `troops` (-1, the skeleton, is the master's own), the point
//     on the client castle's half and above "Battle ground" (a ray straight down).
//   - At most `maxUnitsPerSide` units per side are alive; at most `maxClientRequestsPerSecond`
//     client requests per second are served (a bucket holding one second's worth).
//   - A castle object that disappears during the battle counts as a castle at 0.
//   - Both castles at 0 in one tally give one result (the first), sent once.
//   - Kills stop counting once the result is decided, so both panels show the numbers sent.
//   - Each part's "DestroyCastlePart" is sent once.
//   - The client's shown strengths never go below 0, and the losing castle shows 0 at the end.
//   - Kill-feed lines remove themselves after `killLineLifetime` seconds; at most
//     `maxKillLines` are shown (the oldest goes first).
//   - "MoveSelectedRPC" moves only the client's own living units: ids of master units, of the
//     castles or other objects, unknown ids and repeats are skipped and counted (an id of a
//     unit that died meanwhile is skipped silently). A big order comes in several calls.
//   - "BombRPC" is checked against a shadow of the client's charge (castle_bomb.cpp): early or
//     repeated bombs and points off the battle ground are refused.
//   - The castle creation carries a digest of the troop list and the unit templates
//     (contentDigest); a peer with other content is refused and the match ends on both.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "command/key_field.h"
#include "command/troop.h"
#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/netbind/network_system.h"

namespace kelm {

class GameUI;
class BoxSelectUnits;
class Unit;
struct RaycastHit;

// One part of a castle: the intact object (a direct child of the castle), its broken version and
// its strength.
struct CastlePart {
    static void describe(TypeBuilder<CastlePart>& t);
    Ref<SceneObject> castlePart;
    Template fractured;
    float strength = 0;  // never below 0
    bool destroyed = false;
};

class CastleMultiplayer final : public Behaviour, public NetCallbacks {
public:
    static void describe(TypeBuilder<CastleMultiplayer>& t);
    // ---- content
    std::vector<Troop> troops;  // index = unit-button index
    std::vector<CastlePart> castleParts;
    Template skeleton;  // what a wizard summons
    float maxGold = 100;
    float goldDelay = 1;  // seconds between ticks
    float goldAmount = 1;
    Template spawnEffect;  // networked, made with every unit
    bool ownHalfOnly = true;
    bool highlightSelectedButton = true;
    Color buttonHighlight{1, 1, 1, 1};
    float bombLoadingSpeed = 0.1f;  // share of a full charge per second
    float bombRange = 20;           // diameter in world units; also the aim light's cone in degrees
    Template bombExplosion;         // networked
    std::string clientCastle;
    std::string masterClientCastle;
    std::string clientUnit;
    std::string masterClientUnit;
    Color clientColor{0, 0, 1, 1};
    Color masterClientColor{1, 0, 0, 1};
    Color loseColor{0.6f, 0.1f, 0.1f, 0.9f};
    Color victoryColor{0.1f, 0.5f, 0.2f, 0.9f};
    KeyField toggleSelectionMode;
    KeyField clearSelection;
    Template spawnCircle;  // local marker where this peer deploys
    // Hardening (content): bounds of what one side, or a flooding client, can make.
    int maxUnitsPerSide = 600;
    float maxClientRequestsPerSecond = 20;
    float killLineLifetime = 4;  // seconds a kill-feed line stays
    int maxKillLines = 6;        // newest lines kept

    // The castle this peer owns; absent before the lobby and after leaving the room.
    static inline Ref<SceneObject> LocalCastle;

    // ---- state
    bool master = false;
    Ref<GameUI> gameUI;
    Ref<BoxSelectUnits> boxSelection;
    float masterCastleStrengthStart = 0;
    float clientCastleStrengthStart = 0;
    float masterCastleStrength = 0;
    float clientCastleStrength = 0;
    float lastMasterCastleStrength = 0;
    float lastClientCastleStrength = 0;
    float strengthbarSpeedMaster = 0;  // estimated loss per second
    float strengthbarSpeedClient = 0;
    float lastSerializeTime = 0;  // game time of the last castle stream update; 0 = none
    int selectedUnit = 0;
    float gold = 0;
    float battleDuration = 0;
    int masterKills = 0;  // client units killed
    int clientKills = 0;  // master units killed
    float clickTime = 0;
    float bombProgress = 0;
    bool battleEnded = false;
    bool selectionMode = false;

    // ---- what a match summary reads
    // On the controller of LocalCastle (local()): the fields below. The castle strengths (start
    // and now, both castles) are read on the controller of the master's castle on either peer
    // (ofSide(w, true)): the true totals on the master, the shown values on the client.
    // Kills: masterKills / clientKills on the master's own controller; on the client the panel
    // values below.
    // The result this peer showed: empty before the end, else "VICTORY" or "DEFEAT".
    std::string result;
    bool resultKnown = false;
    bool masterWon = false;
    float shownDuration = 0;  // the duration on the panel
    int panelKilledEnemies = 0;
    int panelKilledAllies = 0;
    int deployRequestsSent = 0;     // client: "ClientSpawn" calls sent
    // client: when each of them went out, and when this peer learned the result (world time,
    // seconds): a request that went out well before the result must have been served.
    std::vector<double> deployRequestTimes;
    double resultAt = -1;
    int unitsCreatedForMaster = 0;  // master: units its own player deployed (skeletons not counted)
    int unitsCreatedForClient = 0;  // master: units made on the client's requests
    int skeletonsCreated = 0;       // master: summoned skeletons, both sides
    // master: client requests that arrived after the result was sent (a race, not a forgery:
    // ignored, not refused), so requests sent = created + late on an honest match.
    int lateClientRequests = 0;
    int killFeedShown = 0;          // kill-feed lines this peer added
    // master: units that died after the result was decided, by side; the kill counts stop
    // at the result, so units died = kills + these.
    int masterUnitDeathsAfterResult = 0;
    int clientUnitDeathsAfterResult = 0;
    // The last match on this process ended because the peers' content differs.
    static inline bool contentMismatch = false;
    // The master's ledger of the client's gold (on the master's copy of the client's castle).
    float clientGoldLedger = 0;
    int moveOrdersSent = 0;       // own orders given (master: applied at once; client: sent)
    int moveCallsSent = 0;        // client: "MoveSelectedRPC" calls (a big order takes several)
    int moveOrdersApplied = 0;    // master: orders of either side applied
    int unitsOrdered = 0;         // master: units given a move target
    int bombsDropped = 0;         // bombs this side dropped (client: sent)
    int bombKills = 0;            // master: units of the target side this side's bombs killed
    int moveCallsReceived = 0;    // master, on the client's castle: "MoveSelectedRPC" calls taken
    // master: units of this side that stood in its own blasts, and deaths during its blasts
    // that were not of the target side (the blast must spare them).
    int bombOwnInBlast = 0;
    int bombWrongSideKills = 0;
    // Master: the move targets MoveSelected gave since the summary last took them (a unit
    // ordered to where it stands arrives within the frame, so watching the units alone would
    // miss it). Capped: without a reader the oldest go.
    struct IssuedOrder {
        Ref<Unit> unit;
        Vec3 target;
    };
    std::vector<IssuedOrder> issuedOrders;
    static constexpr size_t kMaxIssuedOrders = 4096;
    // Content: how many seconds of charge a client bomb may come ahead of the master's shadow
    // charge (the client starts later, but its frames may run faster).
    float bombChargeSlack = 0.5f;
    // Content: how late a client bomb's call may reach the master without delaying the client's
    // next bomb (a lost packet is resent after a round trip or more, and waits for every reliable
    // call before it). At most four fifths of a charge less the slack, so two bombs in a row stay
    // refused.
    float bombLatenessAllowance = 4.0f;

    void awake() override;
    void update() override;
    void onDestroy() override;

    // ---- set-up and frame (castle_multiplayer.cpp)
    void Initialize();
    void SetFlagColors();
    void CastleUpdate();

    // ---- selection mode and move orders (castle_orders.cpp)
    void ChangeSelectionMode();
    void ClearSelection();
    std::vector<Unit*> SelectedUnits();
    void CheckSelectionModeLabel();
    Routine SelectionModeLabel();
    // The pointer's point on the field, or the zero vector (nothing hit, a tag that fails
    // CompareTag, or no "Battle ground" when groundOnly): the zero vector is no point.
    Vec3 MousePositionInWorld(bool groundOnly);
    bool CompareTag(const std::string& tag) const;
    // The move order of a press in selection mode (marker, then MoveSelected or the call).
    void MoveOrder();
    void MoveSelected(Vec3 targetPosition, const std::vector<Unit*>& units);
    // Master: the client's order. Only ids of the client's own living units are kept; the rest
    // are refused and counted.
    void MoveSelectedRPC(Vec3 targetPosition, std::vector<int> ids, const NetMessageInfo& mi);
    // Client: sends the ids in calls of at most the wire's array limit.
    void sendMoveOrder(Vec3 targetPosition, const std::vector<int>& ids);
    // Client: the view ids an order names. A unit whose destruction has just arrived stays
    // until the end of the frame, but its view is unbound (id 0): it is gone, not named.
    static std::vector<int> orderIds(const std::vector<Unit*>& units);
    // Ids per "MoveSelectedRPC": the wire's array limit.
    static constexpr size_t kMaxIdsPerCall = 256;
    // The id lists of the calls that carry one order: at least one (an empty order is one
    // empty call), none longer than kMaxIdsPerCall, in order.
    static std::vector<std::vector<int>> moveOrderCalls(const std::vector<int>& ids);
    // The scene holds the touch controls ("Mobile multiplayer", active).
    bool touchControls() const;

    // ---- the bomb (castle_bomb.cpp)
    void PlaceBomb();
    void UpdateBombRange();
    // The charge step of CastleUpdate while the aim marker is hidden.
    void ChargeBomb(float dt);
    // Master: the client's bomb, checked against the shadow charge.
    void BombRPC(Vec3 position, const NetMessageInfo& mi);
    // Why the master refuses a client bomb at `position` now, or empty. Changes nothing.
    std::string checkClientBomb(Vec3 position);
    // The master's estimate of the client's charge (on the master's copy of the client's castle).
    float shadowBombProgress() const;

    // ---- gold and deployment (castle_gold.cpp)
    void AddGold();
    void UpdateUnitButtons();
    void AddCharacterButtons();
    void SelectUnit(int unit);
    void TrySpawn();
    bool CanSpawn(float xPos);
    // Master only. The created unit, or nullptr.
    SceneObject* SpawnUnit(Vec3 position, bool masterClient, int selected);
    void ClientSpawn(Vec3 position, int selected, const NetMessageInfo& mi);
    Routine GoldWarning();
    Routine EnemySide(int side);
    // Brings the ledger up to the ticks due now (by game time or the real clock, whichever is
    // further: the ledger must never fall behind a client whose frames run faster).
    void updateLedger();
    // Why the master refuses a client deployment, or empty. Charges nothing.
    std::string checkClientSpawn(Vec3 position, int selected);
    // Units of one side alive on this peer (by tag).
    int aliveUnits(const std::string& tag) const;
    // The deployment band: a castle at x = cx may not deploy at xPos (the band -2..2 is closed to
    // both sides; a castle at exactly 0 deploys anywhere).
    static bool onWrongHalf(float xPos, float cx);
    // Ledger ticks due after `elapsed` seconds: the first at 1 s, then one every goldDelay.
    static long ledgerTicksDue(double elapsed, float goldDelay);
    // Ledger gold may run this far over maxGold: a tick the ledger loses at the cap while the
    // client's spend is still in flight is one the honest client gains after spending.
    float ledgerSlack() const;

    // ---- castle parts and strength (castle_parts.cpp)
    void AttackCastle(SceneObject* part, float damage);
    void CheckCastle(int castlePartIndex);
    void DestroyCastlePart(int castlePartIndex);
    float TotalStrength() const;
    void CollectCastleStrengths(bool initialization);
    void SerializeState(net::StateStream& s, const NetMessageInfo& mi);
    void EstimateCastleStrength(float strengthMasterCastle, float strengthClientCastle);
    void UIUpdate();

    // ---- death, kills, feed, bomb (castle_kills.cpp)
    void DestroyUnit(SceneObject* unit, const std::string& type, const Template& dieEffect);
    void UnitKilled(const std::string& tag, const std::string& type);
    void KillNotification(const std::string& unitType);
    void ClientKillNotification(std::string type);
    // Master: explosion at `position`, every unit tagged targetTag within bombRange / 2 dies.
    void SpawnBomb(Vec3 position, std::string targetTag);
    // The player's bomb: on the master at once against the client's units.
    void SpawnBombMaster(Vec3 position);

    // ---- the end (castle_multiplayer.cpp)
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

    // The controller of LocalCastle, or nullptr.
    static CastleMultiplayer* local();
    // The controller of the master's (true) or the client's castle on this peer, or nullptr.
    static CastleMultiplayer* ofSide(World& w, bool mastersSide);
    // Every active castle controller in creation order, from the world's type index: the tally
    // asks every frame, and a scan of every component of every unit cost a third of the frame.
    static std::vector<CastleMultiplayer*> all(const World& w);

    // "00:09", "01:15", "60:00".
    static std::string formatDuration(float seconds);
    // The price/damage/health text of a unit button.
    static std::string buttonText(const Troop& t);
    // A digest of the troop list and the unit templates it names (names, costs and the unit
    // fields that decide a fight), as hex text. Peers with different digests cannot play.
    std::string contentDigest() const;
    // The default text form of a float: up to seven significant digits, no trailing zeros.
    static std::string floatText(float v);

private:
    bool initialized_ = false;
    bool ledgerStarted_ = false;
    double ledgerStartGame_ = 0;
    double ledgerStartReal_ = 0;
    long ledgerTicks_ = 0;
    std::vector<char> partBreakSent_;  // per part: "DestroyCastlePart" already sent
    std::deque<Ref<SceneObject>> killLines_;
    float requestTokens_ = 0;
    // The shadow charge of the client's bomb: charge starts at shadowBombStart_ (real and game
    // clock, whichever is further) and restarts at each accepted bomb (see castle_bomb.cpp).
    // Master: view ids of units that died, so an order naming one is no fault of the client.
    std::unordered_set<int> goneUnitIds_;
    bool shadowBombStarted_ = false;
    double shadowBombStartGame_ = 0;
    double shadowBombStartReal_ = 0;
    float lastRequestTime_ = 0;
    bool mineAtAwake_ = false;
    int ownerAtAwake_ = 0;
};

}  // namespace kelm

KELM_RECORD(kelm::CastlePart);

#include "online/battle/castle_multiplayer.h"

#include <chrono>
#include <cmath>

#include "command/cam_controller.h"
#include "castle_internal.h"
#include "online/battle/box_select_units.h"
#include "online/battle/game_ui.h"
#include "online/battle/mobile_multiplayer.h"
#include "online/battle/remote_calls.h"
#include "online/battle/unit.h"
#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/input/input.h"
#include "platform/render/camera.h"
#include "platform/render/light.h"
#include "platform/render/mesh_renderer.h"
#include "platform/ui/button.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"

namespace kelm {

namespace castle_detail {
double realSeconds() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}
}  // namespace castle_detail

using castle_detail::realSeconds;
using castle_detail::sessionOf;
using castle_detail::viewOf;

namespace {

bool isMasterClient(World& w) {
    net::NetSession* s = sessionOf(w);
    return s && s->isMasterClient();
}

CamController* findRig(SceneObject* o) {
    for (SceneObject* c : o->children()) {
        if (auto* r = c->getComponent<CamController>()) return r;
        if (auto* r = findRig(c)) return r;
    }
    return nullptr;
}

float sign(float x) { return x / std::fabs(x); }
}  // namespace

bool CastleMultiplayer::ownedLocally() const {
    NetViewComponent* v = viewOf(*this);
    return v && v->isMine();
}

int CastleMultiplayer::ownerActor() const {
    NetViewComponent* v = viewOf(*this);
    return v ? v->ownerActor() : 0;
}

bool CastleMultiplayer::isMastersCastle() const { return ownedLocally() == master; }

CastleMultiplayer* CastleMultiplayer::local() {
    SceneObject* o = LocalCastle.get();
    return o && !o->isDestroyed() ? o->getComponent<CastleMultiplayer>() : nullptr;
}

std::vector<CastleMultiplayer*> CastleMultiplayer::all(const World& w) {
    std::vector<CastleMultiplayer*> out;
    w.findObjectsOfExactType(out);
    return out;
}

CastleMultiplayer* CastleMultiplayer::ofSide(World& w, bool mastersSide) {
    for (CastleMultiplayer* c : all(w))
        if (!c->gameObject().isDestroyed() && c->isMastersCastle() == mastersSide) return c;
    return nullptr;
}

// ------------------------------------------------------------------ set-up

void CastleMultiplayer::awake() {
    // 1. The box selection starts switched off.
    if (auto* box = gameObject().getComponent<BoxSelectUnits>()) {
        boxSelection = box;
        box->setEnabled(false);
    }
    // 2. The own castle, or the other player's camera rig switched off.
    const bool mine = ownedLocally();
    mineAtAwake_ = mine;
    ownerAtAwake_ = ownerActor();
    if (mine) {
        LocalCastle = &gameObject();
    } else if (CamController* rig = findRig(&gameObject())) {
        rig->gameObject().setActive(false);
    }
    // 3.
    master = isMasterClient(world());
    // 4. Parts take the castle tag of their side. A child holding the camera rig is no part:
    // units would walk to it.
    const bool mastersCastle = mine == master;
    const std::string& tag = mastersCastle ? masterClientCastle : clientCastle;
    for (SceneObject* child : gameObject().children()) {
        if (child->getComponentInChildren<Camera>(true) || child->getComponentInChildren<CamController>(true)) continue;
        child->setTag(tag);
    }
    partBreakSent_.assign(castleParts.size(), 0);
    // 5. Made in the lobby, used in the battle scene.
    world().dontDestroyOnLoad(&gameObject());
}

void CastleMultiplayer::onDestroy() {
    // A castle that disappears while its owner is still in the battle (a forged destruction) is
    // a castle at 0: a forfeit. A castle that goes with its owner leaving the room is the leave
    // handling's case (back to the menu), not a result.
    // The view may already be unbound here: the owner and side are the ones seen at set-up.
    if (!master || !initialized_ || battleEnded || mineAtAwake_) return;
    CastleMultiplayer* own = local();
    if (!own || own == this || own->battleEnded) return;
    net::NetSession* s = sessionOf(world());
    if (!s || !s->inRoom()) return;
    bool ownerPresent = false;
    for (const net::Player& p : s->players())
        if (p.actor == ownerAtAwake_ && !p.inactive) ownerPresent = true;
    if (!ownerPresent) return;
    log::info("online: the client's castle vanished during the battle; it counts as 0");
    own->clientCastleStrength = 0;
    own->EndBattle(true);
}

// ------------------------------------------------------------------ the match starts

void CastleMultiplayer::Initialize() {
    // "StartGame" may arrive twice (a resent call, a rogue peer): the set-up runs once.
    if (initialized_) return;
    initialized_ = true;
    // 1.
    gameUI = world().findObjectOfType<GameUI>();
    GameUI* ui = gameUI.get();
    // 2. Left shows the own side, right the other.
    if (ui) {
        Color own = master ? masterClientColor : clientColor;
        Color other = master ? clientColor : masterClientColor;
        if (Image* l = ui->leftCastleStrengthBar.get()) l->color = own;
        if (Image* r = ui->rightCastleStrengthBar.get()) r->color = other;
    }
    // 3.
    if (master && ownedLocally()) CollectCastleStrengths(true);
    // The master keeps the client's gold by the client's own rule, from its own start: the
    // client's Initialize runs later, so the ledger is never behind an honest client.
    if (master && !ownedLocally() && !ledgerStarted_) {
        ledgerStarted_ = true;
        clientGoldLedger = 0;
        requestTokens_ = maxClientRequestsPerSecond;
        ledgerStartGame_ = world().time().time;
        ledgerStartReal_ = realSeconds();
        ledgerTicks_ = 0;
    }
    // The shadow of the client's bomb charge starts with the ledger, for the same reason.
    if (master && !ownedLocally() && !shadowBombStarted_) {
        shadowBombStarted_ = true;
        shadowBombStartGame_ = world().time().time;
        shadowBombStartReal_ = realSeconds();
    }
    // 4.
    SetFlagColors();
    // 5.
    if (!ownedLocally()) return;
    // 6.
    invokeRepeating("AddGold", 1, goldDelay);
    // 7.
    AddCharacterButtons();
    // 8.
    if (BoxSelectUnits* box = boxSelection.get()) box->Initialize(ui, this);
    if (!ui) return;
    // 9.
    if (Image* sel = ui->selectionButton.get())
        if (auto* b = sel->gameObject().getComponent<Button>()) b->addListener([this] { ChangeSelectionMode(); });
    if (Button* bomb = ui->bombButton.get()) bomb->addListener([this] { PlaceBomb(); });
    // 10.
    if (SceneObject* marker = ui->bombRange.get())
        if (auto* spot = marker->getComponent<Light>()) spot->spotAngle = bombRange;
    // 11.
    if (SceneObject* marker = ui->boxSelectTarget.get()) marker->setActive(false);
}

void CastleMultiplayer::SetFlagColors() {
    const Color c = isMastersCastle() ? Color{1, 0, 0, 1} : Color{0, 0, 1, 1};
    const float cx = gameObject().position().x;
    // x / |x| is NaN at 0, so a castle or flag standing on the middle line never matches.
    const float cs = sign(cx);
    for (SceneObject* flag : world().findWithTag("Flag")) {
        if (sign(flag->position().x) != cs) continue;
        if (auto* r = flag->getComponent<MeshRenderer>()) r->setMaterialColor(c);
        for (auto* r : flag->getComponentsInChildren<MeshRenderer>()) r->setMaterialColor(c);
    }
}

// ------------------------------------------------------------------ the frame step

void CastleMultiplayer::update() {
    // 1.
    if (!gameUI || battleEnded) return;
    // 2.
    battleDuration += world().time().deltaTime;
    const bool mine = ownedLocally();
    // 3.
    if (mine) CastleUpdate();
    if (battleEnded) return;
    // 4. The master's castle on both peers: each peer shows the strengths once per frame.
    if ((mine && master) || (!mine && !master)) UIUpdate();
}

void CastleMultiplayer::CastleUpdate() {
    GameUI* ui = gameUI.get();
    // 1. Pointer press: a deployment (or the bomb drop), or in selection mode a move order. On
    // the touch controls in move mode a tap is the order.
    const bool primary = Input::getMouseButtonDown(0) ||
                         (Input::touchCount() > 0 && Input::getTouch(0).phase == TouchPhase::Began);
    const bool tapMoves = MobileMultiplayer::selectionModeMove && touchControls();
    BoxSelectUnits* box = boxSelection.get();
    if (primary && !tapMoves) TrySpawn();
    else if ((Input::getMouseButtonDown(1) || primary) && box && box->enabled()) MoveOrder();
    // 2.
    CheckSelectionModeLabel();
    // 3. Aiming pauses the charge.
    if (ui && ui->bombRange && ui->bombRange->activeSelf()) UpdateBombRange();
    else ChargeBomb(world().time().deltaTime);
    // 4. Gold display.
    if (ui) {
        if (Image* bar = ui->goldBar.get()) bar->fillAmount = maxGold > 0 ? gold / maxGold : 0;
        if (Text* t = ui->goldText.get()) t->text = floatText(gold);
    }
    // 5. Keys.
    if (toggleSelectionMode.code != KeyCode::None && Input::getKeyDown(toggleSelectionMode.code))
        ChangeSelectionMode();
    else if (clearSelection.code != KeyCode::None && Input::getKeyDown(clearSelection.code))
        ClearSelection();
}

// ------------------------------------------------------------------ the end

void CastleMultiplayer::EndBattle(bool won) {
    // Both castles at zero in one tally would end the battle twice; the first "Disconnect" has
    // already taken this peer out of the room, so a second result could never reach the client
    // and the two panels would disagree. The first end stands.
    if (battleEnded) return;
    // The losing castle is at 0 on the master's panel too (a castle that vanished counts as 0).
    if (won) clientCastleStrength = std::min(clientCastleStrength, 0.0f);
    else masterCastleStrength = std::min(masterCastleStrength, 0.0f);
    EndBattleLocally(battleDuration, won, masterKills, clientKills);
    if (NetViewComponent* v = viewOf(*this)) {
        v->rpc("EndBattleClient", net::RpcTarget::Others, battleDuration, won, masterKills, clientKills);
        v->rpc("Disconnect", net::RpcTarget::All);
    }
}

void CastleMultiplayer::EndBattleClient(float duration, bool won, int masterKillCount, int clientKillCount) {
    // The display on this copy of the master's castle: the loser shows 0 whatever the
    // estimate had reached, the winner never below 0.
    if (won) clientCastleStrength = 0;
    else masterCastleStrength = 0;
    masterCastleStrength = std::max(masterCastleStrength, 0.0f);
    clientCastleStrength = std::max(clientCastleStrength, 0.0f);
    if (GameUI* ui = gameUI.get()) {
        const float ownS = master ? masterCastleStrength : clientCastleStrength;
        const float otherS = master ? clientCastleStrength : masterCastleStrength;
        if (Text* t = ui->leftCastleStrengthText.get()) t->text = std::to_string(static_cast<int>(ownS));
        if (Text* t = ui->rightCastleStrengthText.get()) t->text = std::to_string(static_cast<int>(otherS));
    }
    EndBattleLocally(duration, won, masterKillCount, clientKillCount);
}

std::string CastleMultiplayer::formatDuration(float duration) {
    const int m = static_cast<int>(duration / 60);
    const float s = std::fmod(duration, 60.0f);
    std::string t = m < 10 ? "0" : "";
    t += std::to_string(m);
    t += s < 10 ? ":0" : ":";
    t += std::to_string(static_cast<int>(s));
    return t;
}

void CastleMultiplayer::EndBattleLocally(float duration, bool won, int masterKillCount, int clientKillCount) {
    const bool lost = master == !won;
    const int enemies = master ? masterKillCount : clientKillCount;
    const int allies = master ? clientKillCount : masterKillCount;
    if (GameUI* ui = gameUI.get()) {
        if (SceneObject* panel = ui->battleResultPanel.get())
            if (auto* img = panel->getComponent<Image>()) img->color = lost ? loseColor : victoryColor;
        if (SceneObject* title = ui->battleResultTitle.get())
            if (auto* t = title->getComponentInChildren<Text>(true)) t->text = lost ? "DEFEAT" : "VICTORY";
        if (Text* t = ui->battleResultKilledEnemies.get()) t->text = std::to_string(enemies);
        if (Text* t = ui->battleResultKilledAllies.get()) t->text = std::to_string(allies);
        if (Text* t = ui->battleResultDuration.get()) t->text = formatDuration(duration);
        if (SceneObject* p = ui->gamePanel.get()) p->setActive(false);
        if (SceneObject* p = ui->battleResultPanel.get()) p->setActive(true);
    }
    for (CastleMultiplayer* c : all(world())) {
        c->battleEnded = true;
        c->result = lost ? "DEFEAT" : "VICTORY";
        c->resultKnown = true;
        if (c->resultAt < 0) c->resultAt = world().time().time;
        c->masterWon = won;
        c->shownDuration = duration;
        c->panelKilledEnemies = enemies;
        c->panelKilledAllies = allies;
    }
}

void CastleMultiplayer::Disconnect() {
    if (net::NetSession* s = sessionOf(world())) s->leaveRoom(true);
}

// ------------------------------------------------------------------ who may call

std::string CastleMultiplayer::AcceptRpc(std::string_view method, const NetMessageInfo& mi) {
    online::CallContext ctx;
    net::NetSession* s = sessionOf(world());
    ctx.thisPeerIsMaster = s && s->isMasterClient();
    ctx.localActor = s ? s->localActor() : 0;
    ctx.objectOwner = ownerActor();
    // A request the client sent before the result reached it is late, not forged: the method
    // itself drops it after the end.
    ctx.battleRunning = initialized_;
    std::string why = online::checkRemoteCall(method, mi, ctx);
    if (!why.empty()) return why;
    // Calls that only make sense on one of the two castles.
    if (method == "ClientKillNotification" || method == "EndBattleClient") {
        if (ownedLocally()) return "not on the master's castle";
    }
    return {};
}

void CastlePart::describe(TypeBuilder<CastlePart>& t) {
    t.field("castlePart", &CastlePart::castlePart)
        .field("fractured", &CastlePart::fractured)
        .field("strength", &CastlePart::strength, limits::kNonNegative)
        .field("destroyed", &CastlePart::destroyed);
}

void CastleMultiplayer::describe(TypeBuilder<CastleMultiplayer>& t) {
    t.field("troops", &CastleMultiplayer::troops)
        .field("castleParts", &CastleMultiplayer::castleParts)
        .field("skeleton", &CastleMultiplayer::skeleton)
        .field("maxGold", &CastleMultiplayer::maxGold, limits::kNonNegative)
        .field("goldDelay", &CastleMultiplayer::goldDelay, limits::kNonNegative)
        .field("goldAmount", &CastleMultiplayer::goldAmount, limits::kNonNegative)
        .field("spawnEffect", &CastleMultiplayer::spawnEffect)
        .field("ownHalfOnly", &CastleMultiplayer::ownHalfOnly)
        .field("highlightSelectedButton", &CastleMultiplayer::highlightSelectedButton)
        .field("buttonHighlight", &CastleMultiplayer::buttonHighlight)
        .field("bombLoadingSpeed", &CastleMultiplayer::bombLoadingSpeed, limits::kNonNegative)
        .field("bombRange", &CastleMultiplayer::bombRange, limits::kNonNegative)
        .field("bombExplosion", &CastleMultiplayer::bombExplosion)
        .field("clientCastle", &CastleMultiplayer::clientCastle)
        .field("masterClientCastle", &CastleMultiplayer::masterClientCastle)
        .field("clientUnit", &CastleMultiplayer::clientUnit)
        .field("masterClientUnit", &CastleMultiplayer::masterClientUnit)
        .field("clientColor", &CastleMultiplayer::clientColor)
        .field("masterClientColor", &CastleMultiplayer::masterClientColor)
        .field("loseColor", &CastleMultiplayer::loseColor)
        .field("victoryColor", &CastleMultiplayer::victoryColor)
        .field("toggleSelectionMode", &CastleMultiplayer::toggleSelectionMode)
        .field("clearSelection", &CastleMultiplayer::clearSelection)
        .field("spawnCircle", &CastleMultiplayer::spawnCircle)
        .field("maxUnitsPerSide", &CastleMultiplayer::maxUnitsPerSide, limits::kNonNegative)
        .field("maxClientRequestsPerSecond", &CastleMultiplayer::maxClientRequestsPerSecond, limits::kNonNegative)
        .field("killLineLifetime", &CastleMultiplayer::killLineLifetime, limits::kNonNegative)
        .field("maxKillLines", &CastleMultiplayer::maxKillLines, limits::kNonNegative)
        .field("bombChargeSlack", &CastleMultiplayer::bombChargeSlack, limits::kNonNegative)
        .field("bombLatenessAllowance", &CastleMultiplayer::bombLatenessAllowance, limits::kNonNegative)
        .staticField("LocalCastle", &CastleMultiplayer::LocalCastle)
        .field("master", &CastleMultiplayer::master)
        .internal("gameUI", &CastleMultiplayer::gameUI)
        .internal("boxSelection", &CastleMultiplayer::boxSelection)
        .field("masterCastleStrengthStart", &CastleMultiplayer::masterCastleStrengthStart)
        .field("clientCastleStrengthStart", &CastleMultiplayer::clientCastleStrengthStart)
        .field("masterCastleStrength", &CastleMultiplayer::masterCastleStrength)
        .field("clientCastleStrength", &CastleMultiplayer::clientCastleStrength)
        .field("lastMasterCastleStrength", &CastleMultiplayer::lastMasterCastleStrength)
        .field("lastClientCastleStrength", &CastleMultiplayer::lastClientCastleStrength)
        .field("strengthbarSpeedMaster", &CastleMultiplayer::strengthbarSpeedMaster)
        .field("strengthbarSpeedClient", &CastleMultiplayer::strengthbarSpeedClient)
        .field("lastSerializeTime", &CastleMultiplayer::lastSerializeTime)
        .field("selectedUnit", &CastleMultiplayer::selectedUnit)
        .field("gold", &CastleMultiplayer::gold)
        .field("battleDuration", &CastleMultiplayer::battleDuration)
        .field("masterKills", &CastleMultiplayer::masterKills)
        .field("clientKills", &CastleMultiplayer::clientKills)
        .field("clickTime", &CastleMultiplayer::clickTime)
        .field("bombProgress", &CastleMultiplayer::bombProgress)
        .field("battleEnded", &CastleMultiplayer::battleEnded)
        .field("selectionMode", &CastleMultiplayer::selectionMode)
        .method("Initialize", &CastleMultiplayer::Initialize)
        .method("SetFlagColors", &CastleMultiplayer::SetFlagColors)
        .method("AddGold", &CastleMultiplayer::AddGold)
        .method("UpdateUnitButtons", &CastleMultiplayer::UpdateUnitButtons)
        .method("AddCharacterButtons", &CastleMultiplayer::AddCharacterButtons)
        .method("SelectUnit", &CastleMultiplayer::SelectUnit)
        .method("TrySpawn", &CastleMultiplayer::TrySpawn)
        .method("ChangeSelectionMode", &CastleMultiplayer::ChangeSelectionMode)
        .method("ClearSelection", &CastleMultiplayer::ClearSelection)
        .method("SpawnBombMaster", &CastleMultiplayer::SpawnBombMaster)
        .method("SpawnBomb", &CastleMultiplayer::SpawnBomb)
        .method("PlaceBomb", &CastleMultiplayer::PlaceBomb)
        .method("UpdateBombRange", &CastleMultiplayer::UpdateBombRange)
        .method("CheckSelectionModeLabel", &CastleMultiplayer::CheckSelectionModeLabel);
}

}  // namespace kelm

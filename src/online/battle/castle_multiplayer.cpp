#include "online/battle/castle_multiplayer.h"

#include <cmath>

#include "command/cam_controller.h"
#include "online/battle/box_select_units.h"
#include "online/battle/game_ui.h"
#include "online/battle/remote_calls.h"
#include "platform/core/scene_object.h"
#include "platform/render/camera.h"
#include "platform/render/mesh_renderer.h"
#include "platform/ui/image.h"
#include "platform/ui/text.h"

namespace kelm {

namespace {
NetViewComponent* viewOf(const Behaviour& b) { return b.gameObject().getComponent<NetViewComponent>(); }

net::NetSession* sessionOf(World& w) {
    NetworkSystem* ns = NetworkSystem::find(w);
    return ns ? &ns->session() : nullptr;
}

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

// ------------------------------------------------------------------ set-up

void CastleMultiplayer::awake() {
    // 1. The box selection starts switched off.
    if (auto* box = gameObject().getComponent<BoxSelectUnits>()) {
        boxSelection = box;
        box->setEnabled(false);
    }
    // 2. The own castle, or the other player's camera rig switched off.
    const bool mine = ownedLocally();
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
    // 5. Made in the lobby, used in the battle scene.
    world().dontDestroyOnLoad(&gameObject());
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
    // 4.
    SetFlagColors();
    if (!ownedLocally()) return;
    // The own controller's controls come with the online controls.
    if (BoxSelectUnits* box = boxSelection.get()) box->Initialize(ui, this);
    if (ui)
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

float CastleMultiplayer::TotalStrength() const {
    float s = 0;
    for (auto& p : castleParts) s += p.strength;
    return s;
}

void CastleMultiplayer::CollectCastleStrengths(bool initialization) {
    for (CastleMultiplayer* c : world().findObjectsOfType<CastleMultiplayer>()) {
        float s = c->TotalStrength();
        if (c == this) {
            masterCastleStrength = s;
            if (initialization) masterCastleStrengthStart = s;
        } else {
            clientCastleStrength = s;
            if (initialization) clientCastleStrengthStart = s;
        }
        if (s <= 0) EndBattle(c != this);
    }
}

void CastleMultiplayer::update() {
    if (!gameUI || battleEnded) return;
    battleDuration += world().time().deltaTime;
}

// ------------------------------------------------------------------ the end

void CastleMultiplayer::EndBattle(bool masterWon) {
    // Both castles at zero in one tally would end the battle twice; the first "Disconnect" has
    // already taken this peer out of the room, so a second result could never reach the client
    // and the two panels would both say VICTORY. The first end stands.
    if (battleEnded) return;
    EndBattleLocally(battleDuration, masterWon, masterKills, clientKills);
    if (NetViewComponent* v = viewOf(*this)) {
        v->rpc("EndBattleClient", net::RpcTarget::Others, battleDuration, masterWon, masterKills, clientKills);
        v->rpc("Disconnect", net::RpcTarget::All);
    }
}

void CastleMultiplayer::EndBattleClient(float duration, bool masterWon, int masterKillCount, int clientKillCount) {
    EndBattleLocally(duration, masterWon, masterKillCount, clientKillCount);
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

void CastleMultiplayer::EndBattleLocally(float duration, bool masterWon, int masterKillCount, int clientKillCount) {
    const bool lost = master == !masterWon;
    if (GameUI* ui = gameUI.get()) {
        if (SceneObject* panel = ui->battleResultPanel.get())
            if (auto* img = panel->getComponent<Image>()) img->color = lost ? loseColor : victoryColor;
        if (SceneObject* title = ui->battleResultTitle.get())
            if (auto* t = title->getComponentInChildren<Text>(true)) t->text = lost ? "DEFEAT" : "VICTORY";
        if (Text* t = ui->battleResultKilledEnemies.get()) t->text = std::to_string(master ? masterKillCount : clientKillCount);
        if (Text* t = ui->battleResultKilledAllies.get()) t->text = std::to_string(master ? clientKillCount : masterKillCount);
        if (Text* t = ui->battleResultDuration.get()) t->text = formatDuration(duration);
        if (SceneObject* p = ui->gamePanel.get()) p->setActive(false);
        if (SceneObject* p = ui->battleResultPanel.get()) p->setActive(true);
    }
    for (CastleMultiplayer* c : world().findObjectsOfType<CastleMultiplayer>()) c->battleEnded = true;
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
    ctx.battleRunning = initialized_ && !battleEnded;
    return online::checkRemoteCall(method, mi, ctx);
}

}  // namespace kelm

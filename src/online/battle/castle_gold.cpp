// Gold, unit buttons and deployment; the master's ledger of the client's gold.
#include <charconv>
#include <cmath>
#include <cstdio>

#include "castle_internal.h"
#include "online/battle/box_select_units.h"
#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "online/battle/mobile_multiplayer.h"
#include "online/battle/unit.h"
#include "platform/core/scene_object.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/ui/button.h"
#include "platform/ui/event_system.h"
#include "platform/ui/image.h"
#include "platform/ui/outline.h"
#include "platform/ui/text.h"

namespace kelm {

using castle_detail::realSeconds;
using castle_detail::refuse;
using castle_detail::viewOf;

namespace {
// Looks for the Unit on the template's root first, then among its children. Null for an empty
// template or one without a Unit, and `buttonText` then prints 0 for both figures.
const Unit* unitOf(const Troop& t) {
    const SceneObject* root = t.deployableTroops.get();
    if (!root) return nullptr;
    if (auto* u = root->getComponent<Unit>()) return u;
    return root->getComponentInChildren<Unit>(true);
}

void show(const Ref<SceneObject>& o, bool on) {
    if (SceneObject* x = o.get()) x->setActive(on);
}

bool shown(const Ref<SceneObject>& o) { return o && o->activeSelf(); }
}  // namespace

// Seven significant digits without trailing zeros: 12.5 gives "12.5" and 100 gives "100". From ten
// million up the text turns to exponent form. The gold display uses it too.
std::string CastleMultiplayer::floatText(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.7g", static_cast<double>(v));
    return buf;
}

std::string CastleMultiplayer::buttonText(const Troop& t) {
    const Unit* u = unitOf(t);
    const float damage = u ? u->damage : 0;
    const float health = u ? u->health : 0;
    return "Price: " + std::to_string(t.troopCosts) + "\n Damage: " + floatText(damage) + "\n Health: " +
           floatText(health);
}

// ------------------------------------------------------------------ gold

void CastleMultiplayer::AddGold() {
    // Runs on the repeating timer set in `Initialize`. The last payment is cut to fit: with 95 of
    // 100 and an amount of 10, only 5 are added. `updateLedger` pays the client's ledger by the
    // same steps.
    if (gold >= maxGold) return;
    gold += std::min(goldAmount, maxGold - gold);
    UpdateUnitButtons();
}

// Counts the payments `AddGold` should have made after `elapsed` seconds: the first at 1 s, then
// one per `delay`. With 3.5 s and a delay of 0.5 that is floor(2.5 / 0.5) + 1 = 6. It must stay in
// step with the timer in `Initialize`.
long CastleMultiplayer::ledgerTicksDue(double elapsed, float delay) {
    // Written as a negation so that a NaN also ends here instead of reaching the cast to long.
    if (!(elapsed >= 1)) return 0;
    // Without a positive delay there is nothing to divide by, so only the first payment counts.
    if (!(delay > 0)) return 1;
    return static_cast<long>(std::floor((elapsed - 1) / delay)) + 1;
}

float CastleMultiplayer::ledgerSlack() const {
    // One second of income beyond the cap: the time a spend may be in flight.
    const float perSecond = goldDelay > 0 ? goldAmount / goldDelay : goldAmount;
    // A client at its cap earns again as soon as it spends, while the master still sees a full
    // ledger; without this room those payments would be lost to the ledger. Amount 5 every 0.5 s:
    // max(5, 10) + 5 = 15 above the cap. Every 2 s: max(5, 2.5) + 5 = 10.
    return std::max(goldAmount, perSecond) + goldAmount;
}

// Pays the income lazily, when a request needs the balance, not each frame. `ledgerTicks_` holds
// the payments already settled, so calling it twice at the same moment pays nothing twice.
void CastleMultiplayer::updateLedger() {
    if (!ledgerStarted_) return;
    // The clock that has run further decides, so a game clock that falls behind real time does not
    // leave the ledger short of the client's income.
    const double elapsed =
        std::max(world().time().time - ledgerStartGame_, realSeconds() - ledgerStartReal_);
    const long due = ledgerTicksDue(elapsed, goldDelay);
    const float cap = maxGold + ledgerSlack();
    // A long stall owes many ticks; past the cap more ticks change nothing.
    for (; ledgerTicks_ < due; ++ledgerTicks_) {
        // Ticks owed while the ledger is full are written off, not kept: otherwise they would be
        // paid out right after the next spend.
        if (clientGoldLedger >= cap) {
            ledgerTicks_ = due;
            break;
        }
        clientGoldLedger += std::min(goldAmount, cap - clientGoldLedger);
    }
}

// ------------------------------------------------------------------ unit buttons

void CastleMultiplayer::UpdateUnitButtons() {
    // Only the tint changes, the button stays pressable. Gold equal to the price counts as enough,
    // as in `TrySpawn`.
    for (auto& t : troops)
        if (SceneObject* b = t.button.get())
            if (auto* img = b->getComponent<Image>())
                img->color = gold >= static_cast<float>(t.troopCosts) ? Color{1, 1, 1, 1} : Color{0.7f, 0.7f, 0.7f, 1};
}

// Needs `gameUI`, which `Initialize` looks up first. A troop whose button could not be made keeps
// no new reference, and the loops over `troops` skip empty ones.
void CastleMultiplayer::AddCharacterButtons() {
    GameUI* ui = gameUI.get();
    if (!ui || !ui->button) return;
    SceneObject* proto = &ui->button->gameObject();
    for (size_t i = 0; i < troops.size(); ++i) {
        // 1.
        SceneObject* b = world().instantiate(proto, ui->characterList.get(), false);
        if (!b) continue;
        b->setActive(true);
        // 2.
        if (auto* outline = b->getComponent<Outline>()) {
            outline->effectColor = buttonHighlight;
            outline->setEnabled(i == 0 && highlightSelectedButton);
        }
        if (auto* img = b->getComponent<Image>()) {
            img->sprite = troops[i].buttonImage;
            // The unit on the button wears this side's colour, as on the field.
            img->sideColor = master ? masterClientColor : clientColor;
        }
        // 3.
        b->setName(std::to_string(i));
        // 4. The index is read back from the name, as the button list's content expects.
        Ref<SceneObject> self = b;
        // The listener holds a Ref, not a bare pointer, so it can test that the button still
        // exists when pressed. A name that does not start with a number selects nothing.
        if (auto* button = b->getComponent<Button>())
            button->addListener([this, self] {
                if (!self) return;
                int unit = 0;
                const std::string& n = self->name();
                auto r = std::from_chars(n.data(), n.data() + n.size(), unit);
                if (r.ec == std::errc()) SelectUnit(unit);
            });
        // 5.
        if (auto* t = b->getComponentInChildren<Text>(true)) t->text = buttonText(troops[i]);
        // 6.
        troops[i].button = b;
    }
}

void CastleMultiplayer::SelectUnit(int unit) {
    const bool valid = unit >= 0 && unit < static_cast<int>(troops.size());
    if (highlightSelectedButton) {
        // All outlines go off before one goes on, so at most one button is highlighted.
        for (auto& t : troops)
            if (SceneObject* b = t.button.get())
                if (auto* o = b->getComponent<Outline>()) o->setEnabled(false);
        if (valid)
            if (SceneObject* b = troops[static_cast<size_t>(unit)].button.get())
                if (auto* o = b->getComponent<Outline>()) o->setEnabled(true);
    }
    // A button index outside the list would make the next press read past it.
    if (valid) selectedUnit = unit;
}

// ------------------------------------------------------------------ deployment

bool CastleMultiplayer::onWrongHalf(float xPos, float cx) {
    // A strip of 2 on each side of the middle line is closed too. For a castle at x = -10, a press
    // at -2 passes and one at -1 is refused. A castle at exactly 0 has no wrong half. `CanSpawn`
    // and `checkClientSpawn` share this rule, so both peers judge a press alike.
    return (xPos > -2 && cx < 0) || (xPos < 2 && cx > 0);
}

// One press is either a deployment or a bomb drop. `CanSpawn` refuses while the aim marker is
// shown, which is what lets the press fall through to the bomb part below.
void CastleMultiplayer::TrySpawn() {
    GameUI* ui = gameUI.get();
    RaycastHit hit;
    const bool any = Physics::raycastFromScreen(castle_detail::pointerPosition(), hit);
    // `CanSpawn` comes last because it can start the wrong-side warning; a press that missed the
    // ground must not trigger it.
    if (any && hit.tag() == "Battle ground" && CanSpawn(hit.point.x)) {
        if (selectedUnit < 0 || selectedUnit >= static_cast<int>(troops.size())) return;
        const Troop& troop = troops[static_cast<size_t>(selectedUnit)];
        if (gold < static_cast<float>(troop.troopCosts)) {
            startRoutine("GoldWarning", GoldWarning());
            return;
        }
        if (spawnCircle) world().instantiate(spawnCircle, hit.point, Quat::identity());
        const Vec3 position = hit.point + Vec3::up() * 0.25f;
        if (master) {
            if (SpawnUnit(position, true, selectedUnit)) ++unitsCreatedForMaster;
        } else if (NetViewComponent* v = viewOf(*this)) {
            // The client pays at the press, without waiting for an answer; the master charges its
            // ledger when the request is carried out.
            v->rpc("ClientSpawn", net::RpcTarget::MasterClient, position, selectedUnit);
            ++deployRequestsSent;
            deployRequestTimes.push_back(world().time().time);
        }
        gold -= static_cast<float>(troop.troopCosts);
        UpdateUnitButtons();
        return;
    }
    // The bomb drop: with the aim marker shown, a press over the HUD cancels it, a press on the
    // field drops it.
    if (!ui || !shown(ui->bombRange)) return;
    // Cancelling only hides the marker. `bombProgress` is reset in `SpawnBombMaster` alone, so the
    // charge is kept for another try.
    if (EventSystem::isPointerOverWidget()) show(ui->bombRange, false);
    else if (any) SpawnBombMaster(hit.point);
}

// Not a pure test: the last step may show a warning. The silent refusals stand before it, so the
// warning appears only for a press that nothing else ruled out.
bool CastleMultiplayer::CanSpawn(float xPos) {
    GameUI* ui = gameUI.get();
    // 1.
    if (BoxSelectUnits* box = boxSelection.get(); box && box->enabled()) return false;
    if (ui && shown(ui->bombRange)) return false;
    if (EventSystem::isPointerOverWidget()) return false;
    // 2. On the touch controls a tap deploys only in deploy mode.
    if (!MobileMultiplayer::deployMode && touchControls()) return false;
    // 3.
    if (!ownHalfOnly) return true;
    // 4.
    const float cx = gameObject().position().x;
    if (onWrongHalf(xPos, cx)) {
        // A castle at negative x shows warning 1, one at positive x warning 0. Zero cannot get
        // here, since `onWrongHalf` is false for it.
        startRoutine(EnemySide(cx < 0 ? 1 : 0));
        return false;
    }
    return true;
}

int CastleMultiplayer::aliveUnits(const std::string& tag) const {
    if (tag.empty()) return 0;
    int n = 0;
    for (SceneObject* o : world().findWithTag(tag)) {
        Unit* u = o->getComponent<Unit>();
        // `DestroyUnit` marks a unit dead before the object goes; such units must not use up the
        // side's cap.
        if (u && !u->dead() && !o->isDestroyed()) ++n;
    }
    return n;
}

// Creates units for both sides, on the master only. It runs on the castle of the side that
// deploys, whose rotation turns the unit. Null means nothing was created, and `ClientSpawn` then
// charges nothing.
SceneObject* CastleMultiplayer::SpawnUnit(Vec3 position, bool masterClient, int selected) {
    NetworkSystem* ns = NetworkSystem::find(world());
    if (!ns || !master) return nullptr;
    // 2.
    const Template* tpl = nullptr;
    if (selected == -1) tpl = &skeleton;
    else if (selected >= 0 && selected < static_cast<int>(troops.size()))
        tpl = &troops[static_cast<size_t>(selected)].deployableTroops;
    if (!tpl || !*tpl) {
        refuse(world(), "SpawnUnit", "no such troop");
        return nullptr;
    }
    const std::string& sideTag = masterClient ? masterClientUnit : clientUnit;
    // The master's own deployments come here without `checkClientSpawn`, so the cap is tested here
    // as well. With a cap of 40, the 40th unit passes and the 41st is refused.
    if (aliveUnits(sideTag) >= maxUnitsPerSide) {
        refuse(world(), "SpawnUnit", "unit cap");
        return nullptr;
    }
    // 1.
    const Quat rotation = gameObject().rotation() * Quat::euler(0, -90, 0);
    // 3.
    SceneObject* o = ns->instantiate(tpl->name, position, rotation);
    if (!o) return nullptr;
    // 4.
    if (spawnEffect) ns->instantiate(spawnEffect.name, position, Quat::identity());
    // 5. Before the unit's start: its set-up tells the other peer the side.
    if (masterClient) {
        if (Unit* u = o->getComponent<Unit>()) u->local = true;
        else if (Unit* cu = o->getComponentInChildren<Unit>(true)) cu->local = true;
    }
    return o;
}

void CastleMultiplayer::ClientSpawn(Vec3 position, int selected, const NetMessageInfo&) {
    if (battleEnded) {
        if (CastleMultiplayer* own = local()) ++own->lateClientRequests;
        return;
    }
    // The gate has checked that this is the master's copy of the sender's own castle and that
    // the battle runs. A flood is bounded first, so refused requests cost their share too.
    const float now = static_cast<float>(world().time().time);
    // Tokens refill with time up to one second's worth. At a limit of 5, a sixth request in the
    // same instant is refused, and 0.25 s later 1.25 tokens let one through.
    requestTokens_ = std::min(maxClientRequestsPerSecond,
                              requestTokens_ + (now - lastRequestTime_) * maxClientRequestsPerSecond);
    // Moved on even when the request is refused: the time up to now is already in the tokens and
    // would otherwise count twice.
    lastRequestTime_ = now;
    if (requestTokens_ < 1) {
        refuse(world(), "ClientSpawn", "request rate");
        return;
    }
    requestTokens_ -= 1;
    // Must precede the check, which compares the price with the ledger as it stands.
    updateLedger();
    std::string why = checkClientSpawn(position, selected);
    if (!why.empty()) {
        refuse(world(), "ClientSpawn", why);
        return;
    }
    if (!SpawnUnit(position, false, selected)) return;
    // Charged only once the unit exists. The index is in range because `checkClientSpawn` has
    // passed it.
    clientGoldLedger -= static_cast<float>(troops[static_cast<size_t>(selected)].troopCosts);
    if (CastleMultiplayer* own = local()) ++own->unitsCreatedForClient;
}

// Returns the reason for a refusal, or an empty string to accept. The order matters: the index is
// tested before it reads a price, and the position before it is used in comparisons and the ray.
std::string CastleMultiplayer::checkClientSpawn(Vec3 position, int selected) {
    // `SpawnUnit` accepts -1 as the skeleton, which has no entry in `troops` and so no price; a
    // client must be stopped here.
    if (selected == -1) return "skeletons are the master's own";
    if (selected < 0 || selected >= static_cast<int>(troops.size())) return "troop index outside the list";
    // A NaN would slip through `onWrongHalf`, where comparisons with it are false.
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z))
        return "not a position";
    if (ownHalfOnly && onWrongHalf(position.x, gameObject().position().x)) return "wrong half";
    // A deployment stands 0.25 above the point pressed on the battle ground.
    static thread_local std::vector<RaycastHit> hits;
    // For ground at height 0 an honest position is at 0.25, so the ray runs from 0.75 down to
    // -0.75. All hits are searched, since something else may lie above the ground.
    Physics::raycastAll(Ray{position + Vec3::up() * 0.5f, Vec3{0, -1, 0}}, hits, 1.5f);
    bool ground = false;
    for (const RaycastHit& h : hits)
        if (h.tag() == "Battle ground") ground = true;
    if (!ground) return "not above the battle ground";
    if (clientGoldLedger < static_cast<float>(troops[static_cast<size_t>(selected)].troopCosts))
        return "gold ledger cannot pay";
    if (aliveUnits(clientUnit) >= maxUnitsPerSide) return "unit cap";
    return {};
}

// ------------------------------------------------------------------ warnings

Routine CastleMultiplayer::GoldWarning() {
    GameUI* ui = gameUI.get();
    // A warning already on screen is left to its own routine, so repeated presses start no second
    // timer that would hide it.
    if (!ui || !ui->goldWarning || shown(ui->goldWarning)) co_return;
    // The Ref is kept across the wait because the object may be gone by then; `show` does nothing
    // in that case.
    Ref<SceneObject> w = ui->goldWarning;
    show(w, true);
    co_await Wait(2.0);
    show(w, false);
}

Routine CastleMultiplayer::EnemySide(int side) {
    GameUI* ui = gameUI.get();
    // The index is checked against the list, so a UI with fewer warnings simply shows none.
    if (!ui || side < 0 || side >= static_cast<int>(ui->wrongSideWarnings.size())) co_return;
    Ref<SceneObject> w = ui->wrongSideWarnings[static_cast<size_t>(side)];
    show(w, true);
    co_await Wait(1.0);
    show(w, false);
}

}  // namespace kelm

namespace kelm {

namespace {
// Running 64-bit hash: each byte is mixed in by xor, then multiplied, so the order of the values
// counts. Unsigned overflow wraps and is part of the method.
struct Fnv {
    uint64_t h = 1469598103934665603ull;
    void bytes(const void* p, size_t n) {
        auto* b = static_cast<const unsigned char*>(p);
        for (size_t i = 0; i < n; ++i) {
            h ^= b[i];
            h *= 1099511628211ull;
        }
    }
    void str(const std::string& s) {
        // The length goes in first so that neighbouring strings cannot blur: "ab", "c" and "a",
        // "bc" give different input. The fixed 64-bit type keeps it independent of the width of
        // size_t.
        const uint64_t n = s.size();
        bytes(&n, sizeof n);
        bytes(s.data(), s.size());
    }
    // Hashes the bits, not the value: floats that differ only in the last place, or 0 and -0, give
    // different digests.
    void num(float f) { bytes(&f, sizeof f); }
    void num(int i) { bytes(&i, sizeof i); }
};

void digestUnit(Fnv& f, const Template& t) {
    f.str(t.name);
    const SceneObject* root = t.get();
    const Unit* u = root ? root->getComponent<Unit>() : nullptr;
    if (!u && root) u = root->getComponentInChildren<Unit>(true);
    if (!u) {
        // A template without a Unit still leaves a mark after its name, instead of adding nothing.
        f.num(-1);
        return;
    }
    f.num(u->health);
    f.num(u->damage);
    f.num(u->minAttackDistance);
    f.num(u->castleStoppingDistance);
    f.str(u->unitType);
    f.num(u->wizard ? 1 : 0);
    f.num(u->skeletonCount);
    f.num(u->skeletonDelay);
}
}  // namespace

// Condenses the listed settings into one text that is equal for equal content. Adding, dropping or
// reordering a value here changes the digest, so peers comparing it must run the same sequence.
std::string CastleMultiplayer::contentDigest() const {
    Fnv f;
    f.num(static_cast<int>(troops.size()));
    for (const Troop& t : troops) {
        digestUnit(f, t.deployableTroops);
        f.num(t.troopCosts);
    }
    digestUnit(f, skeleton);
    f.num(maxGold);
    f.num(goldDelay);
    f.num(goldAmount);
    f.num(maxUnitsPerSide);
    // The count precedes the strengths, as with the troops above, so the length of each list is
    // part of the digest.
    f.num(static_cast<int>(castleParts.size()));
    for (const CastlePart& p : castleParts) f.num(p.strength);
    // Sixteen hex digits and the terminator; the zero padding keeps the length fixed.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(f.h));
    return buf;
}

}  // namespace kelm

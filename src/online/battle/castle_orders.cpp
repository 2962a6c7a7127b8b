// Selection mode, the selection label and move orders of the castle controller.
#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "castle_internal.h"
#include "online/battle/box_select_units.h"
#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "online/battle/mobile_multiplayer.h"
#include "online/battle/unit.h"
#include "platform/core/scene_helpers.h"
#include "platform/core/scene_object.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/render/camera.h"
#include "platform/ui/image.h"

namespace kelm {

using castle_detail::refuse;
using castle_detail::viewOf;

namespace {
// Calls setActive only when the state differs, so repeated orders can ask for the marker again at
// no cost. An empty reference is ignored.
void show(const Ref<SceneObject>& o, bool on) {
    if (SceneObject* x = o.get())
        if (x->activeSelf() != on) x->setActive(on);
}
}  // namespace

bool CastleMultiplayer::touchControls() const {
    SceneObject* m = findByName(world(), "Mobile multiplayer");
    return m && m->activeInHierarchy();
}

// ------------------------------------------------------------------ selection mode

void CastleMultiplayer::ChangeSelectionMode() {
    BoxSelectUnits* box = boxSelection.get();
    if (!box) return;
    // 1.
    box->setEnabled(!box->enabled());
    // Read back from the box instead of being flipped on its own, so the flag and the box cannot
    // disagree after this call.
    selectionMode = box->enabled();
    GameUI* ui = gameUI.get();
    // 2.
    if (ui)
        if (Image* b = ui->selectionButton.get()) b->color = selectionMode ? Color{1, 0, 0, 1} : Color{1, 1, 1, 1};
    // 3.
    if (!selectionMode) {
        ClearSelection();
        if (ui) show(ui->boxSelectTarget, false);
    }
    // 4. Deploy mode and selection mode exclude each other; the arrows pan only outside both.
    if (touchControls()) {
        if (selectionMode && MobileMultiplayer::deployMode)
            if (SceneObject* m = findByName(world(), "Mobile multiplayer"))
                if (auto* mm = m->getComponent<MobileMultiplayer>()) mm->ToggleDeployMode();
        // Comes after the toggle because it reads deployMode again; computed earlier, it would use
        // the state from before deploy mode was left.
        MobileMultiplayer::camEnabled = !selectionMode && !MobileMultiplayer::deployMode;
    }
}

void CastleMultiplayer::ClearSelection() {
    for (Unit* u : world().findObjectsOfType<Unit>()) u->selected = false;
}

// Filters by selection and life only, not by side. For a client's order the side is checked on the
// master, in MoveSelectedRPC.
std::vector<Unit*> CastleMultiplayer::SelectedUnits() {
    std::vector<Unit*> out;
    for (Unit* u : world().findObjectsOfType<Unit>())
        if (u->selected && !u->gameObject().isDestroyed() && !u->dead()) out.push_back(u);
    return out;
}

void CastleMultiplayer::CheckSelectionModeLabel() {
    BoxSelectUnits* box = boxSelection.get();
    if (box && box->enabled()) {
        GameUI* ui = gameUI.get();
        // A press restarts the clock and a release within 0.3 s counts as a click. With frames of
        // 0.02 s, a release ten frames after the press sees 0.2 and shows the label; twenty frames
        // after, it sees 0.4 and does not. The label must be inactive, so a second click does not
        // start a second routine while it shows.
        if (castle_detail::primaryDown()) clickTime = 0;
        else if (clickTime < 0.3f && castle_detail::primaryUp() && ui && ui->selectionModeLabel && !ui->selectionModeLabel->activeSelf())
            startRoutine("SelectionModeLabel", SelectionModeLabel());
    }
    // Added after the test and also outside selection mode, so the clock keeps running whether or
    // not the box is enabled.
    clickTime += world().time().deltaTime;
}

Routine CastleMultiplayer::SelectionModeLabel() {
    GameUI* ui = gameUI.get();
    if (!ui || !ui->selectionModeLabel) co_return;
    // The reference is copied and resolved again after the wait, so ui is not touched once the
    // routine resumes.
    Ref<SceneObject> label = ui->selectionModeLabel;
    show(label, true);
    co_await Wait(1.0);
    show(label, false);
}

// ------------------------------------------------------------------ the pointer on the field

bool CastleMultiplayer::CompareTag(const std::string& tag) const {
    // Without this an untagged hit would match a side tag that is itself empty.
    if (tag.empty()) return false;
    return tag == "Battle ground" || tag == clientUnit || tag == masterClientUnit;
}

// Returns the zero vector for no camera, no hit or a hit with another tag, so callers must test
// for it before using the point. With groundOnly, a unit under the pointer also gives zero.
Vec3 CastleMultiplayer::MousePositionInWorld(bool groundOnly) {
    Camera* cam = Camera::main();
    if (!cam) return Vec3::zero();
    RaycastHit hit;
    if (!Physics::raycast(cam->screenPointToRay(castle_detail::pointerPosition()), hit)) return Vec3::zero();
    if (!CompareTag(hit.tag())) return Vec3::zero();
    if (groundOnly && hit.tag() != "Battle ground") return Vec3::zero();
    return hit.point;
}

// ------------------------------------------------------------------ move orders

void CastleMultiplayer::MoveOrder() {
    GameUI* ui = gameUI.get();
    // 1.
    if (ui) show(ui->boxSelectTarget, true);
    // 2. The zero vector is no point: the marker stays, nothing is sent.
    const Vec3 p = MousePositionInWorld(true);
    if (p == Vec3::zero()) return;
    // 3.
    if (ui)
        if (SceneObject* marker = ui->boxSelectTarget.get()) marker->setPosition(p);
    const std::vector<Unit*> units = SelectedUnits();
    // Counts orders that found a ground point, even with nothing selected; moveCallsSent counts
    // the network calls instead.
    ++moveOrdersSent;
    // 4.
    if (master) {
        MoveSelected(p, units);
        return;
    }
    // 5.
    sendMoveOrder(p, orderIds(units));
}

// Units without a network view or with id 0 are left out, so the result can be shorter than the
// selection.
std::vector<int> CastleMultiplayer::orderIds(const std::vector<Unit*>& units) {
    std::vector<int> ids;
    ids.reserve(units.size());
    for (Unit* u : units)
        if (auto* v = u->gameObject().getComponent<NetViewComponent>(); v && v->id() != 0) ids.push_back(v->id());
    return ids;
}

std::vector<std::vector<int>> CastleMultiplayer::moveOrderCalls(const std::vector<int>& ids) {
    // An empty order still goes out as one call (it changes nothing on the master). A big one is
    // cut at the wire's array limit instead of being dropped whole.
    std::vector<std::vector<int>> calls;
    size_t at = 0;
    do {
        // With a limit of 100, for example, 250 ids give calls of 100, 100 and 50. The limit must
        // be above zero, or the loop would not advance.
        const size_t n = std::min(kMaxIdsPerCall, ids.size() - at);
        calls.emplace_back(ids.begin() + static_cast<std::ptrdiff_t>(at), ids.begin() + static_cast<std::ptrdiff_t>(at + n));
        at += n;
    } while (at < ids.size());
    return calls;
}

void CastleMultiplayer::sendMoveOrder(Vec3 targetPosition, const std::vector<int>& ids) {
    NetViewComponent* v = viewOf(*this);
    if (!v) return;
    // Every part carries the same target, so the master can apply each one by itself. Only calls
    // that rpc accepts are counted.
    for (const std::vector<int>& part : moveOrderCalls(ids))
        if (v->rpc("MoveSelectedRPC", net::RpcTarget::MasterClient, targetPosition, part)) ++moveCallsSent;
}

void CastleMultiplayer::MoveSelected(Vec3 targetPosition, const std::vector<Unit*>& units) {
    if (units.empty()) return;
    ++moveOrdersApplied;
    // Keeps the record bounded by dropping it whole when the new order does not fit: with a limit
    // of 100, 90 entries and 20 new ones leave just the 20. An order larger than the limit is
    // still carried out but not recorded.
    if (issuedOrders.size() + units.size() > kMaxIssuedOrders) issuedOrders.clear();
    for (Unit* u : units) {
        u->clickedPosition = targetPosition;
        ++unitsOrdered;
        if (units.size() <= kMaxIssuedOrders) issuedOrders.push_back({Ref<Unit>(u), targetPosition});
    }
}

void CastleMultiplayer::MoveSelectedRPC(Vec3 targetPosition, std::vector<int> ids, const NetMessageInfo&) {
    NetworkSystem* ns = NetworkSystem::find(world());
    if (!ns || !master) return;
    // Sent before the result reached the client: late, not forged.
    if (battleEnded) {
        if (CastleMultiplayer* own = local()) ++own->lateClientRequests;
        return;
    }
    // Zero is what MousePositionInWorld returns for no point, so it is refused along with NaN and
    // infinity before any unit is touched.
    if (!std::isfinite(targetPosition.x) || !std::isfinite(targetPosition.y) || !std::isfinite(targetPosition.z) ||
        targetPosition == Vec3::zero()) {
        refuse(world(), "MoveSelectedRPC", "not a position");
        return;
    }
    ++moveCallsReceived;
    // Only the client's own living units follow its order; anything else is skipped and counted.
    std::vector<Unit*> units;
    // Lives for one call only, so a repeated id is caught within a part but not across the parts
    // of a split order.
    std::unordered_set<int> seen;
    for (int id : ids) {
        if (!seen.insert(id).second) {
            refuse(world(), "MoveSelectedRPC", "duplicate id");
            continue;
        }
        SceneObject* o = ns->objectOf(id);
        Unit* u = o && !o->isDestroyed() ? o->getComponent<Unit>() : nullptr;
        if (!o) {
            // A unit that died while the order travelled is no fault of the client.
            CastleMultiplayer* own = local();
            if (!own || !own->goneUnitIds_.count(id)) refuse(world(), "MoveSelectedRPC", "unknown id");
            continue;
        }
        if (!u) {
            refuse(world(), "MoveSelectedRPC", "not a unit");
            continue;
        }
        // Skipped without a refusal, since a unit may die while the order is on its way.
        if (u->dead()) continue;
        if (o->tag() != clientUnit) {
            refuse(world(), "MoveSelectedRPC", "not the client's unit");
            continue;
        }
        units.push_back(u);
    }
    // Refused ids do not void the order: the remaining units still move, and an empty list ends in
    // MoveSelected without being counted.
    MoveSelected(targetPosition, units);
}

}  // namespace kelm

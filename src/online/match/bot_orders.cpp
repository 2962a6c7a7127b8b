// The online bot's command of its army (--bot orders=1): it drags a box over a group of its own
// units, orders them towards the enemy castle with the secondary button, and drops the bomb
// on the thickest enemy group once charged. It acts through the pointer like a player; in a
// --touch run through the touch controls (deploy switch, select/move switch, taps).
#include <algorithm>
#include <cmath>
#include <string>

#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "online/battle/mobile_multiplayer.h"
#include "online/battle/box_select_units.h"
#include "online/battle/unit.h"
#include "online/match/initialize_game.h"
#include "online/match/bot_orders.h"
#include "online/match/online_report.h"
#include "platform/core/once.h"
#include "platform/core/run_report.h"
#include "platform/core/scene_helpers.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/render/camera.h"

namespace kelm {

namespace {

bool ordersOn() {
    auto& m = RunHooks::botOptions();
    auto it = m.find("orders");
    return it != m.end() && it->second != "0";
}

class OrdersBot {
public:
    void frame(World& w, double runTime) {
        auto* ig = w.findObjectOfType<InitializeGame>();
        CastleMultiplayer* c = CastleMultiplayer::local();
        if (!ig || !ig->started() || !c || !c->gameUI || c->battleEnded) {
            step_ = 0;
            return;
        }
        Camera* cam = Camera::main();
        if (!cam) return;
        SceneObject* mobile = findByName(w, "Mobile multiplayer");
        MobileMultiplayer* mm = mobile && mobile->activeInHierarchy() ? mobile->getComponent<MobileMultiplayer>() : nullptr;
        touch_ = mm != nullptr;
        // A tap ends in the frame after its press.
        if (pendingRelease_ && runTime > pressedAt_) release(lastTap_);
        if (battle_ != c->gameObject().serial()) {
            battle_ = c->gameObject().serial();
            report_ = Report{};
            probeUntil_ = touch_ ? runTime + probeSeconds() : -1;
        }
        // Touch: first ground taps with deploy mode off (they must deploy nothing), then deploy
        // mode stays on between the orders.
        if (mm && runTime < probeUntil_) {
            if (MobileMultiplayer::deployMode) mm->ToggleDeployMode();
            if (runTime >= nextProbeTap_ && !pendingRelease_) {
                nextProbeTap_ = runTime + 0.3;
                // A tap on open ground of the own half that would deploy with the gold at hand.
                const float cx = c->gameObject().position().x;
                const Vec3 s = cam->worldToScreenPoint({cx * 0.6f, 0, static_cast<float>(probeTaps_ % 5) * 4 - 8});
                RaycastHit hit;
                const int sel = c->selectedUnit;
                const bool affordable = sel >= 0 && sel < static_cast<int>(c->troops.size()) &&
                                        c->gold >= static_cast<float>(c->troops[static_cast<size_t>(sel)].troopCosts);
                if (s.z > 0 && Physics::raycastFromScreen(*cam, {s.x, s.y}, hit) && hit.tag() == "Battle ground") {
                    tap({s.x, s.y}, runTime);
                    ++probeTaps_;
                    if (affordable) ++report_.probeTaps;
                }
            }
            report_.probeTaps = std::max(report_.probeTaps, 0);
            report_.probeDeploys = c->master ? c->unitsCreatedForMaster : c->deployRequestsSent;
            write();
            return;
        }
        if (mm && !c->selectionMode && !MobileMultiplayer::deployMode) mm->ToggleDeployMode();
        // A tap in move mode must give an order, never start a box.
        if (pendingRelease_ && orderTap_)
            if (BoxSelectUnits* box = c->boxSelection.get(); box && box->isSelecting) sawBox_ = true;
        now_ = runTime;
        if (runTime < next_) return;
        const std::string& own = c->master ? c->masterClientUnit : c->clientUnit;
        const std::string& enemy = c->master ? c->clientUnit : c->masterClientUnit;
        switch (step_) {
            case 0: {  // the bomb first when charged, else a group to command
                if (c->bombProgress >= 1 && bomb(w, *c, *cam, enemy)) {
                    next_ = runTime + 0.5;
                    return;
                }
                // A different lead each time, so a group just ordered can arrive before the
                // next box takes it again.
                Unit* lead = nthOf(w, own, lead_++);
                if (!lead) {
                    next_ = runTime + 1;
                    return;
                }
                leadPos_ = lead->gameObject().position();
                c->ChangeSelectionMode();  // the selection button's action
                if (mm && MobileMultiplayer::selectionModeMove) mm->SwitchSelectionMode();
                step_ = 1;
                next_ = runTime + 0.1;
                return;
            }
            case 1: {  // drag a box around the group
                const Vec3 s = cam->worldToScreenPoint(leadPos_);
                const float half = boxHalf();
                a_ = {s.x - half, s.y - half};
                b_ = {s.x + half, s.y + half};
                press(a_);
                step_ = 2;
                next_ = runTime + 0.05;
                return;
            }
            case 2:
                move(b_);
                step_ = 3;
                next_ = runTime + 0.05;
                return;
            case 3:
                ++report_.boxes;
                release(b_);
                step_ = 4;
                next_ = runTime + 0.1;
                return;
            case 4: {  // the order: towards the enemy castle, on the ground beside the lead
                const float dir = c->gameObject().position().x > 0 ? -1.0f : 1.0f;
                const Vec3 target{leadPos_.x + dir * 8, 0, leadPos_.z};
                const Vec3 s = cam->worldToScreenPoint(target);
                const int selected = static_cast<int>(c->SelectedUnits().size());
                report_.selected += selected;
                report_.maxSelected = std::max(report_.maxSelected, selected);
                ordersBefore_ = c->moveOrdersSent;
                sawBox_ = false;
                if (mm) {
                    if (!MobileMultiplayer::selectionModeMove) mm->SwitchSelectionMode();
                    tap({s.x, s.y}, runTime);
                    orderTap_ = true;
                } else {
                    Input::pushEvent(InputEvent::mouseMove({s.x, s.y}));
                    Input::pushEvent(InputEvent::mouseDown(1, {s.x, s.y}));
                }
                step_ = 5;
                next_ = runTime + 0.1;
                return;
            }
            case 5:
                ++report_.orderPresses;
                report_.ordersGiven += c->moveOrdersSent > ordersBefore_;
                report_.boxesOnOrderTaps += sawBox_;
                orderTap_ = false;
                write();
                if (!touch_) Input::pushEvent(InputEvent::mouseUp(1, Input::mousePosition2D()));
                if (mm && MobileMultiplayer::selectionModeMove) mm->SwitchSelectionMode();
                if (c->selectionMode) c->ChangeSelectionMode();
                step_ = 0;
                next_ = runTime + 3;
                return;
        }
    }

private:
    // What the summary shows of the bot's command ("ordersBot").
    struct Report {
        int boxes = 0;             // boxes dragged
        int selected = 0;          // units selected when the order was given, summed
        int maxSelected = 0;       // the most in one order
        int orderPresses = 0;      // presses meant as move orders (taps on touch)
        int ordersGiven = 0;       // of them, those that gave an order
        int boxesOnOrderTaps = 0;  // of them, those that started a box instead
        int bombs = 0;             // bombs aimed and tapped
        int probeTaps = -1;        // touch: ground taps with the gold to deploy while deploy mode was off
        int probeDeploys = -1;     // touch: what they deployed (units made / requests sent)
    };

    // Half the box's edge in pixels (--bot orders-box=N; a big one takes the whole army).
    static float boxHalf() {
        auto& m = RunHooks::botOptions();
        auto it = m.find("orders-box");
        if (it == m.end()) return 60;
        try {
            return std::max(1.0f, std::stof(it->second));
        } catch (...) {
            return 60;
        }
    }
    static double probeSeconds() {
        auto& m = RunHooks::botOptions();
        auto it = m.find("touch-probe");
        if (it == m.end()) return 3;
        try {
            return std::stod(it->second);
        } catch (...) {
            return 3;
        }
    }
    void write() {
        nlohmann::json j = {{"touch", touch_},
                            {"boxes", report_.boxes},
                            {"selected", report_.selected},
                            {"maxSelected", report_.maxSelected},
                            {"orderPresses", report_.orderPresses},
                            {"ordersGiven", report_.ordersGiven},
                            {"boxesOnOrderTaps", report_.boxesOnOrderTaps},
                            {"bombs", report_.bombs}};
        if (report_.probeTaps >= 0) j["touchProbe"] = {{"taps", report_.probeTaps}, {"deploys", report_.probeDeploys}};
        OnlineReport::current()["ordersBot"] = j;
    }

    static Unit* nthOf(World& w, const std::string& tag, int n) {
        std::vector<Unit*> alive;
        for (SceneObject* o : w.findWithTag(tag))
            if (auto* u = o->getComponent<Unit>(); u && !u->dead()) alive.push_back(u);
        if (alive.empty()) return nullptr;
        return alive[static_cast<size_t>(n) % alive.size()];
    }

    // The enemy unit with the most enemies within the blast; aims at it and presses.
    bool bomb(World& w, CastleMultiplayer& c, Camera& cam, const std::string& enemy) {
        const float reach = c.bombRange * 0.5f;
        std::vector<SceneObject*> es = w.findWithTag(enemy);
        SceneObject* best = nullptr;
        int bestN = 0;
        for (SceneObject* a : es) {
            int n = 0;
            for (SceneObject* b : es) n += distance(a->position(), b->position()) <= reach;
            if (n > bestN) {
                bestN = n;
                best = a;
            }
        }
        if (!best) return false;
        const Vec3 s = cam.worldToScreenPoint(best->position());
        if (s.z <= 0) return false;
        c.PlaceBomb();  // the bomb button's action
        tap({s.x, s.y}, now_);
        ++report_.bombs;
        write();
        return true;
    }

    void press(Vec2 p) {
        if (pendingRelease_) release(p);
        if (touch_) Input::pushEvent(InputEvent::touchBegin(kFinger, p));
        else {
            Input::pushEvent(InputEvent::mouseMove(p));
            Input::pushEvent(InputEvent::mouseDown(0, p));
        }
    }
    void move(Vec2 p) {
        if (touch_) Input::pushEvent(InputEvent::touchMove(kFinger, p));
        else Input::pushEvent(InputEvent::mouseMove(p));
    }
    void release(Vec2 p) {
        pendingRelease_ = false;
        if (touch_) Input::pushEvent(InputEvent::touchEnd(kFinger, p));
        else Input::pushEvent(InputEvent::mouseUp(0, p));
    }
    void tap(Vec2 p, double now) {
        press(p);
        pendingRelease_ = true;
        pressedAt_ = now;
        lastTap_ = p;
    }

    static constexpr int kFinger = 7;
    uint64_t battle_ = 0;
    Report report_;
    double probeUntil_ = -1, nextProbeTap_ = 0;
    int probeTaps_ = 0;
    bool orderTap_ = false, sawBox_ = false;
    int ordersBefore_ = 0;
    int lead_ = 0;
    int step_ = 0;
    double next_ = 0;
    bool touch_ = false;
    bool pendingRelease_ = false;
    double pressedAt_ = 0, now_ = 0;
    Vec2 lastTap_{};
    Vec3 leadPos_{};
    Vec2 a_{}, b_{};
};

}  // namespace

void installOrdersBot() {
    if (!runOnce("online orders bot")) return;
    static OrdersBot bot;
    auto previous = RunHooks::autoplay();
    RunHooks::autoplay() = [previous](World& w, double runTime) {
        if (previous) previous(w, runTime);
        if (ordersOn()) bot.frame(w, runTime);
    };
}

}  // namespace kelm

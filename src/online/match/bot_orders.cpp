// The online bot's command of its army (--bot orders=1): it drags a box over a group of its own
// units, orders them towards the enemy castle with the secondary button, and drops the bomb
// on the thickest enemy group once charged. It acts through the pointer like a player; in a
// --touch run through the touch controls (deploy switch, select/move switch, taps).
#include <cmath>
#include <string>

#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "online/battle/mobile_multiplayer.h"
#include "online/battle/unit.h"
#include "online/match/initialize_game.h"
#include "online/match/bot_orders.h"
#include "platform/core/once.h"
#include "platform/core/run_report.h"
#include "platform/core/scene_helpers.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/input/input.h"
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
        // Touch: deployment needs deploy mode, so the bot keeps it on between its orders.
        if (mm && !c->selectionMode && !MobileMultiplayer::deployMode) mm->ToggleDeployMode();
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
                Unit* lead = firstOf(w, own);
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
                a_ = {s.x - 60, s.y - 60};
                b_ = {s.x + 60, s.y + 60};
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
                release(b_);
                step_ = 4;
                next_ = runTime + 0.1;
                return;
            case 4: {  // the order: towards the enemy castle, on the ground beside the lead
                const float dir = c->gameObject().position().x > 0 ? -1.0f : 1.0f;
                const Vec3 target{leadPos_.x + dir * 12, 0, leadPos_.z};
                const Vec3 s = cam->worldToScreenPoint(target);
                if (mm) {
                    if (!MobileMultiplayer::selectionModeMove) mm->SwitchSelectionMode();
                    tap({s.x, s.y}, runTime);
                } else {
                    Input::pushEvent(InputEvent::mouseMove({s.x, s.y}));
                    Input::pushEvent(InputEvent::mouseDown(1, {s.x, s.y}));
                }
                step_ = 5;
                next_ = runTime + 0.1;
                return;
            }
            case 5:
                if (!touch_) Input::pushEvent(InputEvent::mouseUp(1, Input::mousePosition2D()));
                if (mm && MobileMultiplayer::selectionModeMove) mm->SwitchSelectionMode();
                if (c->selectionMode) c->ChangeSelectionMode();
                step_ = 0;
                next_ = runTime + 2.5;
                return;
        }
    }

private:
    static Unit* firstOf(World& w, const std::string& tag) {
        for (SceneObject* o : w.findWithTag(tag))
            if (auto* u = o->getComponent<Unit>(); u && !u->dead()) return u;
        return nullptr;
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

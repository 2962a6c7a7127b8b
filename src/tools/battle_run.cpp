/*
 * Reports the state of a battle as JSON and can play that battle by feeding in simulated input.
 * installBattleRunHooks() registers both with the run hooks, and the autoplay hook calls frame()
 * with the current run time. frame() starts afresh when the scene changes, counts losses, and then
 * sends one entry of queue_ per call. Only when the queue is empty does it ask plan() for the next
 * action, so taps, waits and camera moves play out over several frames. An action that needs more
 * than one round keeps its place in members such as rallyGoal_ and pendingEntry_, which plan() and
 * shop() check when they run again.
 */
#include "battle_run.h"

#include <algorithm>
#include <cmath>

#include "battle/character.h"
#include "battle/enemy_spawn_data.h"
#include "battle/enemy_spawner.h"
#include "battle/manager.h"
#include "battle/progress_keys.h"
#include "command/camera_border_restrict.h"
#include "command/cam_controller.h"
#include "command/character_manager.h"
#include "platform/app/screen.h"
#include "platform/core/decimal.h"
#include "platform/core/once.h"
#include "platform/core/random.h"
#include "platform/core/run_report.h"
#include "platform/core/scene_helpers.h"
#include "platform/core/world.h"
#include "platform/prefs/prefs_store.h"
#include "platform/render/camera.h"
#include "platform/ui/button.h"
#include "platform/ui/event_system.h"
#include "platform/ui/rect_transform.h"

namespace kelm {

// ---------------------------------------------------------------- summary

void addBattleSummary(World& w, nlohmann::json& out) {
    // Without a manager the report gets none of these keys.
    Manager* m = w.findObjectOfType<Manager>(true);
    if (!m) return;
    PrefsStore& prefs = PrefsStore::current();
    std::string current = prefs.getString(progress::kCurrentLevel);
    // An empty setting counts as level 1. Text that doesn't parse is reported unchanged, so
    // "level" can be a number or a string.
    auto level = parseDecimal(current.empty() ? "1" : current);
    out["level"] = level ? nlohmann::json(*level) : nlohmann::json(current);
    out["victory"] = Manager::victory;
    out["gameOver"] = Manager::gameOver;
    out["battleTime"] = m->time;
    out["enemiesKilled"] = Manager::enemiesKilled;
    out["gold"] = CharacterManager::gold;
    out["playerCastleStart"] = m->playerCastleStrengthStart;
    out["playerCastle"] = m->playerCastleStrength;
    out["enemyCastleStart"] = m->enemyCastleStrengthStart;
    out["enemyCastle"] = m->enemyCastleStrength;
    out["unitsAlive"] = {{"Knight", w.findWithTag("Knight").size()},
                         {"Enemy", w.findWithTag("Enemy").size()}};
    out["unitsDeployed"] = CharacterManager::unitsDeployed;
    out["enemiesSpawned"] = EnemySpawner::spawnedCount;
    out["unlockedLevel"] = prefs.getString(progress::kUnlockedLevel);
}

// ---------------------------------------------------------------- autoplay

namespace {
// The army the player builds, by troop index, repeated; types without a button are skipped.
constexpr int kComposition[] = {0, 1, 2, 0, 3, 1, 2, 4, 0, 3, 1, 2, 4, 3};
constexpr int kCompositionSize = sizeof(kComposition) / sizeof(kComposition[0]);

// Writes `out` only on success. It fails without a main camera, and for points behind the camera
// or off the screen.
bool screenOf(Vec3 world, Vec2& out) {
    Camera* cam = Camera::main();
    if (!cam) return false;
    Vec3 s = cam->worldToScreenPoint(world);
    // A point behind the camera can still project to x and y values inside the screen, so depth is
    // checked first.
    if (s.z <= 0) return false;
    if (s.x < 0 || s.y < 0 || s.x >= static_cast<float>(Screen::width()) ||
        s.y >= static_cast<float>(Screen::height()))
        return false;
    out = {s.x, s.y};
    return true;
}

// A point of the field on screen and not under a widget (a tap there reaches the field).
bool fieldPoint(Vec3 world, Vec2& out) {
    // The order matters: the raycast uses the position screenOf() has just written. `out` may
    // therefore be set even when the result is false.
    return screenOf(world, out) && EventSystem::raycastAll(out).empty();
}

// Mean position of a side's castle segments; false when it has none.
bool castleCentre(World& w, const char* tag, Vec3& out) {
    auto segs = w.findWithTag(tag);
    if (segs.empty()) return false;
    Vec3 sum{};
    for (auto* s : segs) sum += s->position();
    out = sum / static_cast<float>(segs.size());
    return true;
}
}  // namespace

// Drops all state tied to the previous scene, including queued input that would otherwise land in
// the new one. With lastDeployTry_ at -1, the 0.25 spacing in plan() is already met at run time 0,
// as 0 - (-1) = 1.
void BattleAutoplay::reset() {
    queue_.clear();
    nextType_ = 0;
    lastRally_ = 0;
    lastDeployTry_ = -1;
    seeded_ = false;
    shopDone_ = false;
    army_.clear();
    seen_.clear();
    unitsLost_ = 0;
    pendingEntry_ = -1;
    looked_.clear();
    rallyGoal_.reset();
}

// Press and release are separate entries, so the button stays down until the next frame() call.
// The move comes first to put the pointer in place before the press.
void BattleAutoplay::tapAt(Vec2 p) {
    queue_.push_back({InputEvent::mouseMove(p), InputEvent::mouseDown(0, p)});
    queue_.push_back({InputEvent::mouseUp(0, p)});
}

// An empty entry sends nothing but still takes one frame() call to remove, which holds plan() back
// that long.
void BattleAutoplay::queueWait(int frames) {
    for (int i = 0; i < frames; ++i) queue_.push_back({});
}

bool BattleAutoplay::widgetCenter(World& w, const char* name, Vec2& out) const {
    // The qualifier is needed: inside the class, the plain name would find this member instead of
    // the free function.
    return kelm::widgetCenter(findByName(w, name), out);
}

void BattleAutoplay::frame(World& w, double runTime) {
    if (w.activeSceneName() != scene_) {
        scene_ = w.activeSceneName();
        reset();
    }
    active_ = true;
    // panTo() uses this frame time to turn a distance into a number of frames. A negative
    // lastRunTime_ means there is no earlier call to measure from.
    if (lastRunTime_ >= 0) frameTime_ = static_cast<float>(runTime - lastRunTime_);
    lastRunTime_ = runTime;
    if (!seeded_) {
        // Seeding from the run's seed makes the scatter of deploy spots repeatable for the same
        // seed.
        rng_.seed(static_cast<uint32_t>(Random::currentSeed() * 2654435761u + 17));
        seeded_ = true;
    }
    countLosses(w);
    if (queue_.empty()) plan(w, runTime);
    if (queue_.empty()) return;
    for (const InputEvent& e : queue_.front()) Input::pushEvent(e);
    queue_.pop_front();
}

// The first active button under `root` whose click runs a method of this name.
SceneObject* buttonFor(SceneObject* root, std::string_view methodSuffix) {
    // An inactive object hides its whole subtree from the search. A null root gives null, so
    // callers can pass on a failed lookup. Names are compared by their ending: "openShop" also
    // matches "Menu.openShop".
    if (!root || !root->activeInHierarchy()) return nullptr;
    if (auto* b = root->getComponent<Button>())
        for (auto& binding : b->onClick.bindings)
            if (binding.method.size() >= methodSuffix.size() &&
                binding.method.compare(binding.method.size() - methodSuffix.size(),
                                       methodSuffix.size(), methodSuffix) == 0)
                return root;
    for (SceneObject* c : root->children())
        if (SceneObject* hit = buttonFor(c, methodSuffix)) return hit;
    return nullptr;
}

void BattleAutoplay::countLosses(World& w) {
    // A deployed unit that is gone was lost; summoned skeletons are not counted.
    for (auto it = army_.begin(); it != army_.end();)
        if (!*it) {
            // Erasing the entry ensures that a loss is counted once.
            ++unitsLost_;
            it = army_.erase(it);
        } else {
            ++it;
        }
    if (!Manager::victory && !Manager::gameOver)
        for (SceneObject* k : w.findWithTag("Knight"))
            if (k->name().rfind("Skeleton", 0) != 0 && !seen_.count(k->serial())) {
                // The serial stays in seen_ for the rest of the scene, so a unit joins army_ only
                // once however often this scan meets it.
                seen_.insert(k->serial());
                army_.emplace_back(k);
            }
}

// Returns true when it has queued a camera move; the caller then returns and tries again once the
// queue has drained. False means the point is well in view or the camera can't get closer, so
// callers still check the screen position themselves.
bool BattleAutoplay::panTo(World& w, Vec3 p) {
    SceneObject* rig = CamController::rig();
    if (!rig || CamController::movespeed <= 0) return false;
    // With the touch controls the keys do nothing: hold the on-screen arrows instead, one
    // finger each, as a player's thumbs would.
    const bool touch = w.find("Mobile") != nullptr;
    const float W = static_cast<float>(Screen::width()), H = static_cast<float>(Screen::height());
    Vec2 s;
    // Well inside the view, clear of the HUD's top and bottom rows.
    if (screenOf(p, s) && s.x > W * 0.2f && s.x < W * 0.8f && s.y > H * 0.28f && s.y < H * 0.72f)
        return false;
    Vec3 want = p;
    // Aiming for the nearest place the border allows lets the remaining distance shrink to zero;
    // otherwise a point outside it would keep the keys pressed for ever.
    if (auto* border = rig->getComponent<CameraBorderRestrict>()) want = border->clampToBorder(p);
    const Vec3 at = rig->position();
    const float dx = want.x - at.x, dz = want.z - at.z;
    // The lower bound keeps the divisions below from dividing by zero when no time has passed.
    const float perFrame = CamController::movespeed * std::max(frameTime_, 1e-3f);
    std::vector<InputEvent> down, up;
    int finger = 1;
    auto hold = [&](float d, KeyCode plus, KeyCode minus, const char* plusButton,
                    const char* minusButton) {
        // A gap under two frames of travel is left alone, so the camera doesn't swing back and
        // forth around its goal.
        if (std::abs(d) < perFrame * 2) return 0;
        if (touch) {
            Vec2 at2;
            if (!widgetCenter(w, d > 0 ? plusButton : minusButton, at2)) return 0;
            down.push_back(InputEvent::touchBegin(finger, at2));
            up.push_back(InputEvent::touchEnd(finger, at2));
            ++finger;
        } else {
            KeyCode k = d > 0 ? plus : minus;
            down.push_back(InputEvent::keyDown(k));
            up.push_back(InputEvent::keyUp(k));
        }
        return static_cast<int>(std::abs(d) / perFrame);
    };
    // Both directions are held for the longer of the two times. At 0.5 per frame, dx = 10 and dz =
    // 4 need 20 and 8 frames, so both are held for 20, and a later call corrects the overshoot in
    // z.
    int frames = std::max(hold(dx, KeyCode::Right, KeyCode::Left, "Move right", "Move left"),
                          hold(dz, KeyCode::Up, KeyCode::Down, "Move up", "Move down"));
    if (down.empty()) return false;  // at the border: the point is as close as it gets
    // Long moves are cut into pieces of at most 30 frames, so the position is measured again in
    // between.
    frames = std::clamp(frames, 1, 30);
    queue_.push_back(down);
    // With the press taking one entry, frames - 1 empty ones put the release exactly `frames`
    // calls after it.
    queueWait(frames - 1);
    queue_.push_back(up);
    return true;
}

// Takes one step per call: open the panel, pick an entry, press unlock, or close. True means input
// was queued and plan() must wait; false lets it go on to the start button.
bool BattleAutoplay::shop(World& w) {
    SceneObject* shopObj = w.find("Unit shop");
    SceneObject* panel = shopObj ? shopObj->findChild("shop panel") : nullptr;
    if (!panel || shopDone_) return false;
    Vec2 p;
    if (!panel->activeInHierarchy()) {
        if (kelm::widgetCenter(buttonFor(Manager::StartMenu.get(), "openShop"), p)) {
            tapAt(p);
            queueWait(2);
            return true;
        }
        // With no button to open the shop, give up for this scene so that the battle can still
        // start.
        shopDone_ = true;
        return false;
    }
    SceneObject* list = panel->findChild("Window/List");
    SceneObject* unlockButton = panel->findChild("Window/Unlock button");
    // The entry picked last: buy it when the shop offers it.
    if (pendingEntry_ >= 0) {
        const int k = pendingEntry_;
        // Cleared whether or not the purchase goes through, so an entry that can't be bought is
        // tried once and the search moves on.
        pendingEntry_ = -1;
        auto* b = unlockButton ? unlockButton->getComponent<Button>() : nullptr;
        if (b && b->isInteractable() && kelm::widgetCenter(unlockButton, p)) {
            tapAt(p);
            queueWait(2);
            (void)k;
            return true;
        }
    }
    // The cheapest locked type not looked at yet (the list runs from cheap to dear).
    PrefsStore& prefs = PrefsStore::current();
    for (size_t k = 1; list && k < list->childCount(); ++k) {
        SceneObject* entry = list->child(k);
        if (!entry || prefs.getInt("unit" + entry->name()) == 1) continue;
        if (std::find(looked_.begin(), looked_.end(), entry->name()) != looked_.end()) continue;
        // Noted before the tap, so each name is picked at most once and the search is sure to end.
        looked_.push_back(entry->name());
        if (kelm::widgetCenter(entry, p)) {
            tapAt(p);
            queueWait(2);
            pendingEntry_ = static_cast<int>(k);
            return true;
        }
    }
    // Set before the closing tap, so the next call returns false at the top and plan() presses
    // start.
    shopDone_ = true;
    if (kelm::widgetCenter(buttonFor(shopObj, "closePanel"), p)) {
        tapAt(p);
        queueWait(2);
        return true;
    }
    return false;
}

void BattleAutoplay::plan(World& w, double runTime) {
    Manager* m = w.findObjectOfType<Manager>();
    CharacterManager* cm = w.findObjectOfType<CharacterManager>();
    if (!m || !cm || !m->started() || Manager::victory || Manager::gameOver) return;
    // A start menu in front of the battle: spend the gems in the shop, then press start.
    if (SceneObject* menu = Manager::StartMenu.get(); menu && menu->activeInHierarchy()) {
        if (shop(w)) return;
        Vec2 p;
        if (kelm::widgetCenter(buttonFor(menu, "startBattle"), p)) {
            tapAt(p);
            queueWait(2);
        }
        return;
    }
    const bool touch = w.find("Mobile") != nullptr;

    Vec3 home{}, away{};
    bool haveHome = castleCentre(w, "Player Castle", home);
    bool haveAway = castleCentre(w, "Enemy Castle", away);
    if (!haveHome) home = {-50, 0, 0};
    if (!haveAway) away = {50, 0, 0};
    const Vec3 forward = (away - home).normalized();
    const auto knights = w.findWithTag("Knight");
    const auto enemies = w.findWithTag("Enemy");

    // A rally under way: the army is selected; send it on and leave selection mode.
    if (rallyGoal_) {
        // rallyGoal_ stays set while the camera moves, so this branch is entered again afterwards.
        if (panTo(w, *rallyGoal_)) return;
        Vec2 order;
        if (CharacterManager::selectionMode && fieldPoint(*rallyGoal_, order)) {
            queue_.push_back({InputEvent::mouseMove(order), InputEvent::mouseDown(1, order)});
            queue_.push_back({InputEvent::mouseUp(1, order)});
        }
        if (CharacterManager::selectionMode) {
            queue_.push_back({InputEvent::keyDown(KeyCode::Space)});
            queue_.push_back({InputEvent::keyUp(KeyCode::Space)});
        }
        // The goal is dropped even if a widget covered the point and no order was given; the next
        // rally picks a new one.
        rallyGoal_.reset();
        return;
    }
    if (CharacterManager::selectionMode) {
        // Left over from an interrupted rally: leave selection mode first.
        queue_.push_back({InputEvent::keyDown(KeyCode::Space)});
        queue_.push_back({InputEvent::keyUp(KeyCode::Space)});
        return;
    }

    // 1. The bomb, once charged, on the thickest crowd of enemies, or on any enemy at the gates.
    if (cm->bombProgress >= 1 && !cm->isPlacingBomb) {
        const float reach = cm->BombRange * 0.5f;
        SceneObject* best = nullptr;
        int bestCount = 0;
        // The cap limits the pairwise comparison to 400 x 400 = 160,000 distance checks.
        const size_t n = std::min<size_t>(enemies.size(), 400);
        for (size_t i = 0; i < n; ++i) {
            int count = 0;
            // Each enemy also counts itself. The threshold of 4 below is thus met by four enemies
            // close together, or by two when one of them is within 25 of home and gains the extra
            // 2.
            for (size_t j = 0; j < n; ++j)
                if (distance(enemies[i]->position(), enemies[j]->position()) <= reach * 0.8f)
                    ++count;
            bool threat = distance(enemies[i]->position(), home) < 25;
            if (threat) count += 2;
            if (count > bestCount) {
                bestCount = count;
                best = enemies[i];
            }
        }
        Vec2 bombButton, spot;
        if (best && bestCount >= 4) {
            if (panTo(w, best->position())) return;
            if (widgetCenter(w, "Bomb button", bombButton) && fieldPoint(best->position(), spot)) {
                tapAt(bombButton);
                // The frame in between separates the tap on the button from the tap that picks the
                // spot.
                queueWait(1);
                tapAt(spot);
                queueWait(2);
                return;
            }
        }
    }

    // 2. A rally: when the army outnumbers the enemies on the field, select it where it stands
    // and send it on towards the enemy castle.
    const int army = static_cast<int>(knights.size());
    // Whole-number form of a 3 to 2 advantage: 12 units against 8 enemies gives 24 >= 24 and
    // passes, against 9 it gives 24 >= 27 and fails. Touch play is left out because the rally is
    // steered with the space key and the mouse.
    if (!touch && runTime - lastRally_ > kRallyInterval && army >= kRallyArmy &&
        army * 2 >= static_cast<int>(enemies.size()) * 3) {
        Vec3 centre{};
        for (auto* k : knights) centre += k->position();
        centre = centre / static_cast<float>(army);
        if (panTo(w, centre)) return;
        // Stamped only after the camera is in place; stamping earlier would make the rally wait a
        // full interval after the first pan.
        lastRally_ = runTime;
        const float W = static_cast<float>(Screen::width()),
                    H = static_cast<float>(Screen::height());
        // Opposite corners of the selection drag, which spans nearly the full width but leaves out
        // the top and bottom strips.
        Vec2 a{W * 0.02f, H * 0.8f}, b{W * 0.98f, H * 0.18f};
        Vec3 goal = centre + forward * 20.0f;
        // Stops the goal 12 short of the enemy castle. With the castle 25 straight ahead,
        // advancing 20 would leave 5, so the goal becomes 13 ahead.
        if (dot(away - goal, forward) < 12) goal = away - forward * 12.0f;
        goal.y = 0;
        queue_.push_back({InputEvent::keyDown(KeyCode::Space)});
        queue_.push_back({InputEvent::keyUp(KeyCode::Space), InputEvent::mouseMove(a),
                          InputEvent::mouseDown(0, a)});
        queue_.push_back({InputEvent::mouseMove((a + b) * 0.5f)});
        queue_.push_back({InputEvent::mouseMove(b)});
        queue_.push_back({InputEvent::mouseUp(0, b)});
        rallyGoal_ = goal;
        return;
    }

    // 3. Deploy the next unit of the composition once it is affordable, in front of the castle.
    if (runTime - lastDeployTry_ < 0.25) return;
    // Stamped for failed attempts too, so selecting a unit and placing it happen in separate
    // attempts at least 0.25 apart.
    lastDeployTry_ = runTime;
    int type = -1;
    for (int k = 0; k < kCompositionSize; ++k) {
        int t = kComposition[(nextType_ + k) % kCompositionSize];
        if (t < static_cast<int>(cm->troops.size()) && cm->troops[static_cast<size_t>(t)].button) {
            type = t;
            // Stays on the slot found rather than the one after it, so the same type is tried
            // again until its deploy tap is queued.
            nextType_ = (nextType_ + k) % kCompositionSize;
            break;
        }
    }
    if (type < 0) return;
    // Waits for the gold rather than taking a cheaper type, which keeps the order of the
    // composition.
    if (CharacterManager::gold < cm->troops[static_cast<size_t>(type)].troopCosts) return;
    if (cm->selectedUnit != type) {
        Vec2 b;
        if (kelm::widgetCenter(cm->troops[static_cast<size_t>(type)].button.get(), b)) {
            tapAt(b);
            return;
        }
    }
    // 13 is the middle of the 10 to 16 range the spot is drawn from below, so the view centres on
    // the deploy area.
    const Vec3 front = home + forward * 13.0f;
    if (panTo(w, front)) return;
    std::uniform_real_distribution<float> across(-9.0f, 9.0f), along(10.0f, 16.0f);
    Vec3 side = cross(Vec3::up(), forward).normalized();
    Vec3 spot = home + forward * along(rng_) + side * across(rng_);
    spot.y = 0;
    Vec2 p;
    // If the spot is off screen or under a widget, nothing is queued and a later attempt draws a
    // new one for the same type.
    if (fieldPoint(spot, p)) {
        tapAt(p);
        nextType_ = (nextType_ + 1) % kCompositionSize;
    }
}

void installBattleRunHooks() {
    if (!runOnce("battle run hooks")) return;
    RunHooks::addSummary([](World& w, nlohmann::json& out) { addBattleSummary(w, out); });
    // Static because the hooks use it long after this function has returned.
    static BattleAutoplay player;
    RunHooks::autoplay() = [](World& w, double runTime) { player.frame(w, runTime); };
    RunHooks::addSummary([](World&, nlohmann::json& out) {
        // The key appears only when autoplay has run, so a missing value isn't mistaken for zero
        // losses.
        if (player.active()) out["unitsLost"] = player.unitsLost();
    });
}

}  // namespace kelm

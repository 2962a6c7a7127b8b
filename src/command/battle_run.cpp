/*
 * Adds battle results to the run summary and plays the battle through queued input. Each call of
 * frame sends one batch of events, and plan runs only when the queue is empty, so a tap or drag is
 * finished before the next choice. plan tries a bomb, then a rally, then a deployment, and returns
 * once one is queued. A change of the active scene's name clears the queue, the timers and the
 * place in the build order.
 */
#include "command/battle_run.h"

#include <algorithm>
#include <cmath>

#include "battle/character.h"
#include "battle/enemy_spawn_data.h"
#include "battle/enemy_spawner.h"
#include "battle/manager.h"
#include "battle/progress_keys.h"
#include "command/character_manager.h"
#include "platform/app/screen.h"
#include "platform/core/random.h"
#include "platform/core/run_report.h"
#include "platform/core/world.h"
#include "platform/prefs/prefs_store.h"
#include "platform/render/camera.h"
#include "platform/ui/button.h"
#include "platform/ui/rect_transform.h"

namespace kelm {

// ---------------------------------------------------------------- summary

void addBattleSummary(World& w, nlohmann::json& out) {
    Manager* m = w.findObjectOfType<Manager>(true);
    if (!m) return;
    PrefsStore& prefs = PrefsStore::current();
    std::string current = prefs.getString(progress::kCurrentLevel);
    // An empty stored level counts as 1. A level that parses goes out as a number, other text as
    // the string itself.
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
constexpr int kComposition[] = {0, 1, 0, 2, 1, 0, 3, 2, 4, 1, 2, 3};
constexpr int kCompositionSize = sizeof(kComposition) / sizeof(kComposition[0]);

// Fails without a main camera and for points behind it or off the screen, leaving `out` untouched.
// The upper bounds are exclusive: on a screen 800 wide, x = 800 is rejected.
bool screenOf(Vec3 world, Vec2& out) {
    Camera* cam = Camera::main();
    if (!cam) return false;
    Vec3 s = cam->worldToScreenPoint(world);
    if (s.z <= 0) return false;
    if (s.x < 0 || s.y < 0 || s.x >= static_cast<float>(Screen::width()) ||
        s.y >= static_cast<float>(Screen::height()))
        return false;
    out = {s.x, s.y};
    return true;
}

// Accepts null, so callers can pass a lookup result unchecked. A rectangle at x 100 with width 40
// gives x 120.
bool rectCenter(SceneObject* o, Vec2& out) {
    if (!o || !o->activeInHierarchy()) return false;
    auto* rt = o->getComponent<RectTransform>();
    if (!rt) return false;
    Rect r = rt->rect();
    if (r.width <= 0 || r.height <= 0) return false;
    out = {r.x + r.width / 2, r.y + r.height / 2};
    return true;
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

// With lastDeployTry_ at -1 a deployment may be tried even at time 0, while lastRally_ at 0 holds
// rallies back until runTime passes kRallyInterval.
void BattleAutoplay::reset() {
    queue_.clear();
    nextType_ = 0;
    lastRally_ = 0;
    lastDeployTry_ = -1;
    seeded_ = false;
}

// Press and release are separate batches so that they arrive on different frames. The move comes
// first, so the pointer is already at p when the button goes down.
void BattleAutoplay::tapAt(Vec2 p) {
    queue_.push_back({InputEvent::mouseMove(p), InputEvent::mouseDown(0, p)});
    queue_.push_back({InputEvent::mouseUp(0, p)});
}

// An empty batch still uses up one call of frame, which delays the next plan by that many frames.
void BattleAutoplay::queueWait(int frames) {
    for (int i = 0; i < frames; ++i) queue_.push_back({});
}

bool BattleAutoplay::widgetCenter(World& w, const char* name, Vec2& out) const {
    return rectCenter(findByName(w, name), out);
}

void BattleAutoplay::frame(World& w, double runTime) {
    if (w.activeSceneName() != scene_) {
        scene_ = w.activeSceneName();
        reset();
    }
    if (!seeded_) {
        rng_.seed(static_cast<uint32_t>(Random::currentSeed() * 2654435761u + 17));
        seeded_ = true;
    }
    if (queue_.empty()) plan(w, runTime);
    // plan may choose to do nothing, and front() must not be called on an empty queue.
    if (queue_.empty()) return;
    for (const InputEvent& e : queue_.front()) Input::pushEvent(e);
    queue_.pop_front();
}

// The first active button under `root` whose click runs a method of this name.
SceneObject* buttonFor(SceneObject* root, std::string_view methodSuffix) {
    // Parents are tested before children, and an inactive object hides its whole subtree. Only the
    // end of the method name has to match, and the size test comes first because the subtraction
    // would wrap for a shorter name.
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

void BattleAutoplay::plan(World& w, double runTime) {
    Manager* m = w.findObjectOfType<Manager>();
    CharacterManager* cm = w.findObjectOfType<CharacterManager>();
    if (!m || !cm || !m->started() || Manager::victory || Manager::gameOver) return;
    // A start menu in front of the battle: press its start button like a player.
    if (SceneObject* menu = Manager::StartMenu.get(); menu && menu->activeInHierarchy()) {
        Vec2 p;
        if (rectCenter(buttonFor(menu, "startBattle"), p)) {
            tapAt(p);
            queueWait(2);
        }
        // An open menu blocks all other actions, even when its button cannot be tapped yet; the
        // next plan tries again.
        return;
    }
    if (CharacterManager::selectionMode) {
        // Left over from an interrupted rally: leave selection mode first.
        queue_.push_back({InputEvent::keyDown(KeyCode::Space)});
        queue_.push_back({InputEvent::keyUp(KeyCode::Space)});
        return;
    }

    Vec3 home{}, away{};
    bool haveHome = castleCentre(w, "Player Castle", home);
    bool haveAway = castleCentre(w, "Enemy Castle", away);
    if (!haveHome) home = {-50, 0, 0};
    if (!haveAway) away = {50, 0, 0};
    const Vec3 forward = (away - home).normalized();

    // 1. The bomb, once charged, on the thickest crowd of enemies, or on any enemy at the gates.
    if (cm->bombProgress >= 1 && !cm->isPlacingBomb) {
        auto enemies = w.findWithTag("Enemy");
        // Half of BombRange is the blast radius, as in dropBomb. Crowds are counted within 80% of
        // it, which leaves a margin if the tap lands slightly off: BombRange 40 gives reach 20,
        // counted to 16.
        const float reach = cm->BombRange * 0.5f;
        SceneObject* best = nullptr;
        int bestCount = 0;
        // The loops below compare every pair, so the cap limits them to 160,000 distance tests.
        const size_t n = std::min<size_t>(enemies.size(), 400);
        for (size_t i = 0; i < n; ++i) {
            int count = 0;
            for (size_t j = 0; j < n; ++j)
                if (distance(enemies[i]->position(), enemies[j]->position()) <= reach * 0.8f)
                    ++count;
            bool threat = distance(enemies[i]->position(), home) < 25;
            // An enemy also counts itself, so a lone one near home scores 1 + 2 = 3 and just meets
            // the threshold below. Elsewhere it takes three close together.
            if (threat) count += 2;
            if (count > bestCount) {
                bestCount = count;
                best = enemies[i];
            }
        }
        Vec2 bombButton, spot;
        if (best && bestCount >= 3 && widgetCenter(w, "Bomb button", bombButton) &&
            screenOf(best->position(), spot)) {
            tapAt(bombButton);
            // The wait gives the button's click time to take effect, because a press drops the
            // bomb only while isPlacingBomb is set.
            queueWait(1);
            tapAt(spot);
            queueWait(2);
            return;
        }
    }

    // 2. A rally: select the army with a rectangle and send it at the enemy castle.
    const auto knights = w.findWithTag("Knight");
    if (runTime - lastRally_ > kRallyInterval && static_cast<int>(knights.size()) >= kRallyArmy &&
        !w.find("Mobile")) {
        // The timer restarts before the goal is tested, so a goal off the screen also waits a full
        // interval for its next try.
        lastRally_ = runTime;
        const float W = static_cast<float>(Screen::width()),
                    H = static_cast<float>(Screen::height());
        // On a 1000 by 500 screen the drag runs from (20, 390) to (980, 100).
        Vec2 a{W * 0.02f, H * 0.78f}, b{W * 0.98f, H * 0.2f};
        Vec3 goal = away - forward * 18.0f;
        Vec2 order;
        if (screenOf(goal, order)) {
            // Space turns selection mode on, the drag marks the knights and the right click gives
            // the order. The last space must come after the order, because leaving the mode clears
            // the selection. The drag is spread over frames since onGui marks units only while the
            // rectangle is visible.
            queue_.push_back({InputEvent::keyDown(KeyCode::Space)});
            queue_.push_back({InputEvent::keyUp(KeyCode::Space), InputEvent::mouseMove(a),
                              InputEvent::mouseDown(0, a)});
            queue_.push_back({InputEvent::mouseMove((a + b) * 0.5f)});
            queue_.push_back({InputEvent::mouseMove(b)});
            queue_.push_back({InputEvent::mouseUp(0, b)});
            queue_.push_back({InputEvent::mouseMove(order), InputEvent::mouseDown(1, order)});
            queue_.push_back({InputEvent::mouseUp(1, order)});
            queue_.push_back({InputEvent::keyDown(KeyCode::Space)});
            queue_.push_back({InputEvent::keyUp(KeyCode::Space)});
            return;
        }
    }

    // 3. Deploy the next unit of the composition once it is affordable.
    if (runTime - lastDeployTry_ < 0.25) return;
    lastDeployTry_ = runTime;
    int type = -1;
    for (int k = 0; k < kCompositionSize; ++k) {
        // The scan wraps round the list. With nextType_ at 3 and no button for type 2, it moves on
        // to index 4 and picks type 1.
        int t = kComposition[(nextType_ + k) % kCompositionSize];
        if (t < static_cast<int>(cm->troops.size()) && cm->troops[static_cast<size_t>(t)].button) {
            type = t;
            nextType_ = (nextType_ + k) % kCompositionSize;
            break;
        }
    }
    if (type < 0) return;
    // nextType_ stays on this entry while gold is short, so the build order waits for the unit
    // instead of skipping to a cheaper one.
    if (CharacterManager::gold < cm->troops[static_cast<size_t>(type)].troopCosts) return;
    if (cm->selectedUnit != type) {
        Vec2 b;
        if (rectCenter(cm->troops[static_cast<size_t>(type)].button.get(), b)) {
            // This tap only selects the type; a later plan finds it selected and goes on to place
            // it.
            tapAt(b);
            return;
        }
    }
    std::uniform_real_distribution<float> across(-12.0f, 12.0f), along(10.0f, 16.0f);
    Vec3 side = cross(Vec3::up(), forward).normalized();
    Vec3 spot = home + forward * along(rng_) + side * across(rng_);
    spot.y = 0;
    Vec2 p;
    if (screenOf(spot, p)) {
        tapAt(p);
        // An off-screen spot keeps the entry, and the next try draws a new spot.
        nextType_ = (nextType_ + 1) % kCompositionSize;
    }
}

void installBattleRunHooks() {
    static bool done = false;
    if (done) return;
    done = true;
    RunHooks::addSummary([](World& w, nlohmann::json& out) { addBattleSummary(w, out); });
    // Static because the hook goes on using it after this function has returned.
    static BattleAutoplay player;
    RunHooks::autoplay() = [](World& w, double runTime) { player.frame(w, runTime); };
}

}  // namespace kelm

/*
 * Plays the online mode without a person, steered by the bot options. Each call to frame looks for
 * the menu, the lobby or the battle in the scene and acts for the first one it finds. In battle,
 * taps are put into queue_ as batches of input events and played one batch per frame, so they take
 * the same path as a player's clicks; no new decision is made until the queue is empty. The
 * per-scene state is cleared when the scene name changes, whereas the random generator is seeded
 * once and carries on through later matches.
 */
#include "online_bot.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <sstream>

#include "online/battle/castle_multiplayer.h"
#include "online/battle/game_ui.h"
#include "online/match/initialize_game.h"
#include "online/match/lobby.h"
#include "online/match/main_menu.h"
#include "online/match/online_report.h"
#include "platform/app/application.h"
#include "platform/app/log.h"
#include "platform/app/screen.h"
#include "platform/core/random.h"
#include "platform/core/run_report.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/netbind/network_system.h"
#include "platform/physics/physics.h"
#include "platform/render/camera.h"
#include "platform/ui/event_system.h"
#include "platform/ui/input_field.h"
#include "platform/ui/rect_transform.h"
#include "rogue_client.h"

namespace kelm {

// The fallback stands in only for a missing key; a key stored with an empty value returns that
// empty value.
std::string botOption(const std::string& key, const std::string& fallback) {
    auto& m = RunHooks::botOptions();
    auto it = m.find(key);
    return it == m.end() ? fallback : it->second;
}

// Empty, unreadable or out-of-range text gives the fallback. Only the leading number is read, so
// "3s" counts as 3.
double botNumber(const std::string& key, double fallback) {
    std::string v = botOption(key);
    if (v.empty()) return fallback;
    try {
        return std::stod(v);
    } catch (...) {
        return fallback;
    }
}

namespace {

// Where a world point shows on screen, if it does, clear of every widget.
bool fieldPoint(Vec3 world, Vec2& out) {
    Camera* cam = Camera::main();
    if (!cam) return false;
    Vec3 s = cam->worldToScreenPoint(world);
    const float W = static_cast<float>(Screen::width()), H = static_cast<float>(Screen::height());
    // Rejects points behind the camera and keeps two pixels off the edges: at a width of 1280, x
    // must lie from 2 to just under 1278.
    if (s.z <= 0 || s.x < 2 || s.y < 2 || s.x >= W - 2 || s.y >= H - 2) return false;
    out = {s.x, s.y};
    // The point is already written when a widget turns it down, so callers must go by the return
    // value and not by out.
    return EventSystem::raycastAll(out).empty();
}

// Items that are no number are dropped without ending the list: "0,x,2" gives 0 and 2.
std::vector<int> parseTypes(const std::string& s) {
    std::vector<int> out;
    std::stringstream in(s);
    std::string item;
    while (std::getline(in, item, ','))
        try {
            out.push_back(std::stoi(item));
        } catch (...) {
        }
    return out;
}

RogueClient& rogue() {
    static RogueClient r;
    return r;
}

}  // namespace

void OnlineBot::frame(World& w, double runTime) {
    const std::string scene = w.activeSceneName();
    if (scene != scene_) {
        scene_ = scene;
        sceneSince_ = runTime;
        leftLobby_ = leftMatch_ = false;
        queue_.clear();
        nextType_ = -1;
        // Far enough in the past that the first deploy need not wait for the usual interval.
        lastDeploy_ = -10;
        deploys_ = misses_ = buttonClicks_ = 0;
        massBombDone_ = false;
        bombHoldUntil_ = -1;
        rogue().reset();
    }
    if (auto* mm = w.findObjectOfType<MainMenu>()) {
        menu(*mm, runTime);
        return;
    }
    if (auto* lobby = w.findObjectOfType<Lobby>()) {
        // Counted from the moment both players are in the room.
        NetworkSystem* ns = NetworkSystem::find(w);
        // Falling below two players clears the mark, so the time in the lobby starts again with
        // the next opponent.
        if (!ns || ns->session().playerCount() < 2) {
            pairedSince_ = -1;
            return;
        }
        if (pairedSince_ < 0) pairedSince_ = runTime;
        double after = botNumber("lobby-leave-after", -1);
        // A negative value, the default, means never leave; 0 leaves in the first frame with both
        // players present.
        if (after >= 0 && !leftLobby_ && runTime - pairedSince_ >= after) {
            leftLobby_ = true;
            lobby->LeaveRoom();
        }
        return;
    }
    if (auto* ig = w.findObjectOfType<InitializeGame>()) {
        // startedAt_ is not cleared on a scene change. A value older than sceneSince_ comes from
        // an earlier match: with 12 stored and a scene begun at 40, the start is stamped anew.
        // endedAt_ works the same way.
        if (ig->started() && startedAt_ < sceneSince_) startedAt_ = runTime;
        double quit = botNumber("quit-after-start", -1);
        if (quit >= 0 && ig->started() && runTime - startedAt_ >= quit) Application::quit();
        double after = botNumber("leave-after", -1);
        if (after >= 0 && ig->started() && !leftMatch_ && runTime - startedAt_ >= after) {
            leftMatch_ = true;
            ig->LeaveMatch();
        }
        // After a result the bot looks at the panel a moment, then takes its button.
        if (ig->BattleEnded()) {
            if (endedAt_ < sceneSince_) endedAt_ = runTime;
            // This repeats each frame until the scene changes; LoadMenu lets only its first call
            // through. When the run is to exit after the match, the menu is not asked for.
            if (runTime - endedAt_ >= 3 && !RunHooks::exitAfterMatch()) ig->LoadMenu();
            return;
        }
        if (ig->started() && !leftMatch_) battle(w, *ig, runTime);
    }
}

void OnlineBot::menu(MainMenu& mm, double runTime) {
    if (runTime - sceneSince_ < 0.5) return;
    SceneObject* nameScreen = mm.nameScreen.get();
    if (nameScreen && nameScreen->activeInHierarchy()) {
        // The process number keeps two bots on one machine apart in most cases: 54321 gives
        // "Player 4321".
        std::string name = botOption("name", "Player " + std::to_string(getpid() % 10000));
        if (InputField* in = mm.nameInput.get()) in->setText(name);
        mm.SubmitName();
        return;
    }
    SceneObject* main = mm.mainUI.get();
    // A search is running or the panel is hidden, so there is no button to press.
    if (mm.isConnecting || (main && !main->activeInHierarchy())) return;
    // A press that found no server is no match: count the matches that were left.
    int done = OnlineReport::matchesLeft();
    if (done >= static_cast<int>(botNumber("matches", 1))) return;
    const int searches = static_cast<int>(botNumber("searches", 0));
    // With the default of 0 the number of failed searches is not limited.
    if (searches > 0 && OnlineReport::searchesFailed() >= searches) return;
    // A search can fail at once and bring the panel back; without this pause the bot would press
    // again in the next frame.
    if (runTime - lastPress_ < 1) return;
    lastPress_ = runTime;
    mm.Battle();
}

// Press and release go into separate batches, so they fall in different frames.
void OnlineBot::tapAt(Vec2 p) {
    queue_.push_back({InputEvent::mouseMove(p), InputEvent::mouseDown(0, p)});
    queue_.push_back({InputEvent::mouseUp(0, p)});
}

void OnlineBot::battle(World& w, InitializeGame&, double runTime) {
    CastleMultiplayer* c = CastleMultiplayer::local();
    if (!c || !c->initialized() || !c->gameUI || c->battleEnded) return;
    if (!seeded_) {
        const bool isMaster = c->master;
        // The role is mixed into the seed so that two peers running with the same seed do not make
        // the same choices.
        rng_.seed(static_cast<uint32_t>(Random::currentSeed() * 2654435761u + (isMaster ? 101 : 202)));
        types_ = parseTypes(botOption("types"));
        seeded_ = true;
    }
    if (!queue_.empty()) {
        for (const InputEvent& e : queue_.front()) Input::pushEvent(e);
        queue_.pop_front();
        return;
    }
    // With this option set, RogueClient takes over the battle and the bot's own bombs and deploys
    // are skipped.
    if (botNumber("rogue", 0) != 0) {
        rogue().frame(w, *c, runTime - startedAt_);
        return;
    }
    if (c->master && botNumber("mass-bomb-at", -1) > 0 && !massBombDone_) massBomb(w, *c, runTime);
    if (botNumber("bomb", 1) != 0 && c->bombProgress >= 1) {
        bomb(w, *c, runTime);
        // A deploy now would add its tap behind the bomb's, so it waits. If the bomb queued
        // nothing, deploying goes on in this frame.
        if (!queue_.empty()) return;
    }
    if (botNumber("deploy", 1) != 0) deploy(w, *c, runTime);
}

// Picks among the types named in the options that exist here, or among all troops if none of them
// does; -1 means there are no troops.
int OnlineBot::pickType(CastleMultiplayer& c) {
    const int n = static_cast<int>(c.troops.size());
    std::vector<int> allowed;
    for (int t : types_)
        if (t >= 0 && t < n) allowed.push_back(t);
    if (allowed.empty())
        for (int t = 0; t < n; ++t) allowed.push_back(t);
    if (allowed.empty()) return -1;
    // Cheap units more often than dear ones, so the field fills and every kind shows up.
    std::vector<double> weights;
    // A cost of 10 weighs 0.11 and one of 100 weighs 0.02, so the cheap unit comes up 5.5 times as
    // often. The lower bound of 1 avoids dividing by a cost of zero.
    for (int t : allowed) weights.push_back(1.0 / std::max(1, c.troops[static_cast<size_t>(t)].troopCosts) + 0.01);
    std::discrete_distribution<int> pick(weights.begin(), weights.end());
    return allowed[static_cast<size_t>(pick(rng_))];
}

bool OnlineBot::groundPoint(World&, CastleMultiplayer& c, Vec2& screen) {
    // Points lie on the castle's own side, 6 to 28 from the middle line: for a castle at x = -30,
    // a draw of 10 gives x = -10. Twelve failed draws end the search for this frame.
    const float side = c.gameObject().position().x < 0 ? -1.f : 1.f;
    std::uniform_real_distribution<float> along(6.f, 28.f), across(-14.f, 14.f);
    for (int attempt = 0; attempt < 12; ++attempt) {
        Vec3 p{side * along(rng_), 0, across(rng_)};
        Vec2 s;
        if (!fieldPoint(p, s)) continue;
        // The click must reach the ground itself, not a unit standing on it.
        RaycastHit hit;
        Camera* cam = Camera::main();
        if (!cam || !Physics::raycastFromScreen(*cam, s, hit) || hit.tag() != "Battle ground") continue;
        screen = s;
        return true;
    }
    return false;
}

void OnlineBot::deploy(World& w, CastleMultiplayer& c, double runTime) {
    const double maxDeploys = botNumber("max-deploys", -1);
    if (maxDeploys >= 0 && deploys_ >= maxDeploys) return;
    if (runTime - lastDeploy_ < botNumber("deploy-every", 0.35)) return;
    // A chosen type is kept until it is deployed, so the bot saves up for a dear unit instead of
    // switching to a cheaper one.
    if (nextType_ < 0 || nextType_ >= static_cast<int>(c.troops.size())) nextType_ = pickType(c);
    if (nextType_ < 0) return;
    const Troop& t = c.troops[static_cast<size_t>(nextType_)];
    if (c.gold < static_cast<float>(t.troopCosts)) return;
    if (c.selectedUnit != nextType_) {
        // The unit's button, as a player would choose it.
        Vec2 b;
        if (widgetCenter(t.button.get(), b)) {
            ++buttonClicks_;
            tapAt(b);
            // An empty batch leaves one more frame after the release for the selection to take
            // effect before selectedUnit is checked again.
            queue_.push_back({});
        } else {
            // A button without a usable place on screen cannot be tapped, so the unit is selected
            // directly.
            c.SelectUnit(nextType_);
        }
        return;
    }
    Vec2 p;
    if (!groundPoint(w, c, p)) {
        // Neither the deploy time nor the chosen type changes on a miss, so the same unit is tried
        // again in the next frame.
        ++misses_;
        return;
    }
    lastDeploy_ = runTime;
    tapAt(p);
    // Counts the taps sent, not the units that appeared.
    ++deploys_;
    nextType_ = -1;
    OnlineReport::current()["bot"] = {{"deployClicks", deploys_}, {"buttonClicks", buttonClicks_}, {"noGroundPoint", misses_}};
}

void OnlineBot::bomb(World& w, CastleMultiplayer& c, double runTime) {
    GameUI* ui = c.gameUI.get();
    SceneObject* marker = ui ? ui->bombRange.get() : nullptr;
    Camera* cam = Camera::main();
    if (!ui || !marker || !cam || runTime < bombHoldUntil_) return;
    // The enemy units nearest to this castle first: they threaten it most. The click must reach
    // the ground or a unit (a wall or a tree in the way takes no bomb).
    const std::string& enemyTag = c.master ? c.clientUnit : c.masterClientUnit;
    const Vec3 home = c.gameObject().position();
    std::vector<SceneObject*> enemies = w.findWithTag(enemyTag);
    std::sort(enemies.begin(), enemies.end(), [&](SceneObject* a, SceneObject* b) {
        return (a->position() - home).lengthSq() < (b->position() - home).lengthSq();
    });
    Vec2 at;
    bool found = false;
    // Tries at most the eight nearest enemies and stops at the first with a clear view. at is
    // overwritten on the way, so it is a target only when found is true.
    for (size_t i = 0; i < enemies.size() && i < 8 && !found; ++i) {
        RaycastHit hit;
        if (!fieldPoint(enemies[i]->position(), at) || !Physics::raycastFromScreen(*cam, at, hit)) continue;
        const std::string& tag = hit.tag();
        found = tag == "Battle ground" || tag == c.clientUnit || tag == c.masterClientUnit;
    }
    if (!found) {
        // Nothing to aim at: put the bomb away (a click on a panel cancels the aim) and look
        // again later.
        bombHoldUntil_ = runTime + 2;
        Vec2 p;
        if (marker->activeInHierarchy() && ui->goldBar && widgetCenter(&ui->goldBar->gameObject(), p)) tapAt(p);
        return;
    }
    // When the marker is already showing, the aim is on and the button tap is left out.
    if (!marker->activeInHierarchy()) {
        Vec2 b;
        SceneObject* button = ui->bombButton ? &ui->bombButton->gameObject() : nullptr;
        if (!widgetCenter(button, b)) return;
        tapAt(b);
        queue_.push_back({});
    }
    // The aim marker follows the pointer for a frame, then the click drops the bomb.
    queue_.push_back({InputEvent::mouseMove(at)});
    tapAt(at);
    // The full sequence takes six frames: two for the button, one empty, one move and two for the
    // drop. The hold keeps a second bomb from being queued right behind it.
    bombHoldUntil_ = runTime + 1;
}

void OnlineBot::massBomb(World& w, CastleMultiplayer& c, double runTime) {
    const int want = static_cast<int>(botNumber("mass-bomb-at", -1));
    const int mine = c.aliveUnits(c.masterClientUnit), theirs = c.aliveUnits(c.clientUnit);
    const double after = botNumber("mass-bomb-after", -1);
    // Either both sides have the wanted number of units or the time limit has passed: with 30
    // wanted, 30 against 25 is not enough until then. A negative limit leaves only the count.
    const bool ready = (mine >= want && theirs >= want) || (after >= 0 && runTime - startedAt_ >= after);
    if (!ready) return;
    massBombDone_ = true;
    Vec3 sum{};
    auto units = w.findWithTag(c.masterClientUnit);
    for (SceneObject* u : units) sum += u->position();
    // The average position of the units; with none left the origin is used, which avoids dividing
    // by zero.
    const Vec3 centre = units.empty() ? Vec3{} : sum / static_cast<float>(units.size());
    CastleMultiplayer* own = CastleMultiplayer::ofSide(w, true);
    const int before = own ? own->clientKills : 0;
    c.SpawnBomb(centre, c.masterClientUnit);
    // The difference in the counter around the call, so only kills entered before SpawnBomb
    // returns are included. Without that castle the record shows 0.
    const int killed = own ? own->clientKills - before : 0;
    nlohmann::json& rec = OnlineReport::current();
    rec["massBomb"] = {{"at", w.time().time},
                       {"alive", {{c.masterClientUnit, mine}, {c.clientUnit, theirs}}},
                       {"killed", killed}};
    log::info("online: mass bomb killed " + std::to_string(killed) + " of " + std::to_string(mine));
}

}  // namespace kelm

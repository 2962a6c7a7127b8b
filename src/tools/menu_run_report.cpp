/*
 * Snapshots the saved game and the level buttons' lock state at the end of each scene visit for
 * the run's JSON summary. Loading a scene fetches the report as a world system, each unload
 * appends an entry to visits_, and the summary hook adds the scene still open. Both paths use the
 * same two static readers, so their entries match in shape.
 */
#include "menu_run_report.h"

#include "ads/reklam_script.h"
#include "battle/progress_keys.h"
#include "menus/level_select_manager.h"
#include "menus/lock_unlock_button.h"
#include "menus/shop.h"
#include "platform/ads/share_sheet.h"
#include "platform/ads/video_ad_service.h"
#include "platform/core/once.h"
#include "platform/core/run_report.h"
#include "platform/prefs/prefs_store.h"
#include "platform/ui/button.h"

namespace kelm {

using nlohmann::json;

// Keys that were never saved are left out, so a missing entry differs from a stored 0. With
// nothing saved the result is {}, not null.
json MenuRunReport::storeSnapshot() {
    PrefsStore& s = PrefsStore::current();
    json store = json::object();
    for (const char* k : {progress::kUnlockedLevel, progress::kCurrentLevel})
        if (s.hasKey(k)) store[k] = s.getString(k);
    if (s.hasKey("gems")) store["gems"] = s.getInt("gems");
    for (int i = 1; i < 16; ++i)
        if (s.hasKey(Shop::unitKey(i))) store[Shop::unitKey(i)] = s.getInt(Shop::unitKey(i));
    return store;
}

json MenuRunReport::levelButtons(World& w) {
    json open = json::array(), locked = json::array();
    for (LockUnlockButton* b : w.findObjectsOfType<LockUnlockButton>(true)) {
        auto level = LockUnlockButton::levelPart(b->gameObject().name());
        auto* button = b->getComponent<Button>();
        if (!level || !button || !b->started()) continue;
        (button->interactable ? open : locked).push_back(*level);
    }
    // Null, unlike two empty lists, tells the callers to omit the key.
    if (open.empty() && locked.empty()) return nullptr;
    return {{"open", open}, {"locked", locked}};
}

void MenuRunReport::onSceneUnloading(World& w) {
    json v = {{"scene", w.activeSceneName()}, {"store", storeSnapshot()}};
    json b = levelButtons(w);
    if (!b.is_null()) v["levelButtons"] = b;
    visits_.push_back(v);
}

void MenuRunReport::write(World& w, json& out) {
    // Works on a copy, so the open scene never enters visits_: after two unloads the summary lists
    // three visits, and writing again still gives three.
    json visits = visits_;
    json last = {{"scene", w.activeSceneName()}, {"store", storeSnapshot()}};
    json b = levelButtons(w);
    if (!b.is_null()) {
        last["levelButtons"] = b;
        out["levelButtons"] = b;
    }
    visits.push_back(last);
    out["sceneVisits"] = visits;
    out["store"] = last["store"];
    out["loadingProgress"] = levelselectmanager::progressShown;
    // With no owner, the checks below report false and 0 instead of following a null pointer.
    ReklamScript* r = ReklamScript::instance.get();
    out["adverts"] = {{"ownerAlive", r != nullptr},
                      {"bannerOnScreen", r && r->bannerReklam && r->bannerReklam->isOnScreen()},
                      {"interstitialsShown",
                       r && r->interstitialReklam ? r->interstitialReklam->timesShown() : 0},
                      {"videosShown", VideoAdService::showCount()}};
    out["shareSheets"] = ShareSheet::presentedCount();
}

void MenuRunReport::install() {
    // Without this guard a second call would register both hooks again.
    if (!runOnce("menu run report")) return;
    // The runner reports every scene load, the first one included: the report rides on the world.
    RunHooks::sceneLoaded().push_back(
        [](World& w, const std::string&) { w.system<MenuRunReport>(); });
    RunHooks::addSummary([](World& w, json& out) { w.system<MenuRunReport>().write(w, out); });
}

}  // namespace kelm

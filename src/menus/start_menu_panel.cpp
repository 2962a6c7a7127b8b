/*
 * Publishes the battle's start menu, fills in its texts once and starts the battle by hiding the
 * menu and letting time run. awake() sets the shared Manager::StartMenu, which Shop::update reads
 * to see whether the menu is still open. MenuLabel works separately, placing a widget over a 3D
 * object.
 */
#include "menus/start_menu_panel.h"

#include "battle/manager.h"
#include "battle/progress_keys.h"
#include "menus/shop.h"
#include "platform/core/time.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"
#include "platform/prefs/prefs_store.h"
#include "platform/render/camera.h"
#include "platform/ui/rect_transform.h"
#include "platform/ui/text.h"

namespace kelm {

void StartMenuPanel::awake() {
    Manager::StartMenu = &gameObject();
}

void StartMenuPanel::update() {
    // After every start-up of the frame has run, so the level's goals are in place.
    if (filled_) return;
    // Set before the texts are written, so they are filled on the first update only, even if no
    // Manager is found.
    filled_ = true;
    std::string level = PrefsStore::current().getString(progress::kCurrentLevel);
    // An empty stored level reads as "Level 1".
    if (Text* t = titleText.get()) t->text = "Level " + (level.empty() ? std::string("1") : level);
    if (Text* t = missionText.get())
        if (Manager* m = world().findObjectOfType<Manager>())
            t->text = Manager::panelText(m->destroyCastle, m->killEnemies, m->timeSeconds);
}

void StartMenuPanel::startBattle() {
    gameObject().setActive(false);
    Time::setTimeScale(1);
}

void StartMenuPanel::openShop() {
    if (Shop* s = world().findObjectOfType<Shop>()) s->openPanel();
}

void MenuLabel::lateUpdate() {
    SceneObject* t = target.get();
    Camera* cam = Camera::main();
    auto* rt = getComponent<RectTransform>();
    if (!t || !cam || !rt) return;
    Vec3 s = cam->worldToScreenPoint(t->position() + offset);
    // A point with z of 0 or less is not in front of the camera; the label then keeps its last
    // position.
    if (s.z > 0) rt->setPosition({s.x, s.y});
}

void StartMenuPanel::describe(TypeBuilder<StartMenuPanel>& t) {
    t.field("titleText", &StartMenuPanel::titleText)
        .field("missionText", &StartMenuPanel::missionText)
        .method("startBattle", &StartMenuPanel::startBattle)
        .method("openShop", &StartMenuPanel::openShop);
}

void MenuLabel::describe(TypeBuilder<MenuLabel>& t) {
    t.field("target", &MenuLabel::target)
        .field("offset", &MenuLabel::offset);
}

}  // namespace kelm

/*
 * Shows a button's Stats child while the pointer is over it and hides it on exit, press or
 * release. With selectUnitOnClick set, a press also selects a troop in CharacterManager. The troop
 * index is read from the object's name, which buildTroopButton sets.
 */
#include "command/button_stats.h"

#include "command/character_manager.h"
#include "platform/core/decimal.h"
#include "platform/core/scene_helpers.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {

void buttonStats::start() {
    stats = gameObject().findChild("Stats");
    setShown(stats, false);
    if (selectUnitOnClick) manager = world().findObjectOfType<CharacterManager>();
}

void buttonStats::onPointerEnter(const PointerEvent&) {
    setShown(stats, true);
}
void buttonStats::onPointerExit(const PointerEvent&) {
    setShown(stats, false);
}
void buttonStats::onPointerUp(const PointerEvent&) {
    setShown(stats, false);
}
void buttonStats::onPointerDown(const PointerEvent&) {
    press();
}

void buttonStats::press() {
    setShown(stats, false);
    if (!selectUnitOnClick) return;
    // An object named "2" selects troop 2; a name that does not parse selects nothing.
    auto index = parseDecimal(gameObject().name());
    if (index && manager) manager->selectUnit(*index);
}

void buttonStats::describe(TypeBuilder<buttonStats>& t) {
    t.field("selectUnitOnClick", &buttonStats::selectUnitOnClick)
        .field("stats", &buttonStats::stats)
        .field("manager", &buttonStats::manager)
        .method("press", &buttonStats::press);
}

}  // namespace kelm

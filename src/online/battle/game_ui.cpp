#include "online/battle/game_ui.h"

#include "platform/core/scene_object.h"

namespace kelm {

void GameUI::awake() {
    for (auto* r : {&goldWarning, &battleResultPanel, &selectionModeLabel, &bombRange})
        if (SceneObject* o = r->get()) o->setActive(false);
    for (auto& w : wrongSideWarnings)
        if (SceneObject* o = w.get()) o->setActive(false);
}

}  // namespace kelm

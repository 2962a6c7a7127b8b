// Small lookups behaviour code shares: finding an object that may be authored hidden, and
// showing or hiding an object through a handle.
#pragma once

#include <string_view>

#include "platform/core/object.h"
#include "platform/core/scene_object.h"

namespace kelm {

class World;

// The first object with this name: active ones first (as World::find), then inactive ones, so
// objects authored hidden (panels, markers) are found too. Templates and objects marked for
// destruction are skipped. Null when none.
SceneObject* findByName(World& w, std::string_view name);

// Shows or hides the object behind a handle; nothing when the handle is empty or its object gone.
inline void setShown(const Ref<SceneObject>& o, bool on) {
    if (SceneObject* p = o.get()) p->setActive(on);
}

}  // namespace kelm

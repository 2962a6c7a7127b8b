/*
 * Asks the world's own search first, then scans the live objects so that inactive ones are found
 * too.
 */
#include "platform/core/scene_helpers.h"

#include "platform/core/world.h"

namespace kelm {

SceneObject* findByName(World& w, std::string_view name) {
    if (SceneObject* o = w.find(name)) return o;
    for (SceneObject* o : w.objects())
        if (o && !o->isPrototype() && !o->isDestroyed() && o->name() == name) return o;
    return nullptr;
}

}  // namespace kelm

/*
 * Connects components and behaviours to the world that runs them: routine and timer calls are
 * forwarded through the owner, so a behaviour must be attached to an object before using them.
 */
#include "platform/core/component.h"

#include "platform/core/scene_object.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {

Component::~Component() = default;
Behaviour::~Behaviour() = default;

World& Component::world() const { return owner_->world(); }

void Component::setEnabled(bool e) {
    if (enabled_ == e) return;
    enabled_ = e;
    // The flag is already updated when the world is told; without a live owner only the flag
    // changes.
    if (owner_ && owner_->live_) owner_->world_->onEnabledChanged(this);
}

bool Component::isActiveAndEnabled() const {
    return enabled_ && owner_ && owner_->activeInHierarchy() && !destroying_;
}

const TypeInfo* Component::typeInfo() const { return TypeRegistry::instance().find(typeid(*this)); }

std::string Component::typeName() const {
    const TypeInfo* t = typeInfo();
    // Unregistered types fall back to the implementation's own type name, which differs between
    // compilers.
    return t ? t->name : std::string(typeid(*this).name());
}

RoutineHandle Behaviour::startRoutine(Routine r) { return world().startRoutine(this, {}, std::move(r)); }
RoutineHandle Behaviour::startRoutine(std::string name, Routine r) {
    return world().startRoutine(this, std::move(name), std::move(r));
}
void Behaviour::stopRoutine(RoutineHandle h) { world().stopRoutine(h); }
void Behaviour::stopRoutine(std::string_view name) { world().stopRoutines(this, name); }
void Behaviour::stopAllRoutines() { world().stopRoutines(this); }

void Behaviour::invokeRepeating(std::string method, float first, float interval) {
    // Floored at 0 because invoke passes -1 for a single call, and a repeating timer must stay
    // distinct from that.
    world().addTimer(this, std::move(method), first, interval > 0 ? interval : 0.0);
}
void Behaviour::invoke(std::string method, float delay) { world().addTimer(this, std::move(method), delay, -1); }
void Behaviour::cancelInvoke() { world().cancelTimers(this); }
void Behaviour::cancelInvoke(std::string_view m) { world().cancelTimers(this, m); }
// The owner test comes first because world() dereferences it.
bool Behaviour::isInvoking(std::string_view m) const { return owner() && world().hasTimer(this, m); }

}  // namespace kelm

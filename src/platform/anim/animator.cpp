/*
 * Runs a controller's state machine on per-animator data: the bound controller, parameter values,
 * state index and normalised time. The parameter and state calls here go through sync() first, so
 * a controller assigned straight to the field takes effect at the next call. advance() picks a
 * transition with holds(), applies it with fire() and then moves time. AnimatorSet passes writes
 * on to several animators and reads from one.
 */
#include "platform/anim/animator.h"

#include <algorithm>
#include <cmath>

#include "platform/anim/anim_system.h"
#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {

namespace {
const std::string kNoState;
}

float AnimatorStateInfo::cyclePosition() const {
    if (!state) return 0;
    // A normalizedTime of 2.25 gives 0.25 for a looping state and 1 for a non-looping one.
    if (state->loop) return normalizedTime - std::floor(normalizedTime);
    return std::clamp(normalizedTime, 0.f, 1.f);
}

// Runtime fields are not copied: bound_ starts null, so the first sync() binds the copied
// controller afresh, and systemIndex_ starts as "not in the system's list", which add() relies on.
Animator::Animator(const Animator& o)
    : Component(o), controller(o.controller), speed(o.speed), unscaledTime(o.unscaledTime) {}

void Animator::setController(Asset<AnimatorController> c) {
    controller = std::move(c);
    sync();
}

void Animator::rebind() const {
    const AnimatorController* c = controller.get();
    bound_ = c;
    // Forgetting the warned names lets a mismatch with the new controller be reported again.
    warned_.clear();
    values_.clear();
    if (!c) {
        state_ = -1;
        normTime_ = 0;
        return;
    }
    // One byte per parameter in the controller's order, so a parameter index is also the index
    // into values_. Triggers start unset whatever the content says.
    values_.assign(c->params.size());
    for (size_t i = 0; i < c->params.size(); ++i)
        values_[i] = c->params[i].type == AnimParamType::Bool && c->params[i].defaultValue;
    state_ = c->initialState;
    normTime_ = 0;
}

// Resolves a name only when the type matches too, so setBool() on a trigger counts as an unknown
// name. Callers must check for -1 before indexing values_.
int Animator::lookup(std::string_view name, AnimParamType expected, const char* what) const {
    sync();
    int id = bound_ ? bound_->paramIndex(name) : -1;
    if (id >= 0 && bound_->params[id].type == expected) return id;
    // Content mismatches are common (a body part without the parameter); say so once.
    if (std::find(warned_.begin(), warned_.end(), name) == warned_.end()) {
        warned_.emplace_back(name);
        std::string who = owner() ? owner()->path() : std::string("(detached)");
        std::string ctl =
            bound_ ? "controller '" + bound_->name + "'" : std::string("no controller");
        log::warn("Animator on '" + who + "': " + ctl + " has no " + what + " parameter '" +
                  log::printable(name) + "'");
    }
    return -1;
}

int Animator::parameterId(std::string_view name) const {
    sync();
    return bound_ ? bound_->paramIndex(name) : -1;
}

void Animator::setBool(std::string_view name, bool value) {
    int id = lookup(name, AnimParamType::Bool, "bool");
    if (id >= 0) values_[id] = value;
}

bool Animator::getBool(std::string_view name) const {
    int id = lookup(name, AnimParamType::Bool, "bool");
    return id >= 0 && values_[id];
}

void Animator::setBool(int id, bool value) {
    sync();
    // An id kept from an earlier controller may be out of range or belong to a trigger here; both
    // cases are ignored without a warning.
    if (id >= 0 && static_cast<size_t>(id) < values_.size() &&
        bound_->params[id].type == AnimParamType::Bool)
        values_[id] = value;
}

bool Animator::getBool(int id) const {
    sync();
    return id >= 0 && static_cast<size_t>(id) < values_.size() && values_[id];
}

void Animator::setTrigger(std::string_view name) {
    int id = lookup(name, AnimParamType::Trigger, "trigger");
    if (id >= 0) values_[id] = 1;
}

void Animator::resetTrigger(std::string_view name) {
    int id = lookup(name, AnimParamType::Trigger, "trigger");
    if (id >= 0) values_[id] = 0;
}

bool Animator::getTrigger(std::string_view name) const {
    int id = lookup(name, AnimParamType::Trigger, "trigger");
    return id >= 0 && values_[id];
}

AnimatorStateInfo Animator::getCurrentStateInfo(int layer) const {
    sync();
    if (layer != 0 || state_ < 0) return {};
    return {&bound_->states[state_], normTime_};
}

const std::string& Animator::currentStateName() const {
    sync();
    return state_ < 0 ? kNoState : bound_->states[state_].name;
}

bool Animator::play(std::string_view state, float normalizedTime) {
    sync();
    int s = bound_ ? bound_->stateIndex(state) : -1;
    if (s < 0) return false;
    // Negative, infinite and NaN start times become 0. Values above 1 are kept: 2.5 starts a
    // looping clip halfway through its third cycle.
    enter(s, std::isfinite(normalizedTime) ? std::max(normalizedTime, 0.f) : 0.f);
    return true;
}

void Animator::enter(int state, float t) {
    state_ = state;
    normTime_ = t;
}

bool Animator::holds(const AnimTransition& t) const {
    // A negative exitTime means there is none. With an exitTime of 1, a normalised time of 0.9
    // blocks the transition even when its conditions match.
    if (t.exitTime >= 0 && normTime_ < t.exitTime) return false;
    for (const AnimCondition& c : t.conditions)
        if ((values_[c.param] != 0) != c.value) return false;
    return true;
}

void Animator::fire(const AnimTransition& t) {
    // Triggers are consumed by the transition that tested them, so one set fires one transition.
    for (const AnimCondition& c : t.conditions)
        if (bound_->params[c.param].type == AnimParamType::Trigger) values_[c.param] = 0;
    enter(t.to, 0);
}

void Animator::advance(float dt) {
    sync();
    if (state_ < 0) return;
    const AnimatorController& c = *bound_;
    const AnimTransition* chosen = nullptr;
    // Any-state transitions are tried before the state's own, and the first match wins. Those
    // leading to the current state are skipped, since a bool condition that stays true would
    // otherwise restart it every frame.
    for (const AnimTransition& t : c.anyStateTransitions)
        if (t.to != state_ && holds(t)) {
            chosen = &t;
            break;
        }
    if (!chosen)
        for (const AnimTransition& t : c.states[state_].transitions)
            if (holds(t)) {
                chosen = &t;
                break;
            }
    if (chosen) fire(*chosen);

    // Looked up after fire(), so a state entered in this call already receives this frame's time:
    // with length 2, both speeds 1 and dt 0.5, it ends the call at 0.25.
    const AnimState& s = c.states[state_];
    float k = (std::isfinite(speed) ? std::max(speed, 0.f) : 0.f) * s.speed;
    // Divides by the clip length, so length must be above 0; parsed content is checked for that,
    // controllers built by hand must see to it themselves.
    if (dt > 0 && k > 0) normTime_ += dt * k / s.length;
}

void Animator::onEnable() {
    world().system<AnimSystem>().add(this);
}

void Animator::onDisable() {
    if (auto* s = world().findSystem<AnimSystem>()) s->remove(this);
}

void Animator::onDestroy() {
    // remove() ignores an animator that is no longer listed, so this is harmless after onDisable()
    // has already run.
    if (auto* s = world().findSystem<AnimSystem>()) s->remove(this);
}

// ---- AnimatorSet ----

AnimatorSet AnimatorSet::inChildren(const SceneObject& root, bool includeInactive) {
    AnimatorSet set;
    for (Animator* a : root.getComponentsInChildren<Animator>(includeInactive)) set.add(a);
    return set;
}

void AnimatorSet::setBool(std::string_view name, bool value) const {
    // A set of one is reached through the handle stored in the set itself, without touching the
    // list's heap memory.
    if (animators_.size() == 1) {
        if (Animator* a = head()) a->setBool(name, value);
        return;
    }
    for (auto& r : animators_)
        if (Animator* a = r.get()) a->setBool(name, value);
}

void AnimatorSet::setTrigger(std::string_view name) const {
    for (auto& r : animators_)
        if (Animator* a = r.get()) a->setTrigger(name);
}

void AnimatorSet::resetTrigger(std::string_view name) const {
    for (auto& r : animators_)
        if (Animator* a = r.get()) a->resetTrigger(name);
}

Animator* AnimatorSet::first() const {
    if (Animator* a = head()) return a;
    // Reached when the first entry no longer exists: reads then move on to the next surviving
    // animator in list order.
    for (auto& r : animators_)
        if (Animator* a = r.get()) return a;
    return nullptr;
}

bool AnimatorSet::getBool(std::string_view name) const {
    Animator* a = first();
    return a && a->getBool(name);
}

AnimatorStateInfo AnimatorSet::getCurrentStateInfo(int layer) const {
    Animator* a = first();
    return a ? a->getCurrentStateInfo(layer) : AnimatorStateInfo{};
}

void Animator::describe(TypeBuilder<Animator>& t) {
    t.field("controller", &Animator::controller)
        .field("speed", &Animator::speed)
        .field("unscaledTime", &Animator::unscaledTime);
}

}  // namespace kelm

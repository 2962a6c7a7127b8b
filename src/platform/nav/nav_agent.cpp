/*
 * Turns calls on one agent into stored requests and answers questions from its agent in the crowd.
 * Enabling adds the agent to the world's NavSystem, and from then on the system link decides both
 * where its runtime state lives and whether a crowd agent can be looked up. A new destination is
 * only recorded and marked dirty here; the crowd's answer comes back through flags such as
 * pathKnown and partial, which the queries combine with the crowd agent's target state. Removal is
 * tried on disable, on destroy and in the destructor, each time only while a system is still
 * linked.
 */
#include "platform/nav/nav_agent.h"

#include <DetourCommon.h>
#include <DetourCrowd.h>
#include <DetourNavMeshQuery.h>

#include "platform/core/type_registry.h"

#include <cmath>
#include <string>

#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/nav/nav_system.h"

namespace kelm {

NavAgent::NavAgent(const NavAgent& o) = default;

NavAgent::~NavAgent() {
    // Freed without onDisable (world teardown, removed component): leave the crowd anyway.
    if (link_.v.system) link_.v.system->removeAgent(this);
}

NavAgent::Runtime& NavAgent::rt() {
    return link_.v.system ? link_.v.system->runtimeOf(this) : rt_.v;
}
const NavAgent::Runtime& NavAgent::rt() const {
    return link_.v.system ? link_.v.system->runtimeOf(this) : rt_.v;
}

// Const queries come through here too, hence the const_cast: a join still pending is carried out
// first, so code that enables an agent and asks at once gets a real answer. Null when no system is
// linked.
NavSystem* NavAgent::systemForQueries() const {
    NavSystem* s = link_.v.system;
    if (s) s->ensureJoined(const_cast<NavAgent*>(this));
    return s;
}

void NavAgent::awake() {}

void NavAgent::onEnable() {
    world().system<NavSystem>().addAgent(this);
}

void NavAgent::onDisable() {
    if (link_.v.system) link_.v.system->removeAgent(this);
}

void NavAgent::onDestroy() {
    if (link_.v.system) link_.v.system->removeAgent(this);
}

// The target is kept even when this returns false, as on an agent not yet enabled. True means the
// agent has a place in the crowd, not that a path exists.
bool NavAgent::setDestination(Vec3 target) {
    auto& rt = this->rt();
    if (!std::isfinite(target.x) || !std::isfinite(target.y) || !std::isfinite(target.z)) {
        log::warn("navigation: agent '" +
                  (owner() ? log::printable(owner()->path(), 80) : std::string("?")) +
                  "' was sent to a broken destination; ignored");
        return false;
    }
    // The same point again (a unit re-issuing its order every frame) costs nothing.
    if (!rt.destinationSet || distanceSq(target, rt.requested) > 1e-8f) {
        // The limit is a squared distance, so 1e-8 is a move of 0.0001 units. It is measured from
        // the last accepted point, so creeping adds up: of two steps of 0.00006 the first is
        // ignored, the second (0.00012 in total) is taken.
        rt.requested = target;
        rt.destinationSet = true;
        rt.destinationDirty = true;
        rt.resolvedKnown = false;
        rt.arrived = false;
    }
    NavSystem* s = systemForQueries();
    return s && rt.crowdIndex >= 0;
}

Vec3 NavAgent::destination() const {
    const auto& rt = this->rt();
    if (!rt.destinationSet) return owner() ? owner()->position() : Vec3{};
    return rt.resolvedKnown ? rt.resolved : rt.requested;
}

bool NavAgent::hasDestination() const {
    return rt().destinationSet;
}

void NavAgent::resetPath() {
    auto& rt = this->rt();
    rt.destinationSet = false;
    rt.destinationDirty = false;
    rt.resolvedKnown = false;
    rt.pathKnown = false;
    rt.partial = false;
    rt.arrived = false;
    if (link_.v.system) link_.v.system->resetAgentPath(this);
}

bool NavAgent::isStopped() const {
    return stopped_;
}
void NavAgent::setIsStopped(bool stopped) {
    stopped_ = stopped;
}

bool NavAgent::warp(Vec3 position) {
    if (!std::isfinite(position.x) || !std::isfinite(position.y) || !std::isfinite(position.z)) {
        log::warn("navigation: agent '" +
                  (owner() ? log::printable(owner()->path(), 80) : std::string("?")) +
                  "' was warped to a broken position; ignored");
        return false;
    }
    // The object still moves here, so false does not mean that it stayed put.
    if (!link_.v.system) {
        if (owner()) owner()->setPosition(position);
        return false;
    }
    return link_.v.system->warpAgent(this, position);
}

Vec3 NavAgent::velocity() const {
    const auto& rt = this->rt();
    if (!link_.v.system || rt.holding) return {};
    const dtCrowdAgent* ag = link_.v.system->crowdAgentOf(this);
    if (!ag) return {};
    return {ag->vel[0], ag->vel[1], ag->vel[2]};
}

// Without a destination this is 0, so 0 alone does not prove arrival; while the path is unknown it
// is infinity, which keeps "closer than x" tests false.
float NavAgent::remainingDistance() const {
    const auto& rt = this->rt();
    if (!rt.destinationSet) return 0;
    const dtCrowdAgent* ag = link_.v.system ? link_.v.system->crowdAgentOf(this) : nullptr;
    if (!ag || !rt.pathKnown) return std::numeric_limits<float>::infinity();
    float sum = 0;
    const float* prev = ag->npos;
    for (int k = 0; k < ag->ncorners; ++k) {
        sum += dtVdist(prev, &ag->cornerVerts[k * 3]);
        prev = &ag->cornerVerts[k * 3];
    }
    // The crowd holds only the next few corners. If the last is not the path's end, a straight
    // line covers the rest, which may fall short of the true length: legs of 3 and 4 with the
    // target 10 further give 17, but 7 when the last corner is the end.
    if (ag->ncorners == 0 || !(ag->cornerFlags[ag->ncorners - 1] & DT_STRAIGHTPATH_END))
        sum += dtVdist(prev, ag->corridor.getTarget());
    return sum;
}

bool NavAgent::hasPath() const {
    const auto& rt = this->rt();
    const dtCrowdAgent* ag = link_.v.system ? link_.v.system->crowdAgentOf(this) : nullptr;
    // A plan still under way counts as a path, so this can be true together with pathPending().
    return ag && rt.destinationSet && ag->targetState != DT_CROWDAGENT_TARGET_NONE &&
           ag->targetState != DT_CROWDAGENT_TARGET_FAILED;
}

bool NavAgent::pathPending() const {
    const auto& rt = this->rt();
    if (!rt.destinationSet || rt.pathKnown) return false;
    const dtCrowdAgent* ag = link_.v.system ? link_.v.system->crowdAgentOf(this) : nullptr;
    if (!ag) return rt.joinPending;
    return ag->targetState != DT_CROWDAGENT_TARGET_FAILED;
}

NavPathStatus NavAgent::pathStatus() const {
    const auto& rt = this->rt();
    if (!hasPath()) return NavPathStatus::Invalid;
    // Partial also covers a plan whose result is not known yet; check pathPending() to tell the
    // two apart.
    return (!rt.pathKnown || rt.partial) ? NavPathStatus::Partial : NavPathStatus::Complete;
}

bool NavAgent::isOnNavMesh() const {
    NavSystem* s = systemForQueries();
    const dtCrowdAgent* ag = s ? s->crowdAgentOf(this) : nullptr;
    return ag && ag->state != DT_CROWDAGENT_STATE_INVALID;
}

void NavAgent::describe(TypeBuilder<NavAgent>& t) {
    t.field("speed", &NavAgent::speed, limits::kNonNegative)
        .field("angularSpeed", &NavAgent::angularSpeed, limits::kNonNegative)
        .field("acceleration", &NavAgent::acceleration, limits::kNonNegative)
        .field("stoppingDistance", &NavAgent::stoppingDistance, limits::kNonNegative)
        .field("radius", &NavAgent::radius, limits::kNonNegative)
        .field("height", &NavAgent::height, limits::kNonNegative)
        .field("avoidancePriority", &NavAgent::avoidancePriority, limits::range(0, 99))
        .field("updateRotation", &NavAgent::updateRotation)
        .method("ResetPath", &NavAgent::resetPath)
        .method("SetIsStopped", &NavAgent::setIsStopped);
}

}  // namespace kelm

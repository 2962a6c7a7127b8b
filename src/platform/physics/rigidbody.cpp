#include "platform/physics/rigidbody.h"

#include <cmath>
#include <cstdio>

#include "physics_internal.h"
#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/core/time.h"
#include "platform/core/world.h"
#include "platform/physics/physics_world.h"

namespace kelm {

using namespace physics_detail;

namespace {
bool finite(Vec3 v) {
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}
std::string num(float v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%g", v);
    return buf;
}
float safeMass(float m) {
    return std::isfinite(m) && m > 1e-7f ? m : 1e-7f;
}
}  // namespace

Rigidbody::~Rigidbody() {
    if (world_.p) world_.p->removeBody(this);
}

void Rigidbody::onEnable() {
    if (std::string why = validationError(); !why.empty())
        log::error("Rigidbody on '" + owner()->path() + "': " + why +
                   " (using the nearest usable value)");
    owner()->world().system<PhysicsWorld>().addBody(this);
}

void Rigidbody::onDisable() {
    if (world_.p) world_.p->removeBody(this);
}

std::string Rigidbody::validationError() const {
    if (!std::isfinite(mass) || mass <= 0) return "mass must be positive, got " + num(mass);
    if (!std::isfinite(drag) || drag < 0) return "drag must be zero or more, got " + num(drag);
    if (!std::isfinite(angularDrag) || angularDrag < 0)
        return "angularDrag must be zero or more, got " + num(angularDrag);
    return {};
}

Vec3 Rigidbody::velocity() const {
    if (BodySlot* b = slot_.p) return fromBt(b->body->getLinearVelocity());
    return velocity_;
}

void Rigidbody::setVelocity(Vec3 v) {
    if (!finite(v)) {
        log::error("Rigidbody on '" + (owner() ? owner()->path() : std::string("?")) +
                   "': velocity must be finite");
        return;
    }
    velocity_ = v;
    if (BodySlot* b = slot_.p)
        if (!b->kinematic) b->body->setLinearVelocity(bt(v));
}

Vec3 Rigidbody::angularVelocity() const {
    if (BodySlot* b = slot_.p) return fromBt(b->body->getAngularVelocity());
    return angularVelocity_;
}

void Rigidbody::setAngularVelocity(Vec3 w) {
    if (!finite(w)) {
        log::error("Rigidbody on '" + (owner() ? owner()->path() : std::string("?")) +
                   "': angular velocity must be finite");
        return;
    }
    angularVelocity_ = w;
    if (BodySlot* b = slot_.p)
        if (!b->kinematic) b->body->setAngularVelocity(bt(w));
}

void Rigidbody::addForce(Vec3 f, ForceMode mode) {
    if (!finite(f)) {
        log::error("Rigidbody on '" + (owner() ? owner()->path() : std::string("?")) +
                   "': force must be finite");
        return;
    }
    if (isKinematic) return;
    float dt = Time::fixedDeltaTime();
    switch (mode) {
        case ForceMode::Force:
            pendingDv_ += f * (dt / safeMass(mass));
            break;
        case ForceMode::Acceleration:
            pendingDv_ += f * dt;
            break;
        case ForceMode::Impulse:
            pendingDv_ += f / safeMass(mass);
            break;
        case ForceMode::VelocityChange:
            pendingDv_ += f;
            break;
    }
}

void Rigidbody::addTorque(Vec3 torque, ForceMode mode) {
    if (!finite(torque)) {
        log::error("Rigidbody on '" + (owner() ? owner()->path() : std::string("?")) +
                   "': torque must be finite");
        return;
    }
    if (isKinematic) return;
    float dt = Time::fixedDeltaTime();
    switch (mode) {
        case ForceMode::Force:
            pendingTorqueImpulse_ += torque * dt;
            break;
        case ForceMode::Impulse:
            pendingTorqueImpulse_ += torque;
            break;
        case ForceMode::Acceleration:
            pendingDw_ += torque * dt;
            break;
        case ForceMode::VelocityChange:
            pendingDw_ += torque;
            break;
    }
}

}  // namespace kelm

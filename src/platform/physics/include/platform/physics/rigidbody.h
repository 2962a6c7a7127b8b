// A rigid body: makes its object move under gravity, forces and contacts.
//
// The body's solid colliders are those on its object and on descendants that have no Rigidbody
// of their own. Its centre of mass is the object's origin (not the middle of its colliders) and
// its inertia is that of the box around its colliders. A body with only trigger colliders still
// flies (the arrow case) and reports trigger contacts, but bumps into nothing.
//
// Each fixed step of 0.02 scaled seconds: pending forces become velocity, drag and gravity act,
// the body moves, and the object's world position and rotation are written back (no
// interpolation between steps, so a frame may show the pose of the last step). Moving the object
// from code teleports the body and keeps its velocity.
//
// Kinematic bodies are moved by their transform only: no gravity, no forces, no contacts push
// them, but they push non-kinematic bodies and report triggers.
//
// A non-kinematic body inside another non-kinematic body's hierarchy is not supported: poses
// are written back in registration order, so the inner one may end up offset by its parent's
// last step. Bodies never sleep. There are no joints, no per-collider materials (every
// collider has friction 0.6, which the solver multiplies pairwise, and no bounce), no
// continuous collision detection and no interpolation.
#pragma once

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/physics/collider.h"

namespace kelm {

namespace physics_detail {
struct BodySlot;
}

enum class ForceMode {
    Force,           // F in newtons, spread over one fixed step: Δv = F · 0.02 s / mass
    Acceleration,    // F in m/s², over one fixed step, mass ignored: Δv = F · 0.02 s
    Impulse,         // F in N·s, at once: Δv = F / mass
    VelocityChange,  // F in m/s, at once, mass ignored: Δv = F
};

class Rigidbody final : public Component {
public:
    static void describe(TypeBuilder<Rigidbody>& t);  // its content fields and methods
    // --- designer fields (run-time changes are picked up at the next sync) ---
    float mass = 1;             // kg, > 0
    float drag = 0;             // 1/s, >= 0; each step velocity is divided by (1 + drag · dt)
    float angularDrag = 0.05f;  // 1/s, >= 0; same rule for the angular velocity
    bool useGravity = true;
    bool isKinematic = false;

    ~Rigidbody() override;

    // World-space velocity in m/s. Forces added since the last step are not in it yet.
    Vec3 velocity() const;
    void setVelocity(Vec3 v);
    // World-space angular velocity in radians per second.
    Vec3 angularVelocity() const;
    void setAngularVelocity(Vec3 w);

    // Queues a push for the next fixed step (see ForceMode). Several calls add up. Ignored on a
    // kinematic body. Non-finite values are ignored with a logged error.
    void addForce(Vec3 force, ForceMode mode = ForceMode::Force);
    // Same for rotation, about the world axes through the centre of mass.
    void addTorque(Vec3 torque, ForceMode mode = ForceMode::Force);

    // Empty when the designer values are usable, otherwise why not.
    std::string validationError() const;
    bool isRegistered() const { return slot_.p != nullptr; }

    void onEnable() override;
    void onDisable() override;

private:
    friend class PhysicsWorld;
    physics_detail::Link<physics_detail::BodySlot> slot_;
    physics_detail::Link<PhysicsWorld> world_;
    // Kept here so that values set while the body is not registered survive until it is.
    Vec3 velocity_{};
    Vec3 angularVelocity_{};
    Vec3 pendingDv_{};             // velocity change queued for the next step
    Vec3 pendingDw_{};             // angular velocity change queued for the next step
    Vec3 pendingTorqueImpulse_{};  // N·m·s, turned into angular velocity with the body's inertia
};

}  // namespace kelm

/*
 * Turns an arrow along its flight and, on a hit, freezes it and attaches it to the unit so that it
 * moves along.
 */
#include "battle/arrow.h"

#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {

void Arrow::start() {
    // The tag is copied so the own-side check needs no living archer later.
    if (arrowOwner) archerTag = arrowOwner->tag();
    rb = gameObject().getComponent<Rigidbody>();
    world().destroy(&gameObject(), kLifetime);
}

void Arrow::update() {
    if (!rb) return;
    Vec3 v = rb->velocity();
    // Below a speed of about 0.0001 there is no usable direction, so the last heading stays.
    if (v.lengthSq() > 1e-8f) gameObject().lookAt(gameObject().position() + v);
}

void Arrow::onTriggerEnter(SceneObject& other) {
    if (stuck_) return;
    const std::string& tag = other.tag();
    if ((tag == "Enemy" || tag == "Knight") && tag != archerTag) {
        if (Rigidbody* body = rb.get()) {
            body->setVelocity(Vec3::zero());
            body->isKinematic = true;
        }
        gameObject().setParent(&other, true);
        stuck_ = true;
        return;
    }
    if (tag == "Battle ground") world().destroy(&gameObject());
}

void Arrow::describe(TypeBuilder<Arrow>& t) {
    t.field("arrowOwner", &Arrow::arrowOwner)
        .field("archerTag", &Arrow::archerTag)
        .field("rb", &Arrow::rb);
}

}  // namespace kelm

/*
 * Times an archer's shots by its attack animation. Near the end of a cycle update starts Shoot,
 * which spawns the arrow and raises addArrowForce; lateUpdate then launches that arrow once and
 * lowers the flag.
 */
#include "battle/archer.h"

#include <cmath>

#include "battle/arrow.h"
#include "battle/character.h"
#include "platform/core/type_registry.h"
#include "platform/physics/rigidbody.h"

namespace kelm {

void archer::start() {
    animator = gameObject().getComponent<Animator>();
}

void archer::update() {
    Animator* a = animator.get();
    if (!a) return;
    float t = a->getCurrentStateInfo(0).normalizedTime;
    // Keeps only the position within the current cycle: 2.97 becomes 0.97, which is late enough to
    // shoot.
    t = t - std::floor(t);
    if (t >= 0.95f && a->getBool("Attacking") && !shooting) startRoutine("Shoot", Shoot());
    // The arrow in the hand disappears at 0.95, the point where the real one may spawn.
    if (SceneObject* hand = animationArrow.get()) hand->setActive(t > 0.25f && t < 0.95f);
}

Routine archer::Shoot() {
    shooting = true;
    if (SceneObject* spawner = arrowSpawner.get()) {
        newArrow = world().instantiate(arrow, spawner->position(), spawner->rotation());
        if (newArrow)
            if (auto* a = newArrow->getComponent<Arrow>()) a->arrowOwner = &gameObject();
    }
    addArrowForce = true;
    // Holding the flag for half a second stops the following frames of the same cycle's end from
    // spawning more arrows.
    co_await Wait(0.5);
    shooting = false;
}

void archer::lateUpdate() {
    if (!addArrowForce || !newArrow || !arrowSpawner) return;
    SceneObject& self = gameObject();
    Vec3 aim{};
    if (auto* c = self.getComponent<Character>())
        aim = c->currentTarget ? c->currentTarget->position() : c->castleAttackPosition;
    const float d = distance(self.position(), aim);
    shootingForce = d;
    // Lift grows with distance and with the target's height above the archer: 10 units away and 2
    // higher gives 10 * kUpPerUnit + 2 * kUpPerHeight.
    Vec3 local{0, d * kUpPerUnit + (aim.y - self.position().y) * kUpPerHeight,
               shootingForce * kForwardPerUnit};
    if (auto* body = newArrow->getComponent<Rigidbody>())
        body->addForce(self.transformDirection(local));
    addArrowForce = false;
}

void archer::describe(TypeBuilder<archer>& t) {
    t.field("arrow", &archer::arrow)
        .field("arrowSpawner", &archer::arrowSpawner)
        .field("animationArrow", &archer::animationArrow)
        .field("shooting", &archer::shooting)
        .field("addArrowForce", &archer::addArrowForce)
        .field("newArrow", &archer::newArrow)
        .field("shootingForce", &archer::shootingForce, limits::kNonNegative)
        .field("animator", &archer::animator);
}

}  // namespace kelm

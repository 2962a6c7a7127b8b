/*
 * Fires an arrow with physics in step with the attack animation. update() starts Shoot() near the
 * end of a cycle, Shoot() creates the arrow and raises addArrowForce, and lateUpdate() then pushes
 * it with the force held by the Unit on the same object.
 */
#include "online/battle/online_archer.h"

#include <cmath>

#include "battle/arrow.h"
#include "online/battle/unit.h"
#include "platform/core/scene_object.h"
#include "platform/physics/rigidbody.h"

namespace kelm {

void Archer::start() { animator = gameObject().getComponent<Animator>(); }

void Archer::update() {
    Animator* a = animator.get();
    if (!a) return;
    // 1.
    float t = a->getCurrentStateInfo(0).normalizedTime;
    // Keep only the fraction of the running cycle count: 3.97 becomes 0.97, which passes the test
    // for a shot.
    t = t - std::floor(t);
    // 2.
    if (t >= 0.95f && a->getBool("Attacking") && !shooting) startRoutine("Shoot", Shoot());
    // 3.
    if (SceneObject* hand = animationArrow.get())
        if (hand->activeSelf() != (t > 0.25f && t < 0.95f)) hand->setActive(t > 0.25f && t < 0.95f);
}

Routine Archer::Shoot() {
    // 1.
    shooting = true;
    // 2.
    if (SceneObject* spawner = arrowSpawner.get()) {
        newArrow = world().instantiate(arrow, spawner->position(), spawner->rotation());
        if (SceneObject* n = newArrow.get())
            if (auto* ar = n->getComponent<Arrow>()) ar->arrowOwner = &gameObject();
    }
    // 3.
    addArrowForce = true;
    // 4.
    co_await Wait(kShotLock);
    // Until here the remaining frames past 0.95 start no second arrow.
    shooting = false;
}

// The force is in the archer's own frame and is turned to world space here. Clearing the flag
// limits each arrow to one push.
void Archer::lateUpdate() {
    if (!addArrowForce || !newArrow || !arrowSpawner) return;
    Vec3 force{};
    if (auto* u = gameObject().getComponent<Unit>()) force = u->arrowForce;
    if (auto* body = newArrow->getComponent<Rigidbody>()) body->addForce(gameObject().transformDirection(force));
    addArrowForce = false;
}

void Archer::describe(TypeBuilder<Archer>& t) {
    t.field("arrow", &Archer::arrow)
        .field("arrowSpawner", &Archer::arrowSpawner)
        .field("animationArrow", &Archer::animationArrow)
        .field("shooting", &Archer::shooting)
        .field("addArrowForce", &Archer::addArrowForce)
        .field("newArrow", &Archer::newArrow)
        .field("animator", &Archer::animator);
}

}  // namespace kelm

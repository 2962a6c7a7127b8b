#include "battle/character.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "battle/archer.h"
#include "battle/castle.h"
#include "battle/manager.h"
#include "battle/player_command.h"
#include "battle/target_index.h"
#include "battle/walk_area.h"
#include "platform/core/random.h"
#include "platform/core/time.h"
#include "platform/core/type_registry.h"
#include "platform/input/input.h"
#include "platform/physics/physics.h"
#include "platform/render/camera.h"
#include "platform/ui/slider.h"

namespace kelm {

namespace {
bool missing(const Ref<SceneObject>& r) {
    return !r;
}

// The units' frame steps run in the same order frame after frame, and a big battle's units do
// not fit in the cache: each step waits on a miss for its own fields, then on one for each part
// it reads (effect, animator, sound, agent, transforms). So each step notes where its memory
// lay, and next frame the step that runs a few places earlier asks the cache for it, while there
// is still work in between. Addresses are only ever handed to the prefetcher, never read: a
// unit destroyed or moved since leaves a useless hint, not a wrong value.
class StepAhead {
public:
    static constexpr size_t kAhead = 6;
    static constexpr size_t kLines = 27;
    struct Lines {
        const void* at[kLines];
    };
    // The place of a step in this frame's order; starts a new frame when `frame` moved on.
    size_t begin(uint64_t frame) {
        if (frame != frame_) {
            frame_ = frame;
            std::swap(last_, now_);
            now_.clear();
        }
        const size_t k = now_.size();
        if (k + kAhead < last_.size())
            for (const void* p : last_[k + kAhead].at)
                if (p) __builtin_prefetch(p);
        now_.push_back({});
        return k;
    }
    Lines& note(size_t k) { return now_[k]; }

private:
    uint64_t frame_ = ~uint64_t{0};
    std::vector<Lines> last_, now_;
};
StepAhead& stepAhead() {
    static StepAhead s;
    return s;
}
}  // namespace

void Character::onEnable() {
    // A unit that appears or leaves changes what a target search may return.
    if (auto* idx = world().findSystem<TargetIndex>()) idx->invalidate();
}

void Character::onDisable() {
    if (auto* idx = world().findSystem<TargetIndex>()) idx->invalidate();
}

// ---------------------------------------------------------------- start-up

void Character::start() {
    SceneObject& self = gameObject();
    source = self.getComponent<AudioSource>();
    selected = false;
    goingToClickedPos = false;

    agent = self.getComponent<NavAgent>();
    animators = AnimatorSet::inChildren(self);

    health = self.findChild("Health");
    healthbar = health ? health->findChild("Healthbar") : nullptr;
    if (health) health->setActive(false);

    selectedObject = self.findChild("selected object");
    if (selectedObject) selectedObject->setActive(false);

    if (healthbar)
        if (auto* slider = healthbar->getComponent<Slider>()) {
            slider->setMaxValue(lives);
            slider->setValue(lives);
        }
    startLives = lives;
    defaultStoppingDistance = agent ? agent->stoppingDistance : 0;

    findClosestCastle();

    if (SceneObject* dust = self.findChild("dust"))
        dustEffect = dust->getComponent<ParticleSystem>();

    if (wizard) startRoutine("spawnSkeletons", spawnSkeletons());

    area = world().findObjectOfType<WalkArea>();
}

// ---------------------------------------------------------------- frame step

void Character::update() {
    SceneObject& self = gameObject();
    const float dt = Time::deltaTime();

    // Ask for a later unit's memory now, and note this one's for the next frame.
    {
        StepAhead& ahead = stepAhead();
        StepAhead::Lines& lines = ahead.note(ahead.begin(world().time().frameCount));
        const char* hot = reinterpret_cast<const char*>(&lives);
        size_t n = 0;
        auto put = [&](const void* p) {
            if (n < StepAhead::kLines) lines.at[n++] = p;
        };
        put(this);
        put(hot);
        put(hot + 64);
        put(hot + 128);
        auto putObject = [&](const SceneObject* o) {
            if (!o) return;
            const char* e = o->hotEnd();
            for (const char* p = o->hotBegin(); p < e; p += 64) put(p);
            put(e - 1);
        };
        putObject(&self);
        const ParticleSystem* dust = dustEffect.get();
        const Animator* anim = animators.first();
        const AudioSource* src = source.get();
        const NavAgent* ag = agent.get();
        const SceneObject* target = currentTarget.get();
        put(dust ? dust->hotData() : nullptr);
        put(anim ? anim->hotData() : nullptr);
        // A parameter read goes past the first line, to the parameter count.
        put(anim ? static_cast<const char*>(anim->hotDataEnd()) - 1 : nullptr);
        put(src ? src->hotData() : nullptr);
        put(ag ? &ag->stoppingDistance : nullptr);
        put(ag ? ag->linkData() : nullptr);
        put(ag ? ag->runtimeData() : nullptr);
        putObject(target);
        // The slots the next frame's lookups read first.
        put(dustEffect.slotAddress());
        put(agent.slotAddress());
        put(source.slotAddress());
        put(currentTarget.slotAddress());
        put(castle.slotAddress());
        put(animators.firstSlotAddress());
    }

    // 1. Castle.
    const bool castleMissing = missing(castle);
    if (castleMissing) findClosestCastle();

    // 2. Health bar: shown from the first damage on, facing the camera's view direction.
    if (lives != startLives && health) {
        if (!health->activeSelf()) health->setActive(true);
        if (Camera* cam = Camera::main())
            health->lookAt(self.position() * 2.0f - cam->gameObject().position());
        if (healthbar)
            if (auto* slider = healthbar->getComponent<Slider>()) slider->setValue(lives);
    }

    // 3. Target.
    const bool targetMissing = missing(currentTarget);
    if (targetMissing) findCurrentTarget();

    // 4. Death; the rest of this frame step still runs.
    if (lives < 1 && !dying_) startRoutine("die", die());

    // 5. Dust while walking.
    // (Resolved once: each use of the reference looks the object up again.)
    if (ParticleSystem* dust = dustEffect.get()) {
        const bool attacking = animators.getBool("Attacking");
        const bool playing = dust->isPlaying();
        if (!attacking && !playing) dust->play();
        if (playing && attacking) dust->stop();
    }

    // 6. Move order.
    checkForClickedPosition();

    NavAgent* ag = agent.get();

    // 7. Wander when there was nothing to fight at the start of the frame.
    if (castleMissing && targetMissing && !goingToClickedPos) {
        wander();
        return;
    }

    // 8. Restore the stopping distance a move order may have changed.
    if (ag && ag->stoppingDistance != defaultStoppingDistance)
        ag->stoppingDistance = defaultStoppingDistance;
    const float stopping = ag ? ag->stoppingDistance : 0;

    // 9. Walking to an ordered point: a unit under orders does not fight.
    if (goingToClickedPos) {
        if (distance(self.position(), targetPosition) < stopping + 1) {
            goingToClickedPos = false;
            if (!wizardSpawns && ag) ag->setIsStopped(false);
        }
        return;
    }

    // 10. Fighting a unit inside the engage radius.
    if (SceneObject* target = currentTarget.get()) {
        const Vec3 tp = target->position();
        const float d = distance(tp, self.position());
        if (d < minAttackDistance) {
            if (ag) {
                if (!wizardSpawns) ag->setIsStopped(false);
                ag->setDestination(tp);
            }
            if (d <= stopping) {
                self.lookAt({tp.x, self.position().y, tp.z});
                setAttacking(true);
                playClip(attackAudio);
                if (auto* victim = target->getComponent<Character>()) victim->lives -= damage * dt;
            }
            if (animators.getBool("Attacking") && d > stopping && !wizardSpawns) {
                setAttacking(false);
                playClip(runAudio);
            }
            return;
        }
    }

    // 11. Marching on the castle.
    if (ag) {
        if (!wizardSpawns) ag->setIsStopped(false);
        ag->setDestination(castleApproachPoint());
    }
    Castle* segment = castle ? castle->getComponent<Castle>() : nullptr;
    if (castle && distance(self.position(), castleAttackPosition) <=
                      castleStoppingDistance + (segment ? segment->size : 0)) {
        if (ag) ag->setIsStopped(true);
        setAttacking(true);
        if (segment) segment->lives -= damage * dt;
        playClip(attackAudio);
    } else if (!wizardSpawns) {
        if (ag) ag->setIsStopped(false);
        setAttacking(false);
        playClip(runAudio);
    }
}

Vec3 Character::castleApproachPoint() const {
    // A segment's centre lies inside its navigation obstacle, as far from the field face as from
    // the back one, so the walk would end on whichever face the mesh lists first: often behind
    // the wall. Shifted a little towards the attacker, the nearest face is the one it comes from.
    constexpr float kShift = 1.0f;
    Vec3 toUnit = gameObject().position() - castleAttackPosition;
    toUnit.y = 0;
    const float len = toUnit.length();
    if (len < 1e-4f) return castleAttackPosition;
    return castleAttackPosition + toUnit * (std::min(kShift, len) / len);
}

void Character::setAttacking(bool on) {
    animators.setBool("Attacking", on);
}

void Character::playClip(const Asset<AudioClip>& clip) {
    AudioSource* s = source.get();
    if (!s) return;
    if (!(s->clip == clip)) {
        s->clip = clip;
        s->play();
    }
}

// ---------------------------------------------------------------- searches

void Character::findCurrentTarget() {
    const Vec3 here = gameObject().position();
    // A target within the stickiness radius would survive the whole scan unchanged.
    if (SceneObject* cur = currentTarget.get())
        if (distance(here, cur->position()) <= kTargetStickiness) return;
    SceneObject* choice =
        world().system<TargetIndex>().choose(world(), attackTag, here, kTargetStickiness);
    if (choice) currentTarget = choice;
}

void Character::findClosestCastle() {
    static thread_local std::vector<SceneObject*> segments;
    world().findWithTag(attackCastleTag, segments);
    const Vec3 here = gameObject().position();
    float best = INFINITY;
    SceneObject* nearest = nullptr;
    for (SceneObject* s : segments) {
        float d = distance(s->position(), here);
        if (d < best) {
            best = d;
            nearest = s;
        }
    }
    if (nearest) castle = nearest;
    if (castle) castleAttackPosition = castle->position();
}

// ---------------------------------------------------------------- move order

void Character::checkForClickedPosition() {
    if (!selected) return;
    const bool secondary = Input::getMouseButtonDown(1);
    const bool primary = Input::getMouseButtonDown(0) ||
                         (Input::touchCount() > 0 && Input::getTouch(0).phase == TouchPhase::Began);
    if (!secondary && !primary) return;
    const bool mobile = world().find("Mobile") != nullptr;
    const bool gesture = (secondary && !mobile) || (primary && mobile && PlayerCommand::selectionModeMove);
    if (!gesture) return;

    Vec2 pointer = Input::touchCount() > 0 ? Input::getTouch(0).position : Input::mousePosition2D();
    RaycastHit hit;
    if (!Physics::raycastFromScreen(pointer, hit) || hit.tag() != "Battle ground") return;

    if (NavAgent* ag = agent.get()) {
        ag->setIsStopped(false);
        ag->setDestination(hit.point);
    }
    PlayerCommand::clickedPos = hit.point;
    targetPosition = hit.point;
    goingToClickedPos = true;
    if (agent && gameObject().getComponent<archer>()) agent->stoppingDistance = 2;

    setAttacking(false);
    playClip(runAudio);

    if (SceneObject* marker = PlayerCommand::moveMarker.get()) {
        marker->setPosition(hit.point);
        marker->setActive(true);
    }
}

// ---------------------------------------------------------------- wandering

void Character::wander() {
    if (!area) return;  // keeps the last destination
    NavAgent* ag = agent.get();
    if (ag && ag->stoppingDistance > 2) ag->stoppingDistance = 2;
    if (randomTarget == Vec3::zero() || distance(gameObject().position(), randomTarget) < 3)
        randomTarget = getRandomPosition(*area);
    if (randomTarget != Vec3::zero()) {
        if (animators.getBool("Attacking")) {
            setAttacking(false);
            playClip(runAudio);
        }
        if (ag) {
            ag->setIsStopped(false);
            ag->setDestination(randomTarget);
        }
    }
}

Vec3 Character::getRandomPosition(const WalkArea& walkArea) const {
    const Vec3 c = walkArea.center, a = walkArea.area;
    float x = c.x + Random::range(-a.x / 2, a.x / 2);
    float z = c.z + Random::range(-a.z / 2, a.z / 2);
    RaycastHit hit;
    if (a.y > 0 && Physics::raycastDown({x, c.y + a.y / 2, z}, hit, a.y)) return hit.point;
    return Vec3::zero();
}

// ---------------------------------------------------------------- death

Routine Character::die() {
    dying_ = true;
    SceneObject& self = gameObject();
    const Vec3 p = self.position();
    const Quat r = self.rotation();

    // 1. Remains.
    if (!ragdoll) {
        if (dieParticles) {
            SceneObject* fx = world().instantiate(dieParticles, {p.x, p.y + 2, p.z}, r);
            if (fx)
                if (SceneObject* manager = world().find("Manager")) fx->setParent(manager, true);
        }
    } else {
        world().instantiate(ragdoll, p, r);
    }
    // 2. Reward, whatever the side.
    PlayerCommand::gold += addGold;
    // 3. Kill count.
    if (self.compareTag("Enemy")) Manager::enemiesKilled += 1;
    // 4. Everyone else looks again; this unit still exists and may be chosen.
    static thread_local std::vector<Character*> all;
    world().findObjectsOfExactType(all);
    auto units = all;  // a search never creates units, but keep the walk independent of the buffer
    for (Character* c : units)
        if (c != this) c->findCurrentTarget();
    // 5-6. Gone at the end of this frame.
    co_await EndOfFrame{};
    world().destroy(&gameObject());
}

// ---------------------------------------------------------------- summons

Routine Character::spawnSkeletons() {
    if (spawnEffect) spawnEffect->stop();
    for (;;) {
        SceneObject* target = currentTarget.get();
        bool engaged =
            target && distance(target->position(), gameObject().position()) < minAttackDistance;
        if (animators.getBool("Attacking") || engaged) {
            co_await Wait(newSkeletonsWaitTime);
            continue;
        }
        wizardSpawns = true;
        if (agent) agent->setIsStopped(true);
        if (Animator* first = animators.first()) first->setBool("Spawning", true);
        co_await Wait(0.5);
        if (spawnEffect) spawnEffect->play();
        for (int i = 0; i < skeletonAmount; ++i) {
            spawnSkeleton();
            co_await Wait(2.0f / static_cast<float>(skeletonAmount));
        }
        if (spawnEffect) spawnEffect->stop();
        co_await Wait(0.5);
        wizardSpawns = false;
        if (Animator* first = animators.first()) first->setBool("Spawning", false);
        co_await Wait(newSkeletonsWaitTime);
    }
}

void Character::spawnSkeleton() {
    float r1 = Random::range(1, 2);
    float r2 = Random::range(-0.5f, 0.5f);
    Vec3 p = gameObject().position();
    world().instantiate(skeleton, {p.x + r1, p.y, p.z + r2}, Quat::identity());
}

void Character::describe(TypeBuilder<Character>& t) {
    t.field("lives", &Character::lives, limits::kNonNegative)
        .field("damage", &Character::damage, limits::kNonNegative)
        .field("minAttackDistance", &Character::minAttackDistance, limits::kNonNegative)
        .field("castleStoppingDistance", &Character::castleStoppingDistance, limits::kNonNegative)
        .field("addGold", &Character::addGold, limits::kNonNegative)
        .field("attackTag", &Character::attackTag)
        .field("attackCastleTag", &Character::attackCastleTag)
        .field("dieParticles", &Character::dieParticles)
        .field("ragdoll", &Character::ragdoll)
        .field("attackAudio", &Character::attackAudio)
        .field("runAudio", &Character::runAudio)
        .field("selected", &Character::selected)
        .field("currentTarget", &Character::currentTarget)
        .field("castleAttackPosition", &Character::castleAttackPosition)
        .field("wizard", &Character::wizard)
        .field("spawnEffect", &Character::spawnEffect)
        .field("skeleton", &Character::skeleton)
        .field("skeletonAmount", &Character::skeletonAmount, limits::kNonNegative)
        .field("newSkeletonsWaitTime", &Character::newSkeletonsWaitTime, limits::kNonNegative)
        .field("agent", &Character::agent)
        .field("health", &Character::health)
        .field("healthbar", &Character::healthbar)
        .field("selectedObject", &Character::selectedObject)
        .field("goingToClickedPos", &Character::goingToClickedPos)
        .field("startLives", &Character::startLives, limits::kNonNegative)
        .field("defaultStoppingDistance", &Character::defaultStoppingDistance, limits::kNonNegative)
        .field("castle", &Character::castle)
        .field("wizardSpawns", &Character::wizardSpawns)
        .field("targetPosition", &Character::targetPosition)
        .field("source", &Character::source)
        .field("randomTarget", &Character::randomTarget)
        .field("area", &Character::area)
        .field("dustEffect", &Character::dustEffect)
        .method("findCurrentTarget", &Character::findCurrentTarget)
        .method("findClosestCastle", &Character::findClosestCastle)
        .method("checkForClickedPosition", &Character::checkForClickedPosition);
}

}  // namespace kelm

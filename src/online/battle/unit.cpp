// The networked unit as the master simulates it: set-up, the decision step, targets, castle
// attack, death and wizard summons.
#include "online/battle/unit.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "battle/target_index.h"
#include "enemy_reach.h"
#include "online/battle/castle_multiplayer.h"
#include "online/battle/online_archer.h"
#include "online/battle/remote_calls.h"
#include "platform/core/random.h"
#include "platform/core/scene_object.h"
#include "platform/render/camera.h"

namespace kelm {

namespace {
NetViewComponent* viewOf(const Behaviour& b) { return b.gameObject().getComponent<NetViewComponent>(); }

bool isMasterClient(World& w) {
    NetworkSystem* ns = NetworkSystem::find(w);
    return ns && ns->session().isMasterClient();
}

// Enabling, disabling or retagging a unit changes what a search by tag can find, so those steps
// all come through here. Either system may not exist yet and is then skipped.
void invalidateTargets(World& w) {
    if (auto* idx = w.findSystem<TargetIndex>()) idx->invalidate();
    if (auto* r = w.findSystem<EnemyReach>()) r->changed();
}
}  // namespace

void Unit::onEnable() { invalidateTargets(world()); }
void Unit::onDisable() { invalidateTargets(world()); }

// Looks the parameter up once per controller and keeps the id together with the controller it
// belongs to. The result is -1 without a controller, or when the parameter is missing or not a
// Bool; callers then go by name.
int Unit::attackingId(const Animator& an) const {
    const AnimatorController* c = an.controller.get();
    if (c != attackingCtl_ || !c) {
        attackingCtl_ = c;
        const int id = c ? an.parameterId("Attacking") : -1;
        attackingId_ = id >= 0 && c->params[static_cast<size_t>(id)].type == AnimParamType::Bool ? id : -1;
    }
    return attackingId_;
}

// The first live animator answers for the whole unit, which works because SetAnim() writes to all
// of them. With none alive the unit counts as not attacking.
bool Unit::attacking() const {
    for (const auto& a : anims)
        if (Animator* an = a.get()) {
            const int id = attackingId(*an);
            return id >= 0 ? an->getBool(id) : an->getBool("Attacking");
        }
    return false;
}

// ------------------------------------------------------------------ set-up

void Unit::awake() {
    // What "SetLocalState" needs, ready whichever comes first: the call or the first frame.
    SceneObject& self = gameObject();
    // The role is read once and kept; start(), update() and Die() branch on this copy.
    master = isMasterClient(world());
    archer = self.getComponent<Archer>() != nullptr;
    anims.clear();
    const AnimatorSet found = AnimatorSet::inChildren(self, true);
    for (const Ref<Animator>& a : found.animators())
        if (a) anims.push_back(a);
    agent = self.getComponent<NavAgent>();
    // The full value that update() measures the health bar against.
    startHealth = health;
}

void Unit::start() {
    setUp_ = true;
    if (master) {
        // Saved before an order can replace it with kOrderStoppingDistance; endOrder() puts it
        // back.
        defaultStoppingDistance = agent ? agent->stoppingDistance : 0;
        // The flag is negated for the other peer: what is local to the master is not local to the
        // client.
        if (NetViewComponent* v = viewOf(*this)) v->rpc("SetLocalState", net::RpcTarget::Others, !local);
        SetUnitColor();
        SetTags();
        if (wizard) startRoutine("SpawnSkeletons", SpawnSkeletons());
    } else {
        // The streamed pose starts from where the copy stands now, not from default values.
        position = lastPosition = gameObject().position();
        rotation = gameObject().rotation();
        startRoutine("StartClient", StartClient());
    }
}

void Unit::SetUnitColor() {
    if (Image* bar = healthBar.get()) bar->color = mastersSide() ? masterClientColor : clientColor;
}

void Unit::SetTags() {
    // Own tags and target tags mirror each other: a unit on the master's side is tagged
    // masterClientUnit and hunts clientUnit and clientCastle.
    const bool ms = mastersSide();
    gameObject().setTag(ms ? masterClientUnit : clientUnit);
    attackTag = ms ? clientUnit : masterClientUnit;
    castleAttackTag = ms ? clientCastle : masterClientCastle;
    invalidateTargets(world());
}

// ------------------------------------------------------------------ the frame step

void Unit::update() {
    // Until clientStarted is set, a client copy still runs UnitUpdate(); from then on it follows
    // the stream instead.
    const float dt = world().time().deltaTime;
    // 1.
    if (!master && clientStarted) FollowStream(dt);
    else UnitUpdate();
    // 2.
    if (Image* bar = healthBar.get()) {
        // 30 health left of 120 fills 0.25 of the bar. A start health of 0 gives an empty bar and
        // avoids the division.
        bar->fillAmount = startHealth > 0 ? health / startHealth : 0;
        // 3. The bar's canvas faces the camera.
        if (SceneObject* canvas = healthCanvas())
            if (Camera* cam = Camera::main()) faceCamera(*canvas, cam->gameObject().position());
    }
    // 4.
    if (SceneObject* marker = selectedObject.get())
        if (marker->activeSelf() != selected) marker->setActive(selected);
}

void Unit::faceCamera(SceneObject& canvas, Vec3 camera) {
    // The turn depends on these alone; a unit that stands and a camera that stays would set the
    // rotation the canvas already has, and mark the bar's objects moved for nothing.
    SceneObject& self = gameObject();
    // The canvas's own turn is part of the key, so a canvas turned by something else is noticed
    // and turned back.
    const Facing now{self.position(), self.localRotation(), self.localScale(), camera, canvas.localPosition(),
                     canvas.localRotation(), canvas.localScale()};
    if (self.parent() != nullptr || canvas.parent() != &self) {
        // Not the templates' shape (a canvas right under a top-level unit): the general turn.
        canvas.lookAt(now.unit * 2.0f - camera);
        // The stored key covers no parent transforms, so it must not survive a spell in this
        // branch.
        facing_.reset();
        return;
    }
    if (facing_ && *facing_ == now) return;
    // canvas.lookAt(2 x unit - camera) in the unit's own frame, without building the two world
    // matrices it would: the canvas stands at unit + turn * (scale x its local position).
    const Vec3 at = now.unit + now.unitTurn * scale(now.unitScale, now.canvasAt);
    // The aim point is the camera mirrored through the unit, so the canvas looks away from the
    // camera. With the unit at the origin, the canvas 2 above it and the camera at (0, 10, -10),
    // the aim is (0, -10, 10) and d is (0, -12, 10).
    const Vec3 d = now.unit * 2.0f - camera - at;
    // With almost no distance to the aim point there is no direction to take, so the old turn
    // stays. The inverse of the unit's turn brings the world rotation into the unit's frame.
    if (d.lengthSq() >= 1e-12f) canvas.setLocalRotation(now.unitTurn.inverse() * Quat::lookRotation(d, Vec3::up()));
    facing_ = now;
    // The key was read before the turn; without storing the new one, the next frame would see a
    // difference and turn the canvas again.
    facing_->canvasTurn = canvas.localRotation();
}

// The canvas is the third parent above the bar's object. The climb is repeated only when the bar
// changes, and a shorter chain gives null, so nothing is turned.
SceneObject* Unit::healthCanvas() {
    const Image* bar = healthBar.get();
    if (bar != canvasFor_) {
        canvasFor_ = bar;
        SceneObject* canvas = bar ? &bar->gameObject() : nullptr;
        for (int i = 0; i < 3 && canvas; ++i) canvas = canvas->parent();
        healthCanvas_ = canvas;
    }
    return healthCanvas_.get();
}

// A zero clickedPosition means no order, and the unit then picks its own targets. Otherwise it
// walks to the point until it arrives or stalls too long, and only afterwards fights again.
void Unit::UnitUpdate() {
    if (dead_) return;
    NavAgent* ag = agent.get();
    // 1.
    if (clickedPosition == Vec3::zero()) {
        Navigate();
    } else if (ag) {
        // 2. A unit under orders does not fight.
        ag->setDestination(clickedPosition);
        // The differing distance shows that the agent is not yet set up for an order. This also
        // releases a stop left over from attacking the castle.
        if (ag->stoppingDistance != kOrderStoppingDistance) {
            ag->setIsStopped(false);
            ag->stoppingDistance = kOrderStoppingDistance;
        }
        // A new point needs a fresh stall clock and best length; with the old ones it could be
        // given up early.
        if (clickedPosition != orderPoint_) {
            orderPoint_ = clickedPosition;
            orderBest_ = std::numeric_limits<float>::infinity();
            orderStalled_ = 0;
            orderGivenUp_ = false;
        }
        // The path's length, not the straight line: a detour around a wall is progress. While no
        // path is known (planning, off the mesh) the stall clock runs on.
        const float left = ag->remainingDistance();
        // The first finite length always counts, as the best starts at infinity. Later gains must
        // exceed kOrderProgress in total: were it 0.5, a best of 10 would stand at 9.6 and be
        // replaced at 9.4. Slow progress still adds up, since the best stays put in between.
        if (std::isfinite(left) && left < orderBest_ - kOrderProgress) {
            orderBest_ = left;
            orderStalled_ = 0;
        } else {
            orderStalled_ += world().time().deltaTime;
        }
        // Arrival goes by the straight line, with 0.1 of slack for an agent that halts right at
        // its stopping distance.
        if (distance(gameObject().position(), clickedPosition) < ag->stoppingDistance + 0.1f) {
            endOrder(ag, false);
        } else if (orderStalled_ >= kOrderGiveUpSeconds) {
            endOrder(ag, true);
        } else if (attacking()) {
            SetAnim(false);
        }
    } else {
        // Without an agent the order cannot be carried out, so it is dropped and the next frame
        // goes to Navigate().
        clickedPosition = Vec3::zero();
    }
    // 3.
    if (health <= 0) Die();
}

// Needs a non-null agent. Clearing clickedPosition hands the unit back to Navigate(), and clearing
// orderPoint_ makes a repeated order to the same point count as new. orderGivenUp_ keeps the
// outcome until the next order starts.
void Unit::endOrder(NavAgent* ag, bool givenUp) {
    orderGivenUp_ = givenUp;
    ag->stoppingDistance = defaultStoppingDistance;
    clickedPosition = Vec3::zero();
    orderPoint_ = Vec3::zero();
}

// Chooses afresh on each call: the nearest enemy unit within minAttackDistance comes first, and
// the castle is the fallback.
void Unit::Navigate() {
    SceneObject& self = gameObject();
    NavAgent* ag = agent.get();
    // 1. A master's unit that has proved every enemy out of reach needs no query (the query
    // could only send it to the castle).
    const Vec3 here = self.position();
    SceneObject* target = nullptr;
    if (!(simulates() && outOfReach(here))) {
        target = GetTarget(attackTag);
        // No target counts as infinitely far, which fails the range test below and is also a valid
        // distance for noteNearest().
        const float d = target ? distance(here, target->position()) : std::numeric_limits<float>::infinity();
        if (simulates()) noteNearest(here, d);
        // 2.
        if (d > minAttackDistance) target = nullptr;
    }
    if (!target) {
        AttackCastle();
        return;
    }
    // 3.
    const Vec3 tp = target->position();
    if (ag) {
        ag->setDestination(tp);
        // AttackCastle() may have left the agent stopped.
        if (ag->isStopped()) ag->setIsStopped(false);
    }
    // 4.
    const float stopping = ag ? ag->stoppingDistance : 0;
    bool hitting = false;
    // Damage to units is per second: 10 at a 0.02 s frame takes 0.2. The victim's health is only
    // lowered here; its own UnitUpdate() finds it at or below 0 and calls Die().
    if (distance(tp, self.position()) < stopping + 0.1f) {
        // Damage is the master's alone: a client copy in its first second only animates.
        if (simulates())
            if (Unit* victim = target->getComponent<Unit>()) victim->health -= world().time().deltaTime * damage;
        LookAt(target);
        hitting = true;
    }
    // 5.
    if (attacking() != hitting) SetAnim(hitting);
    // 6.
    if (archer) UpdateArrowForce(tp);
}

// Proves from an earlier query that no enemy can be in range. The noted nearest distance can have
// shrunk by no more than this unit's own move plus the travel added to the mark since then; what
// remains is a lower bound. False means only that a query is needed.
bool Unit::outOfReach(Vec3 here) {
    if (!reach_.valid || attackTag.empty()) return false;
    const EnemyReach::Mark m = world().system<EnemyReach>().mark(world(), attackTag);
    // A changed epoch voids the note, as its distance no longer speaks for the present enemies.
    if (m.epoch != reach_.epoch) return false;
    // A little slack for the rounding of the distances.
    const double bound = static_cast<double>(reach_.nearest) - distance(here, reach_.from) - (m.travel - reach_.travel);
    // Noted at 30, then 5 moved by this unit and 8 of added travel leave 17; with a
    // minAttackDistance of 10 the query is skipped.
    return bound > static_cast<double>(minAttackDistance) + 0.01;
}

// The distance must have been measured from this same position just now, because the mark taken
// here is the zero point for later travel.
void Unit::noteNearest(Vec3 here, float nearest) {
    if (attackTag.empty()) return;
    const EnemyReach::Mark m = world().system<EnemyReach>().mark(world(), attackTag);
    reach_ = {true, nearest, here, m.travel, m.epoch};
}

SceneObject* Unit::GetTarget(const std::string& tag) {
    if (tag.empty()) return nullptr;
    // A negative stickiness radius: the plain nearest, the first found on a tie.
    return world().system<TargetIndex>().choose(world(), tag, gameObject().position(), -1.0f);
}

void Unit::AttackCastle() {
    SceneObject& self = gameObject();
    // 1.
    SceneObject* part = enemyCastle.get();
    // The chosen part is kept until it is gone. A search only stores its result, so the attack
    // starts on the next call, and an empty result is searched for again then.
    if (!part || part->isDestroyed()) {
        enemyCastle = GetTarget(castleAttackTag);
        return;
    }
    // 2.
    if (archer) UpdateArrowForce(part->position());
    // 3.
    if (distance(part->position(), self.position()) < castleStoppingDistance) {
        // The castle that owns the part takes the damage, and the value is passed on without the
        // frame time that Navigate() applies.
        if (simulates())
            if (SceneObject* castle = part->parent())
                if (auto* c = castle->getComponent<CastleMultiplayer>()) c->AttackCastle(part, damage);
        LookAt(part);
        CheckState(true);
    } else {
        // 4.
        if (NavAgent* ag = agent.get()) ag->setDestination(part->position());
        // Also lets an agent walk again that stopped for an earlier part.
        CheckState(false);
    }
}

// Keeps pose and movement together: an attacking unit stands, any other may walk. Both are
// compared first, so an unchanged state is not set again each frame.
void Unit::CheckState(bool attack) {
    if (attacking() != attack) SetAnim(attack);
    if (NavAgent* ag = agent.get())
        if (ag->isStopped() != attack) ag->setIsStopped(attack);
}

void Unit::SetAnim(bool on) {
    for (auto& a : anims)
        if (Animator* an = a.get()) {
            // The cached id fits only animators with the cached controller. Others are set by
            // name, which also keeps them from replacing the cache.
            const int id = an->controller.get() == attackingCtl_ ? attackingId(*an) : -1;
            if (id >= 0) an->setBool(id, on);
            else an->setBool("Attacking", on);
        }
}

// Turns about the vertical axis only: from (0, 1, 0) a target at (3, 5, 4) is faced as (3, 1, 4),
// so the unit does not tilt.
void Unit::LookAt(SceneObject* target) {
    if (!target) return;
    SceneObject& self = gameObject();
    const Vec3 t = target->position();
    const Vec3 p = self.position();
    // A target straight above or below gives no horizontal direction to face.
    if (std::fabs(t.x - p.x) < 1e-6f && std::fabs(t.z - p.z) < 1e-6f) return;
    // Two units fighting in place face each other already: the same rotation set again would
    // only mark the whole unit moved (its parts, its collider).
    if (!self.parent() && self.localRotation() == Quat::lookRotation(Vec3{t.x, p.y, t.z} - p, Vec3::up()).normalized()) return;
    self.lookAt({t.x, p.y, t.z});
}

// The force is in the unit's own frame, where z is forward, and Archer::lateUpdate() reads it for
// the shot. At distance 10 on level ground it is (0, 120, 550); a target 2 higher at the same
// distance raises y to 210.
void Unit::UpdateArrowForce(Vec3 targetPosition) {
    const Vec3 p = gameObject().position();
    const float d = distance(p, targetPosition);
    const float dy = targetPosition.y - p.y;
    arrowForce = {0, 12 * d + 45 * dy, 55 * d};
}

void Unit::Die() {
    // Only the master removes units; the client's copy waits for the networked destruction.
    if (!master || dead_) return;
    // The castle of the unit's own side removes it, with the local castle as a stand-by. If there
    // is neither, the unit stays and the next UnitUpdate() tries again.
    CastleMultiplayer* c = CastleMultiplayer::ofSide(world(), mastersSide());
    if (!c) c = CastleMultiplayer::local();
    if (c) c->DestroyUnit(&gameObject(), unitType, dieEffect);
}

// ------------------------------------------------------------------ wizard summons

Routine Unit::SpawnSkeletons() {
    // The first check at once: a wizard summons as soon as it starts.
    const float delay = std::max(skeletonDelay, 0.05f);
    for (;;) {
        // A wizard that is attacking skips this round and is checked again after the delay, which
        // is at least 0.05 s even for a skeletonDelay of 0.
        if (!attacking() && !dead_) {
            NetViewComponent* v = viewOf(*this);
            // Without a view, or when the call reports failure, the summons is started here
            // directly.
            if (!v || !v->rpc("StartSkeletonSpawner", net::RpcTarget::All)) StartSkeletonSpawner();
        }
        co_await Wait(delay);
    }
}

void Unit::StartSkeletonSpawner() { startRoutine(SpawnSkeletonsLocal()); }

// Runs on each peer that takes the call, but only the master creates skeletons; the others show
// just the pose and the effect.
Routine Unit::SpawnSkeletonsLocal() {
    // 1.
    WizardSpawnState(true);
    co_await Wait(0.5);
    // 2.
    if (ParticleSystem* fx = spawnEffect.get()) fx->play();
    // 3.
    if (master && skeletonCount > 0) {
        // The skeletons are spread over 2 s: four of them come 0.5 s apart. The test for a
        // positive count also guards this division.
        const float gap = 2.0f / static_cast<float>(skeletonCount);
        for (int i = 0; i < skeletonCount; ++i) {
            SpawnSkeleton();
            co_await Wait(gap);
        }
    }
    // 4.
    if (ParticleSystem* fx = spawnEffect.get()) fx->stop();
    // 5.
    co_await Wait(0.5);
    WizardSpawnState(false);
}

// Holds the agent while summoning and releases it afterwards. Only the first live animator gets
// the flag, unlike in SetAnim().
void Unit::WizardSpawnState(bool state) {
    if (NavAgent* ag = agent.get()) ag->setIsStopped(state);
    for (auto& a : anims)
        if (Animator* an = a.get()) {
            an->setBool("Spawning", state);
            break;
        }
}

// Checked for each skeleton, because the wizard can die during the waits between them.
void Unit::SpawnSkeleton() {
    if (!master || dead_) return;
    SceneObject& self = gameObject();
    const float a = Random::range(1.0f, 2.0f);
    const float b = Random::range(-0.5f, 0.5f);
    // A spot 1 to 2 ahead of the wizard and up to 0.5 to either side.
    const Vec3 p = self.position() + self.forward() * a + self.right() * b;
    // The count rises only when SpawnUnit() reports success.
    if (CastleMultiplayer* own = CastleMultiplayer::local())
        if (own->SpawnUnit(p, local, -1)) ++own->skeletonsCreated;
}

// ------------------------------------------------------------------ who may call

std::string Unit::AcceptRpc(std::string_view method, const NetMessageInfo& mi) {
    online::CallContext ctx;
    NetworkSystem* ns = NetworkSystem::find(world());
    ctx.thisPeerIsMaster = ns && ns->session().isMasterClient();
    ctx.localActor = ns ? ns->session().localActor() : 0;
    NetViewComponent* v = viewOf(*this);
    ctx.objectOwner = v ? v->ownerActor() : 0;
    // Read only by the rule for client requests, which neither of the unit's two calls has.
    ctx.battleRunning = true;
    // The shared table also holds the castle's calls, so the names are narrowed to the unit's own
    // before it is asked.
    if (method != "SetLocalState" && method != "StartSkeletonSpawner") return "not a remote call of a unit";
    return online::checkRemoteCall(method, mi, ctx);
}

// The limits matter to the fight: a negative damage would heal the victim in Navigate(). Health
// carries none, and UnitUpdate() treats values below 0 like 0.
void Unit::describe(TypeBuilder<Unit>& t) {
    t.field("health", &Unit::health)
        .field("damage", &Unit::damage, limits::kNonNegative)
        .field("minAttackDistance", &Unit::minAttackDistance, limits::kNonNegative)
        .field("castleStoppingDistance", &Unit::castleStoppingDistance, limits::kNonNegative)
        .field("dieEffect", &Unit::dieEffect)
        .field("healthBar", &Unit::healthBar)
        .field("masterClientColor", &Unit::masterClientColor)
        .field("clientColor", &Unit::clientColor)
        .field("clientCastle", &Unit::clientCastle)
        .field("masterClientCastle", &Unit::masterClientCastle)
        .field("clientUnit", &Unit::clientUnit)
        .field("masterClientUnit", &Unit::masterClientUnit)
        .field("unitType", &Unit::unitType)
        .field("selectedObject", &Unit::selectedObject)
        .field("wizard", &Unit::wizard)
        .field("spawnEffect", &Unit::spawnEffect)
        .field("skeletonCount", &Unit::skeletonCount, limits::kNonNegative)
        .field("skeletonDelay", &Unit::skeletonDelay, limits::kNonNegative)
        .field("attackTag", &Unit::attackTag)
        .field("castleAttackTag", &Unit::castleAttackTag)
        .field("startHealth", &Unit::startHealth)
        .field("defaultStoppingDistance", &Unit::defaultStoppingDistance)
        .field("lastSerializeTime", &Unit::lastSerializeTime)
        .field("lastPosition", &Unit::lastPosition)
        .field("clientSpeed", &Unit::clientSpeed)
        .field("enemyCastle", &Unit::enemyCastle)
        .field("agent", &Unit::agent)
        .field("anims", &Unit::anims)
        .field("selected", &Unit::selected)
        .field("local", &Unit::local)
        .field("arrowForce", &Unit::arrowForce)
        .field("master", &Unit::master)
        .field("archer", &Unit::archer)
        .field("clientStarted", &Unit::clientStarted)
        .field("position", &Unit::position)
        .field("rotation", &Unit::rotation)
        .field("clickedPosition", &Unit::clickedPosition)
        .internal("healthCanvas", &Unit::healthCanvas_)
        .method("Die", &Unit::Die)
        .method("SetUnitColor", &Unit::SetUnitColor)
        .method("SetTags", &Unit::SetTags);
}

}  // namespace kelm

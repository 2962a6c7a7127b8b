// Unit: one networked unit of an online battle (soldiers, archers, wizards, skeletons; both
// sides). The master creates every unit, owns it and runs its whole simulation; the client
// follows the unit stream.
//
// Side. `local` means the unit belongs to this peer's player. The master sets it for its own
// units at creation and sends the other value once ("SetLocalState"), so on the client it is set
// for the client's units. A unit is of the master's side when master == local. By side:
//   master's side: tag masterClientUnit, attacks clientUnit and clientCastle, masterClientColor
//   client's side: tag clientUnit, attacks masterClientUnit and masterClientCastle, clientColor
//
// The frame step (both peers):
//   1. In follow mode (the client, from one second after creation): follow the stream.
//      Otherwise the decision step UnitUpdate: a pending move order, else Navigate (nearest
//      enemy within minAttackDistance, else the castle), then death when health <= 0.
//      A move order ends on arrival (within kOrderStoppingDistance + 0.1 of the point) or when
//      the agent's remaining path has not shrunk by kOrderProgress for kOrderGiveUpSeconds (a
//      crowd or a wall in the way): a blocked unit then fights again instead of standing.
//   2. Health bar fill = health / startHealth, the bar's canvas turned to face the camera.
//   3. The selection marker shown while `selected`.
// Damage is continuous: an attacker in reach removes `damage` health per second every frame;
// the agent's stopping distance is the reach for units, castleStoppingDistance for parts.
//
// On the client the first second only moves and animates the unit (its own agent): it deals no
// damage, attacks no castle and sends no remote call; the stream then takes over.
//
// The unit stream (master writes, client reads, 3 times a second):
//   health float, position Vec3, rotation Quat, "Attacking" bool, and for archers arrowForce Vec3.
// A value of another type ends the reading of that update; values read before it stay.
//
// Follow mode moves the unit toward the last streamed position at the speed estimated from the
// last two updates, never past it, and turns it toward the streamed rotation by 4 x dt.
//
// Targets come from the battle's TargetIndex (the nearest tagged object, the first found on a
// tie: the same choice as a scan over World::findWithTag). A master's unit that last found every
// enemy far away skips the query while EnemyReach proves none can have come within
// minAttackDistance since (the query could only have sent it to the castle).
//
// What it cannot do: no path prediction (a jump on the master is caught up at the estimated
// speed, never teleported); no damage or death on the client.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/anim/animator.h"
#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/world.h"
#include "platform/fx/particle_system.h"
#include "platform/nav/nav_agent.h"
#include "platform/netbind/network_system.h"
#include "platform/ui/image.h"

namespace kelm {

class Unit : public Behaviour {
public:
    static void describe(TypeBuilder<Unit>& t);
    // ---- content
    float health = 100;
    float damage = 10;                 // per second of attack
    float minAttackDistance = 10;      // enemies farther away are ignored for the castle
    float castleStoppingDistance = 3;  // attacks its castle part when strictly closer
    Template dieEffect;                // networked, 2 above the dying unit
    Ref<Image> healthBar;
    Color masterClientColor{1, 0, 0, 1};
    Color clientColor{0, 0, 1, 1};
    std::string clientCastle;
    std::string masterClientCastle;
    std::string clientUnit;
    std::string masterClientUnit;
    std::string unitType;  // shown in the kill feed
    Ref<SceneObject> selectedObject;
    bool wizard = false;
    Ref<ParticleSystem> spawnEffect;  // played while summoning
    int skeletonCount = 0;
    float skeletonDelay = 5;

    // ---- state
    std::string attackTag;
    std::string castleAttackTag;
    float startHealth = 0;
    float defaultStoppingDistance = 0;
    float lastSerializeTime = 0;  // game time of the last stream update; 0 = none
    Vec3 lastPosition{};
    float clientSpeed = 0;  // world units per second
    Ref<SceneObject> enemyCastle;
    Ref<NavAgent> agent;
    std::vector<Ref<Animator>> anims;  // the first is the reference for the state
    bool selected = false;
    bool local = false;
    Vec3 arrowForce{};  // archers: launch force of the next arrow, in the unit's own axes
    bool master = false;
    bool archer = false;
    bool clientStarted = false;
    Vec3 position{};  // last streamed
    Quat rotation{};  // last streamed
    Vec3 clickedPosition{};  // move-order target; zero = none

    void awake() override;
    void start() override;
    void update() override;
    void onEnable() override;
    void onDisable() override;

    void SetUnitColor();
    void SetTags();
    void UnitUpdate();
    void Navigate();
    void AttackCastle();
    SceneObject* GetTarget(const std::string& tag);
    void LookAt(SceneObject* target);
    void CheckState(bool attack);
    void SetAnim(bool attacking);
    void UpdateArrowForce(Vec3 targetPosition);
    void Die();

    Routine SpawnSkeletons();
    void StartSkeletonSpawner();
    Routine SpawnSkeletonsLocal();
    void WizardSpawnState(bool state);
    void SpawnSkeleton();

    // Replication (unit_stream.cpp).
    void SetLocalState(bool isLocal);
    void SerializeState(net::StateStream& s, const NetMessageInfo& mi);
    Routine StartClient();
    void EstimateSpeed();
    void FollowStream(float dt);
    std::string AcceptRpc(std::string_view method, const NetMessageInfo& mi);

    // The unit belongs to the master's side.
    bool mastersSide() const { return master == local; }
    // The unit may deal damage, attack castles and send calls: on the master only.
    bool simulates() const { return master; }
    bool attacking() const;
    // Die ran: the unit is gone at the end of this frame; it never dies twice.
    bool dead() const { return dead_; }
    // The last move order ended because its path stopped shrinking, not on arrival.
    bool orderGivenUp() const { return orderGivenUp_; }
    void markDead() { dead_ = true; }

    static constexpr float kClientStartDelay = 1;
    static constexpr float kOrderStoppingDistance = 2;
    static constexpr float kOrderGiveUpSeconds = 3;
    static constexpr float kOrderProgress = 0.5f;  // world units of path

private:
    // The bar's canvas (three levels above the bar image), found again when the bar changes:
    // the walk up the hierarchy was a cache miss per level, per unit, per frame.
    SceneObject* healthCanvas();
    // "Attacking" by index in the first animator's controller: the name lookup ran several
    // times per unit per frame. -1: not a bool there, the name path answers (and warns).
    int attackingId(const Animator& an) const;

    // Ends the move order (arrived or given up): the reach of a fighter again.
    void endOrder(NavAgent* ag, bool givenUp);

    // Turns the bar's canvas to the camera unless nothing it depends on changed since the last
    // turn (the canvas then still has that rotation).
    void faceCamera(SceneObject& canvas, Vec3 camera);
    struct Facing {
        Vec3 unit;
        Quat unitTurn;
        Vec3 unitScale, camera, canvasAt;
        Quat canvasTurn;
        Vec3 canvasScale;
        bool operator==(const Facing&) const = default;
    };
    std::optional<Facing> facing_;

    // The proof that no enemy is within minAttackDistance (see EnemyReach): the nearest enemy's
    // distance at the last query, where this unit stood then and the enemies' travel and epoch.
    bool outOfReach(Vec3 here);
    void noteNearest(Vec3 here, float nearest);
    struct Reach {
        bool valid = false;
        float nearest = 0;
        Vec3 from{};
        double travel = 0;
        uint64_t epoch = 0;
    };
    Reach reach_;

    bool setUp_ = false;
    bool dead_ = false;
    // Progress of the current move order: its point, the shortest remaining path seen, the
    // seconds since that shrank by kOrderProgress.
    Vec3 orderPoint_{};
    float orderBest_ = 0;
    float orderStalled_ = 0;
    bool orderGivenUp_ = false;
    const Image* canvasFor_ = nullptr;
    Ref<SceneObject> healthCanvas_;
    mutable const AnimatorController* attackingCtl_ = nullptr;
    mutable int attackingId_ = -1;
};

}  // namespace kelm

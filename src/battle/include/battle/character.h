// A unit of the single-player battle: the player's soldiers, the enemies of the waves and the
// skeletons that wizards summon. Sides are told apart by tags only: the unit's own tag, the tag
// of the units it attacks (attackTag) and the tag of the castle it attacks (attackCastleTag).
//
// Each frame the unit picks one activity, in priority order: walking to a point the player
// ordered, fighting the enemy unit it pursues when that one is inside the engage radius,
// marching on (and battering) the nearest enemy castle segment, or wandering in the walk area
// when it had neither target nor castle at the start of the frame. Damage is continuous:
// `damage` per scaled second while in reach.
//
// The template must give the unit a NavAgent, an AudioSource, at least one Animator (with the
// bool "Attacking"; wizards also "Spawning"), a child "Health" holding a "Healthbar" Slider and a
// child "selected object". A unit missing one of them skips what needs it instead of failing.
#pragma once

#include <string>

#include "platform/anim/animator.h"
#include "platform/audio/audio_source.h"
#include "platform/core/component.h"
#include "platform/core/world.h"
#include "platform/fx/particle_system.h"
#include "platform/nav/nav_agent.h"

namespace kelm {

class WalkArea;

class Character : public Behaviour {
public:
    static void describe(TypeBuilder<Character>& t);  // its content fields and methods
    // --- designer fields and state ---
    // Declared hot first: the frame step reads this block for every unit every frame, so it
    // spans three cache lines instead of the whole object (a big battle's units do not fit in
    // the cache). The content names and documents them in describe()'s order.
    float lives = 100;                 // hit points; below 1 the unit dies
    float startLives = 0;
    float damage = 10;                 // per second to a unit or castle segment
    float minAttackDistance = 10;      // engage radius: enemy units closer than this are fought
    float castleStoppingDistance = 2;  // castle reach, added to the segment's size
    float defaultStoppingDistance = 0;
    bool selected = false;
    bool goingToClickedPos = false;
    bool wizardSpawns = false;       // a summons is in progress
    Ref<SceneObject> castle;         // the chosen enemy segment
    Ref<SceneObject> currentTarget;  // the enemy unit pursued
    Ref<SceneObject> health;         // child "Health"
    Ref<ParticleSystem> dustEffect;  // optional child "dust"
    Ref<NavAgent> agent;
    Ref<AudioSource> source;
    AnimatorSet animators;        // every Animator on the unit; the first is the one read
    Vec3 castleAttackPosition{};  // position of the chosen segment; zero until one is found
    Vec3 targetPosition{};        // the ordered point
    Vec3 randomTarget{};          // wander point; zero = none
    Ref<WalkArea> area;
    Asset<AudioClip> attackAudio;
    Asset<AudioClip> runAudio;
    // Read at start-up, deaths and summons only.
    int addGold = 0;  // paid into the player's gold when this unit dies
    std::string attackTag = "Enemy";
    std::string attackCastleTag = "Enemy Castle";
    Template dieParticles;  // death effect when there is no ragdoll
    Template ragdoll;       // body left behind at death; may be empty
    bool wizard = false;    // summons skeletons
    Ref<ParticleSystem> spawnEffect;
    Template skeleton;
    int skeletonAmount = 0;
    float newSkeletonsWaitTime = 5;
    Ref<SceneObject> healthbar;       // "Health/Healthbar", a Slider
    Ref<SceneObject> selectedObject;  // child "selected object"

    // A target within this distance is never swapped for another by a search.
    static constexpr float kTargetStickiness = 2.0f;

    void start() override;
    void update() override;
    void onEnable() override;
    void onDisable() override;

    // Target search: the first candidate tagged attackTag (in the engine's order) within 2 units
    // if the current target is not itself within 2 units, else the nearest (first on a tie).
    // With no candidates the target is left as it was.
    void findCurrentTarget();
    // Castle search: the nearest segment tagged attackCastleTag (first on a tie).
    void findClosestCastle();
    // Where a march on the castle walks to: castleAttackPosition moved 1 unit towards this
    // unit, so the walk ends at the segment's face on the attacker's side. The reach to the
    // segment is still measured from castleAttackPosition.
    Vec3 castleApproachPoint() const;
    // The move-order check run in the frame step.
    void checkForClickedPosition();
    // A point on the ground inside the walk area, or zero when the ray down misses.
    Vec3 getRandomPosition(const WalkArea& walkArea) const;

    // Death and summons.
    Routine die();
    Routine spawnSkeletons();
    void spawnSkeleton();

    bool isDying() const { return dying_; }

private:
    void setAttacking(bool on);
    void playClip(const Asset<AudioClip>& clip);
    void wander();
    bool dying_ = false;
};

}  // namespace kelm

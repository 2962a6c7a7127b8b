// Procedural poses for units built from primitives: the renderer swings named parts at draw
// time from the unit's animation state, without touching the game's transforms.
//
// Convention for content authors
//   A rig root is an object with an Animator (its current state on the first layer drives the
//   pose) or with a PoseRig component (which can also name a fixed state, for previews). Its
//   descendants whose names are one of these are posed:
//
//     "body"    torso; bobs while walking, leans into a strike
//     "head"    nods slightly while walking
//     "legL"    left / right leg: swings about its local x axis while walking
//     "legR"
//     "armL"    left arm: shield or bow arm
//     "armR"    right arm: weapon arm (sword, spear, club, staff)
//     "weapon"  the weapon; when it is a child of an arm it simply follows that arm, otherwise
//               it gets the weapon arm's swing itself (armL's for a bow in a draw pose)
//
//   Each part rotates about its OWN ORIGIN, so put a part's object at the joint (hip, shoulder,
//   neck) and hang its MeshRenderer below it with `offset`, e.g. an arm object at the shoulder
//   (0.3, 1.2, 0) with a MeshRenderer offset (0, -0.3, 0), size (0.15, 0.6, 0.15). The unit
//   faces its local +z. Parts can nest (weapon under armR, armR under body). A part under
//   another rig root belongs to the nearest one.
//
// Which pose a state shows (the state name, case-insensitive, contains one of):
//     "walk", "run", "move"                walk: legs and arms swing in opposition
//     "attack", "fight", "hit", "strike"   attack: the weapon arm arcs up and strikes down
//                                          (PoseRig::attackStyle can make it a draw or a summon)
//     "summon", "spawn", "cast"            summon: the staff arm raised high, pulsing
//     "draw", "shoot", "aim", "bow"        draw: bow arm forward, the other arm pulls back
//     "die", "death", "dead"               die: the body tips over backwards
//   anything else (or no state)            idle: a slow breathing bob
// The normalised time's fractional part is the phase within the cycle: one stride pair for a
// walk, one blow for an attack, one shot for a draw (release near 0.95, which is when archers
// launch their arrow). A die pose holds its end after the first cycle.
//
// Poses are rotations and small lifts only; they never move colliders or change what the game
// reads from transforms. Limits: no elbows or knees; parts named otherwise are never posed.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/type_registry.h"

namespace kelm {

enum class PosePart : std::uint8_t { None, Body, Head, LegL, LegR, ArmL, ArmR, Weapon };
enum class PoseKind : std::uint8_t { Idle, Walk, Attack, Summon, Draw, Die };

// Exact, case-sensitive part names as listed above; None for any other name.
PosePart posePartFromName(std::string_view name);
// The pose a state name shows (the keyword table above).
PoseKind poseKindFromState(std::string_view stateName);
std::string_view poseKindName(PoseKind kind);

// Tuning of one rig; angles in degrees, lengths in the part's parent units.
struct PoseTuning {
    float walkSwing = 32;     // legs, each way from hanging straight down
    float armSwing = 24;      // arms while walking
    float attackSwing = 150;  // how far the weapon arm winds up (90: forward, 180: straight up)
    float bob = 0.04f;        // body lift at each step
    PoseKind attackStyle = PoseKind::Attack;  // what an "attack" state shows
};

// The adjustment of one part: the part's local rotation becomes rotation * (its own), applied
// about its origin; `lift` is added to its local position.
struct PartPose {
    Quat rotation = Quat::identity();
    Vec3 lift{};
    bool operator==(const PartPose&) const = default;
};

// The pose of `part` in `kind` at normalised time `t` (any value; the fractional part is the
// phase, except for Die which holds after t >= 1). `weaponOnArm`: the weapon is a child of an
// arm (so it gets no swing of its own). Idle at phase 0 is the rest pose for every part.
PartPose poseOf(PoseKind kind, float t, PosePart part, const PoseTuning& tuning, bool weaponOnArm);

// What every part of one rig shares in a frame, worked out once per rig instead of once per part
// (the same values, so the same poses to the bit).
struct RigPhase {
    PoseKind kind = PoseKind::Idle;  // an attack already turned into the tuning's style
    float t = 0;                     // the normalised time as given
    float p = 0;                     // its phase
    float stride = 0;                // walk: the sine of the stride at this phase
};
RigPhase rigPhase(PoseKind kind, float t, const PoseTuning& tuning);
PartPose poseOf(const RigPhase& rig, PosePart part, const PoseTuning& tuning, bool weaponOnArm);

// Optional on a rig root: tuning, an attack style, and a fixed state for objects without an
// Animator (menus, previews, tests). With an Animator present, a non-empty `state` wins.
class PoseRig : public Component {
public:
    static void describe(TypeBuilder<PoseRig>& t);  // its content fields and methods
    std::string state;         // e.g. "Walk"; empty: use the Animator's current state
    float normalizedTime = 0;  // with `state`: the phase at game time 0
    float speed = 0;           // with `state`: cycles per scaled second added to the phase
    PoseKind attackStyle = PoseKind::Attack;  // content: "attack", "draw" or "summon"
    float walkSwing = 32;
    float armSwing = 24;
    float attackSwing = 150;
    float bob = 0.04f;

    PoseTuning tuning() const;
    // The phase shown at game time `time` (scaled seconds).
    float phaseAt(double time) const;
    // poseKindFromState(state), remembered until `state` changes.
    PoseKind stateKind() const;

private:
    mutable std::string parsedState_;
    mutable PoseKind parsedKind_ = PoseKind::Idle;
};

template <>
struct Codec<PoseKind> {
    static void read(const json& v, PoseKind& out, LoadContext&);
    static json write(const PoseKind& k) { return std::string(poseKindName(k)); }
};

}  // namespace kelm

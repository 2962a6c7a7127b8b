/*
 * Computes procedural poses, a rotation and an offset for each named body part, from a state name
 * and a time. A rig's state text is searched for known words to find the kind of pose, and its
 * time is reduced once to a phase shared by all its parts. Each part then goes through a
 * dispatcher to the function for that kind. Looping poses use the fractional phase, while dying
 * uses the unwrapped time, so it plays once and holds. Angles are in degrees until they become
 * quaternions.
 */
#include "platform/render/pose_rig.h"

#include <array>
#include <cctype>
#include <cstdint>
#include <cmath>

#include "platform/core/type_registry.h"

namespace kelm {
namespace {

// std::floor, exactly, without the library call it is without SSE4.1 (a tenth of the frame
// preparation went there). From 2^23 on every float is whole; NaN falls through unchanged too.
float floorExact(float x) {
    // Written as a negation so that NaN leaves here as well: converting NaN or an out-of-range
    // float to an integer is undefined.
    if (!(std::fabs(x) < 8388608.0f)) return x;
    const float t = static_cast<float>(static_cast<std::int32_t>(x));  // towards zero
    // Truncation rounds negative fractions up: -2.5 becomes -2, which is greater than x, so one is
    // taken off to give -3.
    return t > x ? t - 1 : t;
}

// sin to about 4e-6 without the library call: thousands of parts are posed every frame, and a
// pose is seen, not measured.
float fastSin(float x) {
    constexpr float kTwoPi = 2 * kPi, kHalfPi = kPi / 2;
    // To -pi .. pi. Nearly every angle is in it already: there the floor below is 0, and
    // skipping it gives the same bits.
    if (!(std::fabs(x) < 3.14f)) x -= kTwoPi * floorExact(x * (1 / kTwoPi) + 0.5f);
    // Mirrors the angle about a quarter turn, which keeps the sine: 3.0 becomes about 0.1416. The
    // series below is accurate just on this shorter range.
    if (x > kHalfPi)
        x = kPi - x;
    else if (x < -kHalfPi)
        x = -kPi - x;  // -pi/2 .. pi/2
    const float x2 = x * x;
    // The odd Taylor series up to the ninth power. The first dropped term, x^11 / 11!, is largest
    // at pi/2, about 3.6e-6, which is where the stated error comes from.
    return x *
           (1 + x2 * (-1.0f / 6 + x2 * (1.0f / 120 + x2 * (-1.0f / 5040 + x2 * (1.0f / 362880)))));
}
float fastCos(float x) {
    return fastSin(x + kPi / 2);
}

float sq(float x) {
    return x * x;
}

// Eases from 0 to 1 with zero slope at both ends, so neighbouring movements join without a jerk.
// Input is clamped first: 0.25 gives 0.15625, and 3 gives 1.
float smooth(float x) {
    x = clamp01(x);
    return x * x * (3 - 2 * x);
}

// The fraction of t in 0 up to but not including 1, also for negative time: -0.25 gives 0.75.
// Infinite or NaN time gives 0.
float phaseOf(float t) {
    if (!std::isfinite(t)) return 0;
    float f = t - floorExact(t);
    // A tiny negative t such as -1e-9 gives a sum that rounds to exactly 1, which has to wrap to
    // 0.
    return f >= 1.0f ? 0.0f : f;
}

bool containsWord(std::string_view lowered, std::string_view word) {
    return lowered.find(word) != std::string_view::npos;
}

// Pitch about the part's x axis (positive swings a hanging part backwards), then yaw about y.
Quat pitchYaw(float pitch, float yaw = 0) {
    // Quaternions take half the angle: a pitch of 90 degrees gives an x and a w of about 0.707
    // each.
    const float hp = pitch * kDeg2Rad * 0.5f;
    const Quat qp{fastSin(hp), 0, 0, fastCos(hp)};
    // Most callers pass no yaw; leaving here saves two sines and a quaternion product.
    if (yaw == 0) return qp;
    const float hy = yaw * kDeg2Rad * 0.5f;
    return Quat{0, fastSin(hy), 0, fastCos(hy)} * qp;
}

// The weapon arm's arc over one blow: wind up, strike down in front, recover.
float strikeAngle(float p, float swing) {
    // The pieces meet at their borders: at 0.45 both sides give -swing, at 0.6 both give -40, and
    // the end returns to 0. With a swing of 120, the arm goes 0, -120, -40, 0.
    if (p < 0.45f) return -swing * smooth(p / 0.45f);
    if (p < 0.6f) return lerp(-swing, -40.0f, smooth((p - 0.45f) / 0.15f));
    return lerp(-40.0f, 0.0f, smooth((p - 0.6f) / 0.4f));
}
// Shares the break points 0.45 and 0.6 with strikeAngle, so the body leans back during the wind-up
// and forward with the blow. Change them together.
float strikeLean(float p) {
    if (p < 0.45f) return -4 * smooth(p / 0.45f);
    if (p < 0.6f) return lerp(-4.0f, 10.0f, smooth((p - 0.45f) / 0.15f));
    return lerp(10.0f, 0.0f, smooth((p - 0.6f) / 0.4f));
}

// 0 at rest, 1 at full draw; the release at 0.95 matches when an archer launches its arrow.
float drawAmount(float p) {
    // Halfway through the pull, at 0.6, the amount is 0.5. The last twentieth falls in a straight
    // line from 1 to 0, so the next loop starts from rest.
    if (p < 0.25f) return 0;
    if (p < 0.95f) return smooth((p - 0.25f) / 0.7f);
    return 1 - (p - 0.95f) / 0.05f;
}

// Kept apart from walk so that rigPhase can work it out once for the whole rig.
float strideSine(float p) {
    return fastSin(2 * kPi * p);
}

// s is the sine of the stride. Each arm swings against the leg on its own side. Body and head run
// at twice the stride's rate: the body is highest at phase 0 and 0.5, when the legs pass each
// other, and lowest at 0.25 and 0.75, when they are furthest apart.
PartPose walk(float p, float s, PosePart part, const PoseTuning& k) {
    switch (part) {
        case PosePart::LegL:
            return {pitchYaw(-k.walkSwing * s)};
        case PosePart::LegR:
            return {pitchYaw(k.walkSwing * s)};
        case PosePart::ArmL:
            return {pitchYaw(k.armSwing * s)};
        case PosePart::ArmR:
        case PosePart::Weapon:
            return {pitchYaw(-k.armSwing * s)};
        case PosePart::Body:
            return {Quat::identity(), {0, k.bob * 0.5f * (1 + fastCos(4 * kPi * p)), 0}};
        case PosePart::Head:
            return {pitchYaw(3 * fastSin(4 * kPi * p))};
        case PosePart::None:
            break;
    }
    return {};
}

// The left arm rises to -30 degrees in the first fifth of the blow and stays there, while the
// right arm and a loose weapon follow strikeAngle.
PartPose attack(float p, PosePart part, const PoseTuning& k) {
    switch (part) {
        case PosePart::ArmR:
        case PosePart::Weapon:
            return {pitchYaw(strikeAngle(p, k.attackSwing))};
        case PosePart::ArmL:
            return {pitchYaw(-30 * smooth(p / 0.2f))};
        case PosePart::Body:
            return {pitchYaw(strikeLean(p))};
        case PosePart::LegL: {  // a fixed stance: no sines per frame
            static const Quat stance = pitchYaw(-10);
            return {stance};
        }
        case PosePart::LegR: {
            static const Quat stance = pitchYaw(10);
            return {stance};
        }
        case PosePart::Head:
        case PosePart::None:
            break;
    }
    return {};
}

PartPose summon(float p, PosePart part, const PoseTuning& k) {
    // Two pulses per cycle. Once raised, the right arm swings between -173 and -157 degrees.
    float pulse = fastSin(4 * kPi * p);
    float rise = smooth(p / 0.15f);  // from the previous pose into the raised one
    switch (part) {
        case PosePart::ArmR:
        case PosePart::Weapon:
            return {pitchYaw(rise * (-165 + 8 * pulse))};
        case PosePart::ArmL:
            return {pitchYaw(rise * (-70 - 10 * pulse))};
        case PosePart::Body:
            // Squaring the sine keeps the lift at zero or above, with two equal peaks of half the
            // bob.
            return {pitchYaw(-6 * rise), {0, k.bob * 0.5f * sq(fastSin(2 * kPi * p)), 0}};
        case PosePart::Head:
            return {pitchYaw(-10 * rise)};
        case PosePart::LegL:
        case PosePart::LegR:
        case PosePart::None:
            break;
    }
    return {};
}

// The left arm holds the bow out at -90 degrees. A loose weapon copies that turn, while a weapon
// held by an arm gets no turn of its own, because the arm already carries it.
PartPose draw(float p, PosePart part, bool weaponOnArm) {
    float d = drawAmount(p);
    switch (part) {
        case PosePart::ArmL:
            return {pitchYaw(-90)};
        case PosePart::Weapon:
            return weaponOnArm ? PartPose{} : PartPose{pitchYaw(-90)};
        // The string hand goes from the bow back towards the chest.
        case PosePart::ArmR:
            // From -90 pitch and no yaw at rest to -70 pitch and -28 yaw at full draw.
            return {pitchYaw(-90 + 20 * d, -28 * d)};
        case PosePart::Body:
            return {pitchYaw(0, 12)};
        case PosePart::Head:
        case PosePart::LegL:
        case PosePart::LegR:
        case PosePart::None:
            break;
    }
    return {};
}

PartPose die(float t, PosePart part) {
    // Takes time, not phase: smooth clamps it, so from t = 1 on the fallen pose holds. Time that
    // is not finite counts as finished. At t = 0.5 the body is tilted by -40 degrees.
    float f = smooth(std::isfinite(t) ? t : 1);
    switch (part) {
        case PosePart::Body:
            return {pitchYaw(-80 * f), {0, -0.1f * f, 0}};
        case PosePart::LegL:
        case PosePart::LegR:
            return {pitchYaw(-25 * f)};
        case PosePart::ArmL:
        case PosePart::ArmR:
        case PosePart::Weapon:
            return {pitchYaw(-60 * f)};
        case PosePart::Head:
        case PosePart::None:
            break;
    }
    return {};
}

// One slow rise and fall per cycle; it is zero at both ends of the phase, so the loop has no
// visible seam.
PartPose idle(float p, PosePart part, const PoseTuning& k) {
    if (part == PosePart::Body)
        return {Quat::identity(), {0, k.bob * 0.3f * sq(fastSin(kPi * p)), 0}};
    return {};
}

// poseKindName indexes this by the numeric value of PoseKind, so the order has to follow the enum.
constexpr std::array<std::string_view, 6> kPoseNames = {"idle",   "walk", "attack",
                                                        "summon", "draw", "die"};

}  // namespace

// Exact and case-sensitive. Switching on the length first spares most comparisons; an unknown name
// becomes None, for which poseOf returns a default pose.
PosePart posePartFromName(std::string_view n) {
    switch (n.size()) {
        case 4:
            if (n == "body") return PosePart::Body;
            if (n == "head") return PosePart::Head;
            if (n == "legL") return PosePart::LegL;
            if (n == "legR") return PosePart::LegR;
            if (n == "armL") return PosePart::ArmL;
            if (n == "armR") return PosePart::ArmR;
            break;
        case 6:
            if (n == "weapon") return PosePart::Weapon;
            break;
    }
    return PosePart::None;
}

PoseKind poseKindFromState(std::string_view stateName) {
    std::string s(stateName);
    // Matching ignores case and accepts a word anywhere in the name, so "Running" is a walk. The
    // cast to unsigned char is needed because tolower is undefined for negative values.
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // Order matters where words overlap ("summon attack" is a summon).
    for (auto w : {"die", "death", "dead"})
        if (containsWord(s, w)) return PoseKind::Die;
    for (auto w : {"summon", "spawn", "cast"})
        if (containsWord(s, w)) return PoseKind::Summon;
    for (auto w : {"draw", "shoot", "aim", "bow"})
        if (containsWord(s, w)) return PoseKind::Draw;
    for (auto w : {"attack", "fight", "hit", "strike"})
        if (containsWord(s, w)) return PoseKind::Attack;
    for (auto w : {"walk", "run", "move"})
        if (containsWord(s, w)) return PoseKind::Walk;
    return PoseKind::Idle;
}

std::string_view poseKindName(PoseKind kind) {
    auto i = static_cast<size_t>(kind);
    return i < kPoseNames.size() ? kPoseNames[i] : std::string_view{};
}

// For a single part. When posing a whole rig, calling rigPhase once and the other overload per
// part avoids repeating the phase work.
PartPose poseOf(PoseKind kind, float t, PosePart part, const PoseTuning& tuning, bool weaponOnArm) {
    if (part == PosePart::None) return {};
    return poseOf(rigPhase(kind, t, tuning), part, tuning, weaponOnArm);
}

RigPhase rigPhase(PoseKind kind, float t, const PoseTuning& tuning) {
    RigPhase r;
    // An attack state may be played in another style, such as draw or summon, so the pose
    // functions are chosen by the replaced kind.
    r.kind = kind == PoseKind::Attack ? tuning.attackStyle : kind;
    r.t = t;
    r.p = phaseOf(t);
    // Just the walk reads the stride, so the other kinds skip the sine.
    if (r.kind == PoseKind::Walk) r.stride = strideSine(r.p);
    return r;
}

PartPose poseOf(const RigPhase& rig, PosePart part, const PoseTuning& tuning, bool weaponOnArm) {
    if (part == PosePart::None) return {};
    // A weapon held by an arm already moves with it; only a loose weapon gets the arm's swing.
    if (part == PosePart::Weapon && weaponOnArm && rig.kind != PoseKind::Draw) return {};
    switch (rig.kind) {
        case PoseKind::Walk:
            return walk(rig.p, rig.stride, part, tuning);
        case PoseKind::Attack:
            return attack(rig.p, part, tuning);
        case PoseKind::Summon:
            return summon(rig.p, part, tuning);
        case PoseKind::Draw:
            return draw(rig.p, part, weaponOnArm);
        case PoseKind::Die:
            return die(rig.t, part);
        case PoseKind::Idle:
            return idle(rig.p, part, tuning);
    }
    return {};
}

PoseTuning PoseRig::tuning() const {
    PoseTuning k;
    k.walkSwing = walkSwing;
    k.armSwing = armSwing;
    k.attackSwing = attackSwing;
    k.bob = bob;
    k.attackStyle = attackStyle;
    return k;
}

PoseKind PoseRig::stateKind() const {
    // Parses the text again when it differs from the last one seen. Text and kind must be updated
    // together, or a stale kind would be returned.
    if (state != parsedState_) {
        parsedState_ = state;
        parsedKind_ = poseKindFromState(state);
    }
    return parsedKind_;
}

float PoseRig::phaseAt(double time) const {
    // Time is a double, so the sum is formed in double and narrowed last. A start of 0.25 at speed
    // 2 gives 6.25 after 3 seconds, which phaseOf turns into 0.25.
    return static_cast<float>(normalizedTime + speed * time);
}

// Accepts three exact, lower-case names; other pose kinds, such as walk, are refused with an error
// that lists the choices.
void Codec<PoseKind>::read(const json& v, PoseKind& out, LoadContext&) {
    if (!v.is_string()) detail::badType("an attack style (string)", v);
    std::string s = v.get<std::string>();
    if (s == "attack")
        out = PoseKind::Attack;
    else if (s == "draw")
        out = PoseKind::Draw;
    else if (s == "summon")
        out = PoseKind::Summon;
    else
        throw FieldError("unknown attack style '" + s + "' (attack, draw, summon)");
}

// The cached parse result is not registered, since stateKind derives it from the state.
void PoseRig::describe(TypeBuilder<PoseRig>& t) {
    t.field("state", &PoseRig::state)
        .field("normalizedTime", &PoseRig::normalizedTime)
        .field("speed", &PoseRig::speed)
        .field("attackStyle", &PoseRig::attackStyle)
        .field("walkSwing", &PoseRig::walkSwing)
        .field("armSwing", &PoseRig::armSwing)
        .field("attackSwing", &PoseRig::attackSwing)
        .field("bob", &PoseRig::bob);
}

}  // namespace kelm

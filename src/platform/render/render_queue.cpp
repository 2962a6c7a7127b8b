#include "platform/render/render_queue.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "platform/anim/anim_system.h"
#include "platform/anim/animator.h"
#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/render/camera.h"
#include "platform/render/mesh_renderer.h"

namespace kelm {
namespace {

// Rotation-scale-translation as a 3x4 row-major affine, matching Mat4::trs.
template <class A>
[[gnu::always_inline]] inline void trs(A& out, Vec3 t, Quat q, Vec3 s) {
    float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z;
    float xy = q.x * q.y, xz = q.x * q.z, yz = q.y * q.z;
    float wx = q.w * q.x, wy = q.w * q.y, wz = q.w * q.z;
    out.m[0][0] = (1 - 2 * (yy + zz)) * s.x;
    out.m[1][0] = (2 * (xy + wz)) * s.x;
    out.m[2][0] = (2 * (xz - wy)) * s.x;
    out.m[0][1] = (2 * (xy - wz)) * s.y;
    out.m[1][1] = (1 - 2 * (xx + zz)) * s.y;
    out.m[2][1] = (2 * (yz + wx)) * s.y;
    out.m[0][2] = (2 * (xz + wy)) * s.z;
    out.m[1][2] = (2 * (yz - wx)) * s.z;
    out.m[2][2] = (1 - 2 * (xx + yy)) * s.z;
    out.m[0][3] = t.x;
    out.m[1][3] = t.y;
    out.m[2][3] = t.z;
}

// Four floats, one row of an affine. SSE2 where the machine has it (every x86-64), plain
// floats elsewhere; both give the same bits as the scalar expressions they stand for.
struct F4 {
#if defined(__SSE2__)
    __m128 v;
#else
    float v[4];
#endif
};

#if defined(__SSE2__)
inline F4 load4(const float* p) {
    return {_mm_loadu_ps(p)};
}
inline void store4(float* p, F4 a) {
    _mm_storeu_ps(p, a.v);
}
inline F4 set4(float x, float y, float z, float w) {
    return {_mm_setr_ps(x, y, z, w)};
}
inline F4 splat(float x) {
    return {_mm_set1_ps(x)};
}
inline F4 operator+(F4 a, F4 b) {
    return {_mm_add_ps(a.v, b.v)};
}
inline F4 operator*(F4 a, F4 b) {
    return {_mm_mul_ps(a.v, b.v)};
}
// `a` with lane 3 taken from `t`.
inline F4 withLast(F4 a, F4 t) {
    const __m128 last = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    return {_mm_or_ps(_mm_andnot_ps(last, a.v), _mm_and_ps(last, t.v))};
}
// A bit per lane that is NaN or infinite (all exponent bits set).
inline int nonFiniteLanes(F4 a) {
    const __m128i e = _mm_set1_epi32(0x7f800000);
    return _mm_movemask_ps(
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_and_si128(_mm_castps_si128(a.v), e), e)));
}
// The largest of lanes 0 to 2 (none of them NaN).
inline float max3(F4 a) {
    const __m128 m = _mm_max_ps(a.v, _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 0, 2, 1)));
    return _mm_cvtss_f32(_mm_max_ps(m, _mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 1, 0, 2))));
}
inline float last(F4 a) {
    return _mm_cvtss_f32(_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(3, 3, 3, 3)));
}
template <int I>
inline F4 lane(F4 a) {
    return {_mm_shuffle_ps(a.v, a.v, _MM_SHUFFLE(I, I, I, I))};
}
// (-0, -0, -0, a's lane 3).
inline F4 translationOnly(F4 a) {
    const __m128 last = _mm_castsi128_ps(_mm_set_epi32(-1, 0, 0, 0));
    const __m128 negZero = _mm_castsi128_ps(_mm_set_epi32(0, INT32_MIN, INT32_MIN, INT32_MIN));
    return {_mm_or_ps(_mm_and_ps(a.v, last), negZero)};
}
#else
inline F4 load4(const float* p) {
    return {{p[0], p[1], p[2], p[3]}};
}
inline void store4(float* p, F4 a) {
    for (int i = 0; i < 4; ++i) p[i] = a.v[i];
}
inline F4 set4(float x, float y, float z, float w) {
    return {{x, y, z, w}};
}
inline F4 splat(float x) {
    return {{x, x, x, x}};
}
inline F4 operator+(F4 a, F4 b) {
    return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
}
inline F4 operator*(F4 a, F4 b) {
    return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
}
inline F4 withLast(F4 a, F4 t) {
    return {{a.v[0], a.v[1], a.v[2], t.v[3]}};
}
inline int nonFiniteLanes(F4 a) {
    int bits = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t b;
        std::memcpy(&b, &a.v[i], sizeof b);
        if ((b & 0x7f800000u) == 0x7f800000u) bits |= 1 << i;
    }
    return bits;
}
inline float max3(F4 a) {
    return std::max(a.v[0], std::max(a.v[1], a.v[2]));
}
inline float last(F4 a) {
    return a.v[3];
}
template <int I>
inline F4 lane(F4 a) {
    return splat(a.v[I]);
}
inline F4 translationOnly(F4 a) {
    return {{-0.0f, -0.0f, -0.0f, a.v[3]}};
}
#endif

// a * b as affines, row by row: each lane sums a0 * b0 + a1 * b1, then + a2 * b2, and lane 3
// then adds a's translation, the scalar form's operations in its order. The other lanes add
// -0, which changes nothing (+0 would turn a -0 into +0).
template <class A, class B>
[[gnu::always_inline]] inline void mulRows(F4 (&out)[3], const A& a, const B& b) {
    const F4 b0 = load4(b.m[0]), b1 = load4(b.m[1]), b2 = load4(b.m[2]);
    for (int r = 0; r < 3; ++r) {
        const F4 ar = load4(a.m[r]);
        F4 v = lane<0>(ar) * b0 + lane<1>(ar) * b1;
        v = v + lane<2>(ar) * b2;
        out[r] = v + translationOnly(ar);
    }
}

template <class A, class B, class C>
void mul(C& out, const A& a, const B& b) {
    F4 rows[3];
    mulRows(rows, a, b);
    for (int r = 0; r < 3; ++r) store4(out.m[r], rows[r]);
}

bool isArm(PosePart p) {
    return p == PosePart::ArmL || p == PosePart::ArmR;
}

void prefetchLines(const void* p, int lines) {
    const char* c = static_cast<const char*>(p);
    for (int i = 0; i < lines; ++i) __builtin_prefetch(c + 64 * i);
}

// Every cache line an object's fields up to its name touch (flags, parent, transform, name:
// what resolving a posed part reads), and no line past them.
void prefetchHead(const SceneObject* o) {
    const auto begin = reinterpret_cast<std::uintptr_t>(o) & ~std::uintptr_t{63};
    const auto end = reinterpret_cast<std::uintptr_t>(&o->name()) + sizeof(std::string);
    for (std::uintptr_t c = begin; c < end; c += 64)
        __builtin_prefetch(reinterpret_cast<const void*>(c));
}

}  // namespace

RenderQueue::SlotInfo& RenderQueue::growSlots(std::uint32_t slot) {
    slots_.resize(std::max<size_t>(slot + 1, slots_.size() * 3 / 2 + 64));
    return slots_[slot];
}

std::int32_t RenderQueue::resolveNew(SceneObject* o) {
    SceneObject* parent = o->parent();
    // Index, not reference: resolving the parent may grow entries_.
    const std::int32_t pi = parent ? resolveIndex(parent) : -1;
    SlotInfo& si = info(o->slot());
    // Not made yet, so a stamp of this build is a root's mark.
    const int own = si.stamp == build_ ? static_cast<int>(si.index & ~kRigMark) : -1;
    const int parentRig = pi >= 0 ? entries_[pi].rig : -1;

    Vec3 pos = o->localPosition();
    Quat rot = o->localRotation();
    // Made in place (the parent is resolved already, so nothing grows the list below): a copy
    // of one built on the stack read back what was just written, a stall per object.
    si.stamp = build_;
    const auto index = static_cast<std::int32_t>(entries_.size());
    si.index = static_cast<std::uint32_t>(index);
    Entry& me = entries_.emplace_back();
    me.posed = pi >= 0 && entries_[pi].posed;
    if (parentRig >= 0) {
        me.part = posePartFromName(o->name());
        if (me.part != PosePart::None) {
            const RigState& rs = rigs_[parentRig];
            bool weaponOnArm = me.part == PosePart::Weapon && isArm(entries_[pi].part);
            const PartPose& pp = partPose(rs, me.part, weaponOnArm);
            rot = rot * pp.rotation;
            pos += pp.lift;
            me.posed = true;
            ++stats_.posedParts;
        }
    }
    me.rig = own >= 0 ? own : parentRig;

    if (!me.posed) {
        // Nothing above it moves with a pose: the object's own world matrix is the drawn one.
        const Mat4& m = o->localToWorldMatrix();
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 4; ++c) me.world.m[r][c] = m.at(r, c);
    } else {
        Affine local;
        trs(local, pos, rot, o->localScale());
        mul(me.world, entries_[pi].world, local);
    }
    return index;
}

void RenderQueue::markRoot(std::uint32_t slot, std::uint32_t rig) {
    SlotInfo& si = info(slot);
    si.stamp = build_;
    si.index = kRigMark | rig;
}

void RenderQueue::rebuildAnimatorRigs(const std::vector<Animator*>& animators) {
    if (++animRigGen_ == 0) {  // wrapped: old marks could collide
        for (auto& ao : animOwners_.entries()) ao.gen = 0;
        animRigGen_ = 1;
    }
    // The list only loses animators from its middle and gains them at its end, so one walk
    // along the old table finds each animator's parsed state again (checked as ever before use).
    animRigsOld_.swap(animRigs_);
    animRigs_.assign(animators.size(), {});
    // Past the first one not found, the rest are new too: the walk stops there.
    size_t j = 0;
    for (size_t i = 0; i < animators.size(); ++i) {
        const Animator* a = animators[i];
        AnimatorRig& ar = animRigs_[i];
        ar.animator = a;
        while (j < animRigsOld_.size() && animRigsOld_[j].animator != a) ++j;
        if (j < animRigsOld_.size()) {
            ar.state = animRigsOld_[j].state;
            ar.stateName = std::move(animRigsOld_[j].stateName);
            ar.kind = animRigsOld_[j].kind;
            ++j;
        }
        if (!a || !a->owner()) continue;
        ar.ownerSlot = a->owner()->slot();
        AnimOwner& ao = animOwners_.at(ar.ownerSlot);
        if (ao.gen != animRigGen_) {
            ao.gen = animRigGen_;
            ao.first = static_cast<std::int32_t>(i);
            ar.firstOnOwner = true;
            continue;
        }
        int last = ao.first;
        while (animRigs_[static_cast<size_t>(last)].nextSameOwner >= 0)
            last = animRigs_[static_cast<size_t>(last)].nextSameOwner;
        animRigs_[static_cast<size_t>(last)].nextSameOwner = static_cast<std::int32_t>(i);
    }
}

// The animators' rigs stay where they are between frames: an object is marked as a root once
// per change of the animator list, not per frame, and only the state and time are read anew.
// PoseRigs are few (menus, previews) and looked at every build.
void RenderQueue::collectRigs(World& world) {
    static const std::vector<Animator*> kNone;
    const AnimSystem* anim = world.findSystem<AnimSystem>();
    const std::vector<Animator*>& animators = anim ? anim->animators() : kNone;
    const std::uint64_t version = anim ? anim->version() : 0;
    if (version != animListVersion_ || animRigs_.size() != animators.size()) {
        rebuildAnimatorRigs(animators);
        animListVersion_ = version;
    }
    rigs_.resize(animators.size());
    std::uint32_t roots = 0;
    for (size_t i = 0; i < animators.size(); ++i) {
        const Animator* a = animators[i];
        AnimatorRig& ar = animRigs_[i];
        ar.live = false;
        if (!a || !a->owner() || !a->enabled()) continue;
        AnimatorStateInfo st = a->getCurrentStateInfo();
        if (!st.state) continue;
        if (ar.state != st.state || ar.stateName != st.name()) {
            // State names are parsed once per controller state, not per frame.
            // (The name is kept too: a state freed and another made at its address must
            // not inherit its pose.)
            auto [it, fresh] = stateKinds_.try_emplace(st.state);
            if (fresh || it->second.name != st.name()) {
                it->second.name = std::string(st.name());
                it->second.kind = poseKindFromState(st.name());
            }
            ar.state = st.state;
            ar.stateName = it->second.name;
            ar.kind = it->second.kind;
        }
        rigs_[i] = {ar.kind, st.normalizedTime, {}, {}};
        ar.live = true;
    }
    // One root per object: the first of its animators that has a state, marked in its slot.
    for (size_t i = 0; i < animRigs_.size(); ++i) {
        if (!animRigs_[i].firstOnOwner) continue;
        for (int k = static_cast<int>(i); k >= 0; k = animRigs_[static_cast<size_t>(k)].nextSameOwner)
            if (animRigs_[static_cast<size_t>(k)].live) {
                markRoot(animRigs_[i].ownerSlot, static_cast<std::uint32_t>(k));
                ++roots;
                break;
            }
    }

    world.findObjectsOfExactType(rigComps_);
    const double t = world.time().time;
    for (PoseRig* r : rigComps_) {
        const std::uint32_t slot = r->owner()->slot();
        // The object's first PoseRig tunes its animators' poses, whatever its own state.
        AnimOwner& ao = animOwners_.at(slot);
        if (ao.tuneStamp != build_ && ao.gen == animRigGen_) {
            ao.tuneStamp = build_;
            const PoseTuning k = r->tuning();
            for (int i = ao.first; i >= 0; i = animRigs_[static_cast<size_t>(i)].nextSameOwner)
                rigs_[static_cast<size_t>(i)].tuning = k;
        }
        if (!r->enabled() || r->state.empty()) continue;
        const SlotInfo& si = info(slot);
        const int marked = si.stamp == build_ ? static_cast<int>(si.index & ~kRigMark) : -1;
        if (marked >= static_cast<int>(animators.size())) continue;  // an earlier PoseRig's
        // A PoseRig with a state wins over the object's animators.
        if (marked >= 0) --roots;
        markRoot(slot, static_cast<std::uint32_t>(rigs_.size()));
        rigs_.push_back({r->stateKind(), r->phaseAt(t), r->tuning(), {}});
        ++roots;
    }
    size_t cap = 16;
    while (cap < rigs_.size() * 2) cap *= 2;
    poseIndex_.assign(cap, -1);
    poseGroups_.clear();
    for (RigState& rs : rigs_) {
        rs.group = poseGroupOf(rs);
        rs.shared = poseGroups_[static_cast<size_t>(rs.group)].shared;
    }
    stats_.rigs = roots;
}

namespace {

std::uint32_t bitsOf(float f) {
    std::uint32_t b;
    std::memcpy(&b, &f, sizeof b);
    return b;
}

bool sameTuning(const PoseTuning& a, const PoseTuning& b) {
    return bitsOf(a.walkSwing) == bitsOf(b.walkSwing) && bitsOf(a.armSwing) == bitsOf(b.armSwing) &&
           bitsOf(a.attackSwing) == bitsOf(b.attackSwing) && bitsOf(a.bob) == bitsOf(b.bob) &&
           a.attackStyle == b.attackStyle;
}

}  // namespace

std::int32_t RenderQueue::poseGroupOf(const RigState& rs) {
    const PoseTuning& k = rs.tuning;
    std::uint64_t h =
        (static_cast<std::uint64_t>(rs.kind) * 0x9E3779B97F4A7C15ull) ^ bitsOf(rs.phase);
    for (float f : {k.walkSwing, k.armSwing, k.attackSwing, k.bob})
        h = (h ^ bitsOf(f)) * 0xff51afd7ed558ccdull;
    h = (h ^ static_cast<std::uint64_t>(k.attackStyle)) * 0xc4ceb9fe1a85ec53ull;
    const size_t mask = poseIndex_.size() - 1;
    for (size_t i = (h >> 32) & mask;; i = (i + 1) & mask) {
        const std::int32_t g = poseIndex_[i];
        if (g < 0) {
            const auto made = static_cast<std::int32_t>(poseGroups_.size());
            PoseGroup& pg = poseGroups_.emplace_back();
            pg.kind = rs.kind;
            pg.t = rs.phase;
            pg.tuning = k;
            pg.shared = rigPhase(rs.kind, rs.phase, k);
            poseIndex_[i] = made;
            return made;
        }
        const PoseGroup& pg = poseGroups_[static_cast<size_t>(g)];
        if (pg.kind == rs.kind && bitsOf(pg.t) == bitsOf(rs.phase) && sameTuning(pg.tuning, k))
            return g;
    }
}

const PartPose& RenderQueue::partPose(const RigState& rs, PosePart part, bool weaponOnArm) {
    PoseGroup& pg = poseGroups_[static_cast<size_t>(rs.group)];
    const int at = part == PosePart::Weapon && weaponOnArm ? 8 : static_cast<int>(part);
    if (!(pg.made >> at & 1u)) {
        pg.poses[at] = poseOf(pg.shared, part, pg.tuning, weaponOnArm);
        pg.made |= 1u << at;
    }
    return pg.poses[at];
}

namespace {

constexpr int kGroups = kPrimitiveKindCount * kMaterialClassCount * 2;  // kind, class, unlit

int bucketKey(PrimitiveKind kind, MaterialClass mat, bool unlit, bool caster) {
    return ((static_cast<int>(kind) * kMaterialClassCount + static_cast<int>(mat)) * 2 +
            (unlit ? 1 : 0)) *
               2 +
           (caster ? 0 : 1);  // casters first within a group
}

}  // namespace

void RenderQueue::queueRenderer(MeshRenderer* mr, Vec3 eye, Vec3 fwd, CasterBox& box) {
    if (!mr->enabled()) return;
    SceneObject* o = mr->owner();
    if (!o || o->isPrototype()) return;
    ++stats_.renderers;
    auto kind = primitiveFromName(mr->mesh);
    if (!kind) {
        if (warnedMeshes_.insert(mr->mesh).second)
            log::warn("renderer: unknown mesh '" + log::printable(mr->mesh) + "' on '" +
                      log::printable(o->path()) +
                      "' (box, cylinder, cone, sphere, capsule, plane, quad, wedge, torus)");
        ++stats_.skipped;
        return;
    }
    const Color c = mr->color;
    if (!(c.a > 0.001f)) {  // also catches NaN
        ++stats_.skipped;
        return;
    }
    MaterialClass mat = mr->layer >= 1  ? MaterialClass::Overlay
                        : c.a >= 0.999f ? MaterialClass::Opaque
                                        : MaterialClass::Blended;
    const bool caster = mat == MaterialClass::Opaque && mr->castShadows && !mr->unlit;

    const Entry& e = entries_[static_cast<size_t>(resolveIndex(o))];
    // Most primitives are not rotated: build their placement directly. Rotated ones keep
    // their rotation's matrix between frames (Euler to quaternion costs six sines). The rows
    // stay in registers for the checks and the casters' box: read back from the instance just
    // written they were a stall each.
    F4 rows[3];
    if (mr->rotation == Vec3{}) {
        // world * (scale by size, then move by offset), without the zeros.
        const Vec3 t = mr->offset, sz = mr->size;
        const F4 scale = set4(sz.x, sz.y, sz.z, 1);
        for (int r = 0; r < 3; ++r) {
            const float* w = e.world.m[r];
            const float p = w[0] * t.x + w[1] * t.y + w[2] * t.z + w[3];
            rows[r] = withLast(load4(w) * scale, splat(p));
        }
    } else {
        // A slot reused by another renderer is caught by the value check.
        LocalCache& lc = locals_.at(mr->slot());
        if (!lc.valid || !(lc.offset == mr->offset) || !(lc.size == mr->size) ||
            !(lc.euler == mr->rotation)) {
            lc.offset = mr->offset;
            lc.size = mr->size;
            lc.euler = mr->rotation;
            trs(lc.local, mr->offset, Quat::euler(mr->rotation), mr->size);
            lc.valid = true;
        }
        mulRows(rows, e.world, lc.local);
    }
    if (nonFiniteLanes(rows[0]) | nonFiniteLanes(rows[1]) | nonFiniteLanes(rows[2])) {
        ++stats_.skipped;  // a broken transform (NaN or infinite) draws nothing
        return;
    }
    const int key = bucketKey(*kind, mat, mr->unlit, caster);
    InstanceData& d = nextInstance(key);
    for (int r = 0; r < 3; ++r) store4(d.row[r], rows[r]);
    d.color[0] = c.r;
    d.color[1] = c.g;
    d.color[2] = c.b;
    d.color[3] = mat == MaterialClass::Opaque ? 1.0f : clamp01(c.a);
    const Vec3 centre{last(rows[0]), last(rows[1]), last(rows[2])};
    if (mat != MaterialClass::Opaque) groupDepths_[key].push_back(dot(centre - eye, fwd));
    if (caster) {
        // Largest axis scale times the primitive's radius reaches past any of its points:
        // lane i holds the squared length of column i.
        const F4 sq = rows[0] * rows[0] + rows[1] * rows[1] + rows[2] * rows[2];
        const float rad = radii_[static_cast<int>(*kind)];
        box.maxReachSq = std::max(box.maxReachSq, max3(sq) * rad * rad);
        box.lo = {std::min(box.lo.x, centre.x), std::min(box.lo.y, centre.y),
                  std::min(box.lo.z, centre.z)};
        box.hi = {std::max(box.hi.x, centre.x), std::max(box.hi.y, centre.y),
                  std::max(box.hi.z, centre.z)};
    }
}

void RenderQueue::layOutBatches() {
    batches_.clear();
    runs_.clear();
    std::uint32_t at = 0;
    slabExact_ = true;
    // A bucket's instances: those in its share, then those past it.
    auto addRuns = [&](int k) {
        Share& s = shares_[k];
        const std::uint32_t inShare = s.inShare();
        const auto spilled = static_cast<std::uint32_t>(groups_[k].size());
        if (inShare) runs_.push_back({at, inShare, s.begin});
        if (spilled) runs_.push_back({at + inShare, spilled, groups_[k].data()});
        if (spilled || s.next != s.end) slabExact_ = false;
        s.cap = inShare + spilled;  // the next build's share
        at += inShare + spilled;
        return inShare + spilled;
    };
    for (int g = 0; g < kGroups; ++g) {
        const int casters = g * 2, rest = g * 2 + 1;
        const std::uint32_t first = at;
        const std::uint32_t nCasters = addRuns(casters);
        const std::uint32_t nRest = addRuns(rest);
        if (nCasters + nRest == 0) continue;
        DrawBatch b;
        b.unlit = (g & 1) != 0;
        b.material = static_cast<MaterialClass>((g / 2) % kMaterialClassCount);
        b.mesh = static_cast<PrimitiveKind>(g / 2 / kMaterialClassCount);
        b.first = first;
        b.count = nCasters + nRest;
        b.shadowCasters = nCasters;
        batches_.push_back(b);
    }
    stats_.instances = at;
}

// Only blended and overlay batches are sorted, and they cast no shadows: each is one group's
// second bucket, sorted where it lies (its share, then what spilled past it).
void RenderQueue::sortBackToFront() {
    for (int g = 0; g < kGroups; ++g) {
        if (static_cast<MaterialClass>((g / 2) % kMaterialClassCount) == MaterialClass::Opaque)
            continue;
        const int k = g * 2 + 1;
        Share& s = shares_[k];
        std::vector<InstanceData>& spilled = groups_[k];
        const size_t inShare = s.inShare();
        const size_t count = inShare + spilled.size();
        if (count < 2) continue;
        const std::vector<float>& depths = groupDepths_[k];
        auto at = [&](size_t i) -> InstanceData& {
            return i < inShare ? s.begin[i] : spilled[i - inShare];
        };
        sortScratch_.clear();
        for (size_t i = 0; i < count; ++i) sortScratch_.push_back({depths[i], at(i)});
        std::stable_sort(sortScratch_.begin(), sortScratch_.end(),
                         [](const Pending& x, const Pending& y) { return x.depth > y.depth; });
        for (size_t i = 0; i < count; ++i) at(i) = sortScratch_[i].data;
    }
}

const std::vector<InstanceData>& RenderQueue::instances() const {
    if (slabExact_) return slab_;
    if (!instancesMade_) {
        instances_.resize(stats_.instances);
        for (const Run& r : runs_) std::copy(r.data, r.data + r.count, instances_.begin() + r.first);
        instancesMade_ = true;
    }
    return instances_;
}

// 1. a new stamp and this frame's rigs, 2. every renderer into its batch's list, 3. the
// casters' box, 4. the lists laid end to end as batches, 5. blended and overlay batches back
// to front from the viewer.
void RenderQueue::build(World& world, const Camera* viewer) {
    if (!radiiReady_) {
        for (int k = 0; k < kPrimitiveKindCount; ++k)
            radii_[k] = primitiveBoundingRadius(static_cast<PrimitiveKind>(k));
        radiiReady_ = true;
    }
    ++build_;
    if (build_ == 0) {  // wrapped: old stamps could collide
        for (auto& si : slots_) si.stamp = 0;
        for (auto& ao : animOwners_.entries()) ao.tuneStamp = 0;
        build_ = 1;
    }
    entries_.clear();
    stats_ = {};
    collectRigs(world);

    Vec3 eye{}, fwd{0, 0, 1};
    if (viewer && viewer->owner()) {
        eye = viewer->gameObject().position();
        fwd = viewer->gameObject().forward();
    }

    // One pass over the renderers: each instance goes into its batch's list as it is made;
    // the lists are then laid end to end (casters first within each batch).
    size_t slabSize = 0;
    for (const Share& sh : shares_) slabSize += sh.cap;
    if (slab_.size() != slabSize) slab_.resize(slabSize);
    InstanceData* share = slab_.data();
    for (int k = 0; k < kGroups * 2; ++k) {
        groups_[k].clear();
        groupDepths_[k].clear();
        Share& sh = shares_[k];
        sh.begin = sh.next = share;
        sh.end = share += sh.cap;
    }
    // The world's list as it stands, filtered here: copying it first was a second pass over
    // every renderer and its object.
    const std::vector<Component*>& all = world.componentListOfExactType<MeshRenderer>();
    CasterBox box;
    const size_t n = all.size();
    // Memory bound: the objects live all over the heap, and the work per renderer is long
    // enough that each fetch would stall. Ask ahead in stages: the renderer first, then its
    // object (whose address is known once the renderer arrived), then that object's parent and
    // the slot words of both. A unit's renderers share objects: each is asked for once.
    const SceneObject* askedOwner = nullptr;
    const SceneObject* askedParent = nullptr;
    const SceneObject* askedParentSlot = nullptr;
    for (size_t i = 0; i < n; ++i) {
        if (i + 16 < n && all[i + 16]) prefetchLines(all[i + 16], 3);
        if (i + 10 < n && all[i + 10] && all[i + 10]->owner() != askedOwner) {
            askedOwner = all[i + 10]->owner();
            prefetchHead(askedOwner);
        }
        if (i + 5 < n && all[i + 5] && all[i + 5]->owner()) {
            const auto* mr = static_cast<const MeshRenderer*>(all[i + 5]);
            if (!(mr->rotation == Vec3{})) locals_.prefetch(mr->slot());
            const SceneObject* o = mr->owner();
            if (o->slot() < slots_.size()) __builtin_prefetch(&slots_[o->slot()]);
            const SceneObject* p = o->parent();
            if (p && p != askedParent) {
                askedParent = p;
                prefetchHead(p);  // its slot; the rest only if it is new this build
            }
        }
        // The parent's slot word once the parent itself has had time to arrive: reading its
        // slot right after asking for it waited for it.
        if (i + 2 < n && all[i + 2] && all[i + 2]->owner()) {
            const SceneObject* p = all[i + 2]->owner()->parent();
            if (p && p != askedParentSlot) {
                askedParentSlot = p;
                if (p->slot() < slots_.size()) __builtin_prefetch(&slots_[p->slot()]);
            }
        }
        if (!World::liveAndActive(all[i])) continue;
        queueRenderer(static_cast<MeshRenderer*>(all[i]), eye, fwd, box);
    }
    // One reach for all casters: a slightly larger box, one square root instead of thousands.
    const float reach = std::sqrt(box.maxReachSq);
    casterMin_ = box.lo - Vec3{reach, reach, reach};
    casterMax_ = box.hi + Vec3{reach, reach, reach};
    if (box.lo.x > box.hi.x) {
        casterMin_ = {1e30f, 1e30f, 1e30f};
        casterMax_ = {-1e30f, -1e30f, -1e30f};
    }

    if (viewer) sortBackToFront();
    layOutBatches();
    instancesMade_ = false;
}

Mat4 RenderQueue::drawnMatrix(const SceneObject& o) const {
    Mat4 r;
    if (o.slot() >= slots_.size() || slots_[o.slot()].stamp != build_ ||
        (slots_[o.slot()].index & kRigMark))
        return r;
    const Affine& a = entries_[slots_[o.slot()].index].world;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) r.at(row, col) = a.m[row][col];
    return r;
}

}  // namespace kelm

// Frame preparation: every visible MeshRenderer of the world as instance data, grouped into one
// batch per primitive kind and material class. Headless (no GL), so it can be tested and timed
// on its own; the GL renderer uploads the result and issues one instanced draw per batch.
//
// Material classes
//   opaque    layer 0, colour alpha >= 0.999: depth-tested and written; shadow casters first
//             within each batch, so the shadow pass draws a prefix of the same instances
//   blended   layer 0 with alpha below that: drawn after the opaque world, depth-tested but not
//             written, back to front within a batch (not across primitive kinds)
//   overlay   layer 1 (or higher): drawn last, blended, without depth test, back to front
//             within a batch (fade overlays, markers)
// Each class comes lit or unlit (MeshRenderer::unlit). A colour alpha of 0 draws nothing.
//
// Poses: rig roots (see pose_rig.h) pose their parts here, in the instance matrices only; the
// objects' transforms are never written.
//
// World matrices: an object that is not posed and has no posed ancestor uses the core's cached
// matrix (SceneObject::localToWorldMatrix, rebuilt only after a move); posed parts and what
// hangs below them are composed here once per build (cached by object slot and stamped with
// the build number), so a unit's parts share their root's work.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "platform/core/math.h"
#include "platform/core/slot_table.h"
#include "platform/render/pose_rig.h"
#include "platform/render/primitive_mesh.h"

namespace kelm {

class World;
class SceneObject;
class Camera;
class MeshRenderer;
class Animator;

enum class MaterialClass : std::uint8_t { Opaque = 0, Blended = 1, Overlay = 2 };
constexpr int kMaterialClassCount = 3;

// One drawn primitive: 64 bytes, laid out as the GL instance attributes.
struct InstanceData {
    float row[3][4];  // rows of the affine model matrix: world = row * (local, 1)
    float color[4];   // r, g, b, a
};
static_assert(sizeof(InstanceData) == 64);

struct DrawBatch {
    PrimitiveKind mesh = PrimitiveKind::Box;
    MaterialClass material = MaterialClass::Opaque;
    bool unlit = false;
    std::uint32_t first = 0;  // index into instances()
    std::uint32_t count = 0;
    std::uint32_t shadowCasters = 0;  // the first shadowCasters instances cast shadows
};

struct QueueStats {
    std::uint32_t renderers = 0;   // active, enabled MeshRenderers looked at
    std::uint32_t instances = 0;   // instances queued
    std::uint32_t posedParts = 0;  // objects that got a pose adjustment
    std::uint32_t rigs = 0;
    std::uint32_t skipped = 0;  // unknown mesh names, invisible colours, broken transforms
};

// What a rig root shows this frame.
struct RigState {
    PoseKind kind = PoseKind::Idle;
    float phase = 0;  // normalised time
    PoseTuning tuning;
    RigPhase shared;  // from the three above, once per build
    std::int32_t group = -1;  // the rigs showing the same pose this build (see PoseGroup)
};

class RenderQueue {
public:
    // Rebuilds the queue from `world`. `viewer` orders blended and overlay instances back to
    // front from its position; null leaves them in creation order.
    void build(World& world, const Camera* viewer);

    // Every instance, batch after batch (batches index into it). When every batch holds as
    // many instances as in the build before, this is where they were made; otherwise it is
    // joined from the runs on first asking after a build (tests and tools: the renderer
    // uploads the runs).
    const std::vector<InstanceData>& instances() const;
    // The instances as they lie after a build: each run is `count` instances that belong at
    // `first` in instances(), end to end in that order. Uploading these skips a copy of the
    // whole frame.
    struct Run {
        std::uint32_t first = 0;
        std::uint32_t count = 0;
        const InstanceData* data = nullptr;
    };
    const std::vector<Run>& runs() const { return runs_; }
    const std::vector<DrawBatch>& batches() const { return batches_; }
    const QueueStats& stats() const { return stats_; }
    // World-space box around every shadow caster (empty: min > max).
    Vec3 casterMin() const { return casterMin_; }
    Vec3 casterMax() const { return casterMax_; }

    // The world matrix the renderer used for `o` in the last build, pose included (identity if
    // `o` was not visited). For tests and tools.
    Mat4 drawnMatrix(const SceneObject& o) const;

private:
    struct Affine {  // 3x4 row-major
        float m[3][4];
    };
    // Per object slot. Slots are process-wide, so this table spans every object and component
    // of the process: 8 bytes a slot keep a unit's objects within a few cache lines. In the
    // build `stamp` names, `index` is the object's entry or, with kRigMark, the rig it is the
    // root of (marked before its entry is made).
    struct SlotInfo {
        std::uint32_t stamp = 0;
        std::uint32_t index = 0;
    };
    static constexpr std::uint32_t kRigMark = 0x80000000u;
    // Per object with animators (or PoseRigs), kept while the animator list stays the same.
    struct AnimOwner {
        std::uint32_t gen = 0;  // animRigGen_ under which `first` was set
        std::int32_t first = -1;  // its first animator's index in animRigs_
        std::uint32_t tuneStamp = 0;  // build in which a PoseRig tuned its animators' rigs
    };
    struct Entry {
        std::int32_t rig = -1;  // the rig this object belongs to (nearest root above or self)
        PosePart part = PosePart::None;
        bool posed = false;  // this object or one above it got a pose adjustment
        Affine world;
    };
    // Per animator, in the animation system's order, kept while that list stays the same (its
    // version): the rig list between frames. The animator's index is its rig's index in rigs_.
    struct AnimatorRig {
        const Animator* animator = nullptr;
        std::int32_t nextSameOwner = -1;  // another animator on the same object (rare)
        std::uint32_t ownerSlot = 0;
        bool live = false;  // has a state this build (a rig root, unless a PoseRig overrides)
        bool firstOnOwner = false;
        const void* state = nullptr;  // the last state seen, its name and its pose
        std::string stateName;
        PoseKind kind = PoseKind::Idle;
    };
    struct LocalCache {  // per MeshRenderer slot: the primitive's local matrix
        Vec3 offset, size, euler;
        Affine local;
        bool valid = false;
    };
    struct Pending {
        float depth;
        InstanceData data;
    };

    // The index of o's entry this build, made (with its parents') on the first visit. The
    // check for an entry made already is inline: most calls are for a parent seen before.
    std::int32_t resolveIndex(SceneObject* o) {
        const std::uint32_t slot = o->slot();
        if (slot < slots_.size() && slots_[slot].stamp == build_ &&
            !(slots_[slot].index & kRigMark))
            return static_cast<std::int32_t>(slots_[slot].index);
        return resolveNew(o);
    }
    std::int32_t resolveNew(SceneObject* o);
    SlotInfo& info(std::uint32_t slot) {
        return slot < slots_.size() ? slots_[slot] : growSlots(slot);
    }
    SlotInfo& growSlots(std::uint32_t slot);
    // Rig roots: PoseRig components with a state first, then the world's animators (AnimSystem);
    // the first animator with a state on an object wins over the others on it.
    void collectRigs(World& world);
    // The animators' table and their objects' marks, anew after the list changed.
    void rebuildAnimatorRigs(const std::vector<Animator*>& animators);
    // Marks the object in `slot` as the root of `rig` this build.
    void markRoot(std::uint32_t slot, std::uint32_t rig);
    // Where the shadow casters lie (centres) and how far the largest reaches past its centre.
    struct CasterBox {
        Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
        float maxReachSq = 0;
    };
    // One renderer's instance into its batch group's list (or counted as skipped).
    void queueRenderer(MeshRenderer* mr, Vec3 eye, Vec3 fwd, CasterBox& box);
    // The group lists end to end as batches, casters first within each.
    void layOutBatches();
    // Blended and overlay batches back to front along the viewer's depths.
    void sortBackToFront();

    std::uint32_t build_ = 0;
    std::vector<SlotInfo> slots_;
    SlotTable<AnimOwner> animOwners_;
    std::vector<Entry> entries_;
    // Rotated renderers' local matrices, by renderer slot. Entries lie in the order they were
    // first needed, which is the order they are visited in; the slot's word is asked for ahead.
    SlotTable<LocalCache> locals_;
    std::vector<RigState> rigs_;  // the animators' rigs first (by index), then the PoseRigs'
    // Rigs of the same kind at the same time with the same tuning show the same pose (units
    // that started together walk in step): each part's pose is worked out once per group,
    // the first time a rig of the group needs it.
    struct PoseGroup {
        PoseKind kind = PoseKind::Idle;
        float t = 0;
        PoseTuning tuning;
        RigPhase shared;
        std::uint32_t made = 0;  // a bit per entry of poses made this build
        PartPose poses[9];       // by PosePart; the last: a weapon held by an arm
    };
    std::vector<PoseGroup> poseGroups_;
    std::vector<std::int32_t> poseIndex_;  // open addressing: poseGroups_ index, -1 empty
    // The group of `rs` (made if new), by its kind, time and tuning, bit for bit.
    std::int32_t poseGroupOf(const RigState& rs);
    const PartPose& partPose(const RigState& rs, PosePart part, bool weaponOnArm);
    std::vector<PoseRig*> rigComps_;
    std::vector<AnimatorRig> animRigs_, animRigsOld_;
    std::uint64_t animListVersion_ = 0;  // AnimSystem::version() animRigs_ was made from
    std::uint32_t animRigGen_ = 1;  // bumped with each remake: older marks are void
    // Per batch group (primitive kind, material class, unlit) x (casters, the rest).
    static constexpr int kBucketCount = kPrimitiveKindCount * kMaterialClassCount * 2 * 2;
    // Each bucket's instances go first into its share of slab_, as many as the bucket had in
    // the last build, and past that into its own list (groups_). The shares lie end to end in
    // batch order, so when every bucket holds as many as last time (most frames: the army is
    // the same) the slab is the whole frame as instances() gives it, without a copy.
    struct Share {
        InstanceData* next = nullptr;
        InstanceData* end = nullptr;
        InstanceData* begin = nullptr;
        std::uint32_t cap = 0;  // the bucket's count in the last build
        std::uint32_t inShare() const { return static_cast<std::uint32_t>(next - begin); }
    };
    Share shares_[kBucketCount];
    std::vector<InstanceData> slab_;
    bool slabExact_ = false;  // every bucket filled its share exactly, none spilled
    // The next instance of bucket `key`, in its share or past it.
    InstanceData& nextInstance(int key) {
        Share& s = shares_[key];
        return s.next != s.end ? *s.next++ : groups_[key].emplace_back();
    }
    std::vector<InstanceData> groups_[kBucketCount];  // what did not fit in the shares
    std::vector<float> groupDepths_[kBucketCount];
    std::vector<Pending> sortScratch_;
    std::vector<Run> runs_;
    mutable std::vector<InstanceData> instances_;  // made from runs_ when asked for
    mutable bool instancesMade_ = false;
    std::vector<DrawBatch> batches_;
    QueueStats stats_;
    Vec3 casterMin_, casterMax_;
    float radii_[kPrimitiveKindCount] = {};  // primitiveBoundingRadius by kind, asked once
    bool radiiReady_ = false;
    std::unordered_set<std::string> warnedMeshes_;
    struct StateKind {
        PoseKind kind = PoseKind::Idle;
        std::string name;
    };
    std::unordered_map<const void*, StateKind> stateKinds_;  // per animator state
};

}  // namespace kelm

#include "platform/render/render_queue.h"

#include <algorithm>
#include <cmath>

#include "platform/anim/anim_system.h"
#include "platform/anim/animator.h"
#include "platform/app/log.h"
#include "platform/core/scene_object.h"
#include "platform/core/world.h"
#include "platform/render/camera.h"

namespace kelm {
namespace {

std::vector<RenderQueue::RigSource>& rigSources() {
    static std::vector<RenderQueue::RigSource> s;
    return s;
}

// Rotation-scale-translation as a 3x4 row-major affine, matching Mat4::trs.
template <class A>
void trs(A& out, Vec3 t, Quat q, Vec3 s) {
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

template <class A, class B, class C>
void mul(C& out, const A& a, const B& b) {
    for (int r = 0; r < 3; ++r) {
        const float a0 = a.m[r][0], a1 = a.m[r][1], a2 = a.m[r][2];
        out.m[r][0] = a0 * b.m[0][0] + a1 * b.m[1][0] + a2 * b.m[2][0];
        out.m[r][1] = a0 * b.m[0][1] + a1 * b.m[1][1] + a2 * b.m[2][1];
        out.m[r][2] = a0 * b.m[0][2] + a1 * b.m[1][2] + a2 * b.m[2][2];
        out.m[r][3] = a0 * b.m[0][3] + a1 * b.m[1][3] + a2 * b.m[2][3] + a.m[r][3];
    }
}

struct RowView {  // lets mul() write straight into InstanceData
    float (&m)[3][4];
};

bool finiteAffine(const float (&m)[3][4]) {
    float s = 0;
    for (auto& r : m)
        for (float v : r) s += v * 0.0f;
    return s == 0;  // NaN or infinity anywhere turns the sum into NaN
}

bool isArm(PosePart p) { return p == PosePart::ArmL || p == PosePart::ArmR; }

}  // namespace

void RenderQueue::addRigSource(RigSource source) {
    if (source) rigSources().push_back(std::move(source));
}

RenderQueue::Entry& RenderQueue::entry(std::uint32_t slot) {
    if (slot >= cache_.size()) cache_.resize(std::max<size_t>(slot + 1, cache_.size() * 3 / 2 + 64));
    return cache_[slot];
}

const RenderQueue::Entry& RenderQueue::resolve(SceneObject* o) {
    Entry& e = entry(o->slot());
    if (e.stamp == build_) return e;
    SceneObject* parent = o->parent();
    const Entry* pe = parent ? &resolve(parent) : nullptr;
    // resolve() may grow the cache: look the entry up again.
    Entry& me = cache_[o->slot()];
    const bool ownRoot = me.rigStamp == build_ && me.ownRig >= 0;
    const int parentRig = pe ? pe->rig : -1;

    Vec3 pos = o->localPosition();
    Quat rot = o->localRotation();
    me.part = PosePart::None;
    if (parentRig >= 0) {
        me.part = posePartFromName(o->name());
        if (me.part != PosePart::None) {
            const RigState& rs = rigs_[parentRig];
            bool weaponOnArm = me.part == PosePart::Weapon && isArm(pe->part);
            PartPose pp = poseOf(rs.kind, rs.phase, me.part, rs.tuning, weaponOnArm);
            rot = rot * pp.rotation;
            pos += pp.lift;
            ++stats_.posedParts;
        }
    }
    me.rig = ownRoot ? me.ownRig : parentRig;

    Affine local;
    trs(local, pos, rot, o->localScale());
    if (pe) mul(me.world, pe->world, local);
    else me.world = local;
    me.stamp = build_;
    return me;
}

void RenderQueue::collectRigs(World& world) {
    rigs_.clear();
    rigScratch_.clear();
    world.findObjectsOfExactType(rigComps_);
    const double t = world.time().time;
    for (PoseRig* r : rigComps_) {
        if (!r->enabled() || r->state.empty()) continue;
        rigScratch_.push_back({r->owner(), {poseKindFromState(r->state), r->phaseAt(t), r->tuning()}});
    }
    if (auto* anim = world.findSystem<AnimSystem>()) {
        for (Animator* a : anim->animators()) {
            if (!a || !a->owner() || !a->enabled()) continue;
            AnimatorStateInfo info = a->getCurrentStateInfo();
            if (!info.state) continue;
            rigScratch_.push_back({a->owner(), {poseKindFromState(info.name()), info.normalizedTime, {}}});
            // A PoseRig on the same object tunes the animator-driven pose.
            if (auto* tune = a->owner()->getComponent<PoseRig>()) rigScratch_.back().second.tuning = tune->tuning();
        }
    }
    for (auto& src : rigSources()) src(world, rigScratch_);
    for (auto& [obj, st] : rigScratch_) {
        if (!obj) continue;
        Entry& e = entry(obj->slot());
        if (e.rigStamp == build_) continue;  // first source wins (a PoseRig state over the Animator)
        e.rigStamp = build_;
        e.ownRig = static_cast<int>(rigs_.size());
        rigs_.push_back(st);
    }
    stats_.rigs = static_cast<std::uint32_t>(rigs_.size());
}

void RenderQueue::build(World& world, const Camera* viewer) {
    ++build_;
    if (build_ == 0) {  // wrapped: old stamps could collide
        for (auto& e : cache_) e.stamp = e.rigStamp = 0;
        build_ = 1;
    }
    stats_ = {};
    for (auto& a : buckets_)
        for (auto& b : a)
            for (auto& c : b)
                for (auto& d : c) d.clear();

    collectRigs(world);

    Vec3 eye{}, fwd{0, 0, 1};
    if (viewer && viewer->owner()) {
        eye = viewer->gameObject().position();
        fwd = viewer->gameObject().forward();
    }
    casterMin_ = {1e30f, 1e30f, 1e30f};
    casterMax_ = {-1e30f, -1e30f, -1e30f};

    world.findObjectsOfExactType(renderers_);
    for (MeshRenderer* mr : renderers_) {
        if (!mr->enabled()) continue;
        SceneObject* o = mr->owner();
        if (!o || o->isPrototype()) continue;
        ++stats_.renderers;
        auto kind = primitiveFromName(mr->mesh);
        if (!kind) {
            if (warnedMeshes_.insert(mr->mesh).second)
                log::warn("renderer: unknown mesh '" + log::printable(mr->mesh) + "' on '" +
                          log::printable(o->path()) +
                          "' (box, cylinder, cone, sphere, capsule, plane, quad, wedge, torus)");
            ++stats_.skipped;
            continue;
        }
        const Color c = mr->color;
        if (!(c.a > 0.001f)) {  // also catches NaN
            ++stats_.skipped;
            continue;
        }
        MaterialClass mat = mr->layer >= 1 ? MaterialClass::Overlay
                            : c.a >= 0.999f ? MaterialClass::Opaque
                                            : MaterialClass::Blended;

        const Entry& e = resolve(o);

        if (mr->slot() >= locals_.size()) locals_.resize(mr->slot() + 64 + locals_.size() / 2);
        LocalCache& lc = locals_[mr->slot()];
        if (!lc.valid || !(lc.offset == mr->offset) || !(lc.size == mr->size) ||
            !(lc.euler == mr->rotation)) {
            lc.offset = mr->offset;
            lc.size = mr->size;
            lc.euler = mr->rotation;
            Quat q = (mr->rotation == Vec3{}) ? Quat::identity() : Quat::euler(mr->rotation);
            trs(lc.local, mr->offset, q, mr->size);
            lc.valid = true;
        }

        Pending p;
        RowView rv{p.data.row};
        mul(rv, e.world, lc.local);
        if (!finiteAffine(p.data.row)) {
            ++stats_.skipped;
            continue;
        }
        p.data.color[0] = c.r;
        p.data.color[1] = c.g;
        p.data.color[2] = c.b;
        p.data.color[3] = mat == MaterialClass::Opaque ? 1.0f : clamp01(c.a);
        Vec3 centre{p.data.row[0][3], p.data.row[1][3], p.data.row[2][3]};
        p.depth = dot(centre - eye, fwd);

        const bool caster = mat == MaterialClass::Opaque && mr->castShadows && !mr->unlit;
        if (caster) {
            // Largest axis scale times the primitive's radius bounds the instance.
            float sx = p.data.row[0][0] * p.data.row[0][0] + p.data.row[1][0] * p.data.row[1][0] +
                       p.data.row[2][0] * p.data.row[2][0];
            float sy = p.data.row[0][1] * p.data.row[0][1] + p.data.row[1][1] * p.data.row[1][1] +
                       p.data.row[2][1] * p.data.row[2][1];
            float sz = p.data.row[0][2] * p.data.row[0][2] + p.data.row[1][2] * p.data.row[1][2] +
                       p.data.row[2][2] * p.data.row[2][2];
            float r = std::sqrt(std::max(sx, std::max(sy, sz))) * primitiveBoundingRadius(*kind);
            casterMin_ = {std::min(casterMin_.x, centre.x - r), std::min(casterMin_.y, centre.y - r),
                          std::min(casterMin_.z, centre.z - r)};
            casterMax_ = {std::max(casterMax_.x, centre.x + r), std::max(casterMax_.y, centre.y + r),
                          std::max(casterMax_.z, centre.z + r)};
        }
        buckets_[static_cast<int>(*kind)][static_cast<int>(mat)][mr->unlit ? 1 : 0][caster ? 1 : 0]
            .push_back(p);
    }

    instances_.clear();
    batches_.clear();
    for (int k = 0; k < kPrimitiveKindCount; ++k) {
        for (int m = 0; m < kMaterialClassCount; ++m) {
            for (int u = 0; u < 2; ++u) {
                auto& casters = buckets_[k][m][u][1];
                auto& rest = buckets_[k][m][u][0];
                if (casters.empty() && rest.empty()) continue;
                DrawBatch b;
                b.mesh = static_cast<PrimitiveKind>(k);
                b.material = static_cast<MaterialClass>(m);
                b.unlit = u == 1;
                b.first = static_cast<std::uint32_t>(instances_.size());
                b.shadowCasters = static_cast<std::uint32_t>(casters.size());
                if (m != 0 && viewer) {
                    std::stable_sort(rest.begin(), rest.end(),
                                     [](const Pending& a, const Pending& c) { return a.depth > c.depth; });
                }
                for (auto& p : casters) instances_.push_back(p.data);
                for (auto& p : rest) instances_.push_back(p.data);
                b.count = static_cast<std::uint32_t>(casters.size() + rest.size());
                batches_.push_back(b);
            }
        }
    }
    stats_.instances = static_cast<std::uint32_t>(instances_.size());
}

Mat4 RenderQueue::drawnMatrix(const SceneObject& o) const {
    Mat4 r;
    if (o.slot() >= cache_.size() || cache_[o.slot()].stamp != build_) return r;
    const Affine& a = cache_[o.slot()].world;
    for (int row = 0; row < 3; ++row)
        for (int col = 0; col < 4; ++col) r.at(row, col) = a.m[row][col];
    return r;
}

}  // namespace kelm

/*
 * Keeps a tree of named objects with local transforms, active flags and components. Setters change
 * local values and mark the cached world matrix dirty; localToWorldMatrix rebuilds it on demand
 * through the parents. Name, tag and active changes are passed on to the World once the object is
 * live, because its indexes hold live objects.
 */
#include "platform/core/scene_object.h"

#include <algorithm>

#include "platform/core/type_registry.h"
#include "platform/core/world.h"

namespace kelm {

SceneObject::SceneObject(World* w, std::string name, bool prototype)
    : prototype_(prototype), world_(w), name_(std::move(name)) {}

SceneObject::~SceneObject() = default;

void SceneObject::setName(std::string n) {
    if (n == name_) return;
    // The old name is kept for the World, which must remove the object from the list under that
    // key.
    std::string old = std::move(name_);
    name_ = std::move(n);
    if (live_) world_->onNameChanged(this, old);
}

void SceneObject::setTag(std::string t) {
    if (t == tag_) return;
    std::string old = std::move(tag_);
    tag_ = std::move(t);
    if (live_) world_->onTagChanged(this, old);
}

void SceneObject::setActive(bool a) {
    if (activeSelf_ == a) return;
    activeSelf_ = a;
    bool parentActive = parent_ ? parent_->activeInHierarchy_ : true;
    bool was = activeInHierarchy_;
    updateActiveInHierarchy(parentActive);
    // Told only when the effective state flips: switching a child under an inactive parent changes
    // activeSelf_ and nothing else.
    if (live_ && was != activeInHierarchy_) world_->onActiveChanged(this);
}

void SceneObject::updateActiveInHierarchy(bool parentActive) {
    activeInHierarchy_ = parentActive && activeSelf_;
    for (auto* c : children_) c->updateActiveInHierarchy(activeInHierarchy_);
}

Vec3 SceneObject::position() const {
    if (!parent_) return localPos_;
    const Mat4& m = localToWorldMatrix();
    return {m.at(0, 3), m.at(1, 3), m.at(2, 3)};
}

void SceneObject::setPosition(Vec3 p) {
    localPos_ = parent_ ? parent_->inverseTransformPoint(p) : p;
    markDirty();
}

// Multiplies the local rotations from this object up to the root, each ancestor on the left, so
// the root's rotation is applied last.
Quat SceneObject::rotation() const {
    Quat q = localRot_;
    for (const SceneObject* o = parent_; o; o = o->parent_) q = o->localRot_ * q;
    return q;
}

void SceneObject::setRotation(Quat q) {
    localRot_ = parent_ ? (parent_->rotation().inverse() * q).normalized() : q.normalized();
    markDirty();
}

// Componentwise product of the scales up the tree. Rotations between the levels are ignored, so a
// skew they cause is not represented.
Vec3 SceneObject::lossyScale() const {
    Vec3 s = localScale_;
    for (const SceneObject* o = parent_; o; o = o->parent_) s = scale(s, o->localScale_);
    return s;
}

const Mat4& SceneObject::localToWorldMatrix() const {
    if (worldDirty_) {
        Mat4 m = Mat4::trs(localPos_, localRot_, localScale_);
        if (parent_) {
            worldCache_ = parent_->localToWorldMatrix() * m;
            // Notes in the parent that this child now holds a matrix built on the parent's.
            // Children with an index past kLastChildBit share that last bit.
            const std::uint64_t bit = std::uint64_t(1) << std::min(childIndex_, kLastChildBit);
            if (!(parent_->cleanChildren_ & bit)) parent_->cleanChildren_ |= bit;
        } else {
            worldCache_ = m;
        }
        worldDirty_ = false;
    }
    return worldCache_;
}

Vec3 SceneObject::inverseTransformPoint(Vec3 world) const {
    return localToWorldMatrix().inverse().transformPoint(world);
}

void SceneObject::translate(Vec3 d, Space space) {
    if (space == Space::Self) d = rotation() * d;
    setPosition(position() + d);
}

// Self multiplies on the right, turning about the object's own axes; the other case multiplies the
// world rotation on the left, turning about the world's axes.
void SceneObject::rotate(Vec3 e, Space space) {
    Quat r = Quat::euler(e);
    if (space == Space::Self) {
        localRot_ = (localRot_ * r).normalized();
        markDirty();
    } else {
        setRotation(r * rotation());
    }
}

void SceneObject::rotateAround(Vec3 axis, float degrees, Space space) {
    Quat r = Quat::angleAxis(degrees, axis);
    if (space == Space::Self) {
        localRot_ = (localRot_ * r).normalized();
        markDirty();
    } else {
        setRotation(r * rotation());
    }
}

void SceneObject::lookAt(Vec3 p, Vec3 up) {
    Vec3 d = p - position();
    // Closer than about 1e-6 units there is no usable direction, so the rotation stays as it is.
    if (d.lengthSq() < 1e-12f) return;
    setRotation(Quat::lookRotation(d, up));
}

void SceneObject::setParent(SceneObject* p, bool worldPositionStays) {
    if (p == parent_ || p == this) return;
    if (p && p->isChildOf(this)) return;  // would make a cycle
    Vec3 wp;
    Quat wr;
    Vec3 ws;
    // The world pose has to be read before the parent changes, as it is computed through parent_.
    if (worldPositionStays) {
        wp = position();
        wr = rotation();
        ws = lossyScale();
    }
    if (parent_) {
        auto& sib = parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), this), sib.end());
        parent_->childRemoved();
    }
    parent_ = p;
    if (p) p->addChild(this);
    markDirty();
    if (worldPositionStays) {
        setPosition(wp);
        setRotation(wr);
        Vec3 ps = p ? p->lossyScale() : Vec3::one();
        // Divides the world scale by the new parent's: 2 under a parent of 4 becomes 0.5. A parent
        // scale near zero leaves the world value undivided.
        auto safe = [](float a, float b) { return std::fabs(b) > 1e-12f ? a / b : a; };
        localScale_ = {safe(ws.x, ps.x), safe(ws.y, ps.y), safe(ws.z, ps.z)};
        markDirty();
    }
    bool was = activeInHierarchy_;
    updateActiveInHierarchy(p ? p->activeInHierarchy_ : true);
    if (live_ && was != activeInHierarchy_) world_->onActiveChanged(this);
}

// Walks down one level per '/' segment and takes the first child that matches, without
// backtracking: for "a/b", if the first "a" has no "b", a second "a" is not tried. An empty path
// gives null.
SceneObject* SceneObject::findChild(std::string_view path) const {
    const SceneObject* cur = this;
    while (!path.empty()) {
        size_t slash = path.find('/');
        std::string_view part = path.substr(0, slash);
        const SceneObject* next = nullptr;
        for (auto* c : cur->children_)
            if (c->name_ == part && !c->destroyMarked_) {
                next = c;
                break;
            }
        if (!next) return nullptr;
        cur = next;
        if (slash == std::string_view::npos) break;
        path = path.substr(slash + 1);
    }
    return cur == this ? nullptr : const_cast<SceneObject*>(cur);
}

SceneObject* SceneObject::root() {
    SceneObject* o = this;
    while (o->parent_) o = o->parent_;
    return o;
}

bool SceneObject::isChildOf(const SceneObject* a) const {
    for (const SceneObject* o = parent_; o; o = o->parent_)
        if (o == a) return true;
    return false;
}

std::string SceneObject::path() const {
    if (!parent_) return name_;
    return parent_->path() + "/" + name_;
}

Component* SceneObject::attach(std::unique_ptr<Component> c, Component::Cloner cloner) {
    Component* raw = c.get();
    raw->owner_ = this;
    if (cloner && !raw->cloner_) raw->cloner_ = cloner;
    // Without a cloner from the caller or the component, the registered type supplies one. If none
    // is found, World::cloneTree logs an error and leaves the component out of copies.
    if (!raw->cloner_) {
        if (const TypeInfo* ti = TypeRegistry::instance().find(typeid(*raw))) raw->cloner_ = ti->clone;
    }
    components_.push_back(std::move(c));
    componentsChanged();
    // Comes after the component is in the list, because this call may run its awake at once.
    if (live_) world_->onComponentAttached(raw);
    return raw;
}

// Matches the exact type: asking for a registered base type does not return a component of a
// derived one.
Component* SceneObject::getComponent(std::string_view typeName) const {
    const TypeInfo* ti = TypeRegistry::instance().find(typeName);
    if (!ti) return nullptr;
    for (auto& c : components_)
        if (!c->destroying_ && std::type_index(typeid(*c)) == ti->type) return c.get();
    return nullptr;
}

void SceneObject::removeComponent(Component* c) {
    if (c && c->owner_ == this) world_->destroy(c);
}

}  // namespace kelm

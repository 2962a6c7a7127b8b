// A scene object: name, tag, active flag, transform (local values relative to the parent) and
// components. Objects are owned by the World; game code holds raw pointers only within a step and
// Ref<SceneObject> across steps.
#pragma once

#include <bit>
#include <memory>
#include <string>
#include <string_view>
#include <cstdint>
#include <type_traits>
#include <typeinfo>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/core/object.h"
#include "platform/core/pool.h"
#include "platform/core/prefetch.h"

namespace kelm {

class World;

enum class Space { Self, World };

class SceneObject final : public Object {
public:
    ~SceneObject() override;
    SceneObject(const SceneObject&) = delete;
    SceneObject& operator=(const SceneObject&) = delete;
    // Objects side by side in creation order, away from their strings and lists (see pool.h).
    static void* operator new(std::size_t n) { return pool::allocate(n); }
    static void operator delete(void* p, std::size_t n) noexcept { pool::release(p, n); }

    World& world() const { return *world_; }
    const std::string& name() const { return name_; }
    void setName(std::string n);
    const std::string& tag() const { return tag_; }
    void setTag(std::string t);
    bool compareTag(std::string_view t) const { return tag_ == t; }

    bool activeSelf() const { return activeSelf_; }
    bool activeInHierarchy() const { return activeInHierarchy_; }
    void setActive(bool a);

    // Creation order; ties in finds are decided by it.
    uint64_t serial() const { return serial_; }
    bool isPrototype() const { return prototype_; }
    bool isDestroyed() const { return destroyMarked_; }
    bool survivesSceneLoad() const { return persistent_; }

    // --- transform ---
    Vec3 localPosition() const { return localPos_; }
    void setLocalPosition(Vec3 p) {
        localPos_ = p;
        markDirty();
    }
    Quat localRotation() const { return localRot_; }
    void setLocalRotation(Quat q) {
        localRot_ = q.normalized();
        markDirty();
    }
    Vec3 localScale() const { return localScale_; }
    void setLocalScale(Vec3 s) {
        localScale_ = s;
        markDirty();
    }
    Vec3 localEulerAngles() const { return localRot_.eulerAngles(); }
    void setLocalEulerAngles(Vec3 e) {
        localRot_ = Quat::euler(e);
        markDirty();
    }

    Vec3 position() const;
    void setPosition(Vec3 p);
    Quat rotation() const;
    void setRotation(Quat q);
    Vec3 eulerAngles() const { return rotation().eulerAngles(); }
    void setEulerAngles(Vec3 e) { setRotation(Quat::euler(e)); }
    Vec3 lossyScale() const;
    void setPositionAndRotation(Vec3 p, Quat q) {
        setPosition(p);
        setRotation(q);
    }

    Vec3 forward() const { return rotation() * Vec3::forward(); }
    Vec3 right() const { return rotation() * Vec3::right(); }
    Vec3 up() const { return rotation() * Vec3::up(); }

    void translate(Vec3 delta, Space space = Space::Self);
    // Rotates by Euler angles (degrees) about the object's own axes.
    void rotate(Vec3 eulerDegrees, Space space = Space::Self);
    void rotateAround(Vec3 axis, float degrees, Space space = Space::Self);
    // Turns the forward axis towards a world point.
    void lookAt(Vec3 worldPoint, Vec3 worldUp = Vec3::up());

    // Asks the cache for the transform's fields ahead of a pass over the transforms of
    // thousands of objects scattered in memory (the crowd's write-back), so that the misses
    // overlap instead of coming one object at a time. Changes nothing.
    void prefetchTransform() const { prefetchSpan<true>(hotBegin(), hotEnd()); }
    // What a frame reads and writes of every object (flags, pose, parent, cached world matrix)
    // lies in [hotBegin, hotEnd): the span prefetchTransform asks for, for passes that note
    // addresses to ask for later.
    const char* hotBegin() const { return reinterpret_cast<const char*>(&cleanChildren_); }
    const char* hotEnd() const { return reinterpret_cast<const char*>(&worldCache_ + 1); }

    // Cached: rebuilt only after this object or an ancestor moved.
    const Mat4& localToWorldMatrix() const;
    Mat4 worldToLocalMatrix() const { return localToWorldMatrix().inverse(); }
    Vec3 transformPoint(Vec3 local) const { return localToWorldMatrix().transformPoint(local); }
    Vec3 inverseTransformPoint(Vec3 world) const;
    Vec3 transformDirection(Vec3 d) const { return rotation() * d; }
    Vec3 inverseTransformDirection(Vec3 d) const { return rotation().inverse() * d; }

    // --- hierarchy ---
    SceneObject* parent() const { return parent_; }
    // Re-parents. With worldPositionStays the world pose is kept, otherwise the local one.
    void setParent(SceneObject* p, bool worldPositionStays = true);
    const std::vector<SceneObject*>& children() const { return children_; }
    size_t childCount() const { return children_.size(); }
    SceneObject* child(size_t i) const { return i < children_.size() ? children_[i] : nullptr; }
    // Direct child by name, or a slash-separated path of names ("Health/Healthbar").
    // Inactive children are found too.
    SceneObject* findChild(std::string_view path) const;
    SceneObject* root();
    bool isChildOf(const SceneObject* ancestor) const;
    // Names from the root, slash-separated.
    std::string path() const;

    // --- components ---
    template <class T, class... A>
    T* addComponent(A&&... args) {
        auto c = std::make_unique<T>(std::forward<A>(args)...);
        T* raw = c.get();
        attach(std::move(c), &cloneAs<T>);
        return raw;
    }
    Component* attach(std::unique_ptr<Component> c, Component::Cloner cloner = nullptr);

    // The first live component that is a T. The last few answers are kept per type until the
    // component list changes: frame code asks the same objects the same questions every frame
    // (a health bar its canvas, a widget its parts), and each dynamic_cast that fails compares
    // type names.
    template <class T>
    T* getComponent() const {
        const std::type_info* type = &typeid(T);
        if (lookupVersion_ != componentsVersion_) forgetLookups();
        for (const Lookup& l : lookups_)
            if (l.type == type) {
                if (!l.found) return nullptr;
                if (!l.found->destroying_) {
                    if constexpr (std::is_base_of_v<Component, T>)
                        return static_cast<T*>(l.found);
                    else
                        return dynamic_cast<T*>(l.found);
                }
                break;  // destroyed since: look again
            }
        for (auto& c : components_)
            if (!c->destroying_)
                if (auto* t = dynamic_cast<T*>(c.get())) {
                    remember(type, c.get());
                    return t;
                }
        remember(type, nullptr);
        return nullptr;
    }
    template <class T>
    std::vector<T*> getComponents() const {
        std::vector<T*> out;
        for (auto& c : components_)
            if (!c->destroying_)
                if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
        return out;
    }
    // This object first, then its descendants depth-first.
    template <class T>
    T* getComponentInChildren(bool includeInactive = false) const {
        if (!includeInactive && !activeInHierarchy_ && !prototype_) return nullptr;
        if (auto* t = getComponent<T>()) return t;
        for (auto* ch : children_)
            if (auto* t = ch->getComponentInChildren<T>(includeInactive)) return t;
        return nullptr;
    }
    template <class T>
    std::vector<T*> getComponentsInChildren(bool includeInactive = false) const {
        std::vector<T*> out;
        collectInChildren<T>(out, includeInactive);
        return out;
    }
    template <class T>
    T* getComponentInParent() const {
        for (const SceneObject* o = this; o; o = o->parent_)
            if (auto* t = o->getComponent<T>()) return t;
        return nullptr;
    }
    // By registered type name ("Manager", "BoxCollider").
    Component* getComponent(std::string_view typeName) const;
    const std::vector<std::unique_ptr<Component>>& components() const { return components_; }
    // Changes whenever a component is added, marked for destruction or removed: a cache of this
    // object's components is valid while it stays the same.
    std::uint32_t componentsVersion() const { return componentsVersion_; }
    // Removes a component at the end of the frame (it stops receiving steps at once).
    void removeComponent(Component* c);

private:
    friend class World;
    friend class Component;
    SceneObject(World* w, std::string name, bool prototype);

    template <class T>
    static std::unique_ptr<Component> cloneAs(const Component& c) {
        if constexpr (std::is_copy_constructible_v<T>) {
            return std::make_unique<T>(static_cast<const T&>(c));
        } else {
            return nullptr;
        }
    }
    template <class T>
    void collectInChildren(std::vector<T*>& out, bool includeInactive) const {
        if (!includeInactive && !activeInHierarchy_ && !prototype_) return;
        for (auto& c : components_)
            if (!c->destroying_)
                if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
        for (auto* ch : children_) ch->collectInChildren<T>(out, includeInactive);
    }
    void updateActiveInHierarchy(bool parentActive);
    // getComponent's answers, valid while lookupVersion_ == componentsVersion_.
    struct Lookup {
        const std::type_info* type = nullptr;
        Component* found = nullptr;
    };
    static constexpr int kLookups = 4;
    void componentsChanged() { ++componentsVersion_; }
    void forgetLookups() const {
        for (Lookup& l : lookups_) l = {};
        lookupVersion_ = componentsVersion_;
    }
    void remember(const std::type_info* type, Component* found) const {
        lookups_[nextLookup_] = {type, found};
        nextLookup_ = static_cast<std::uint8_t>((nextLookup_ + 1) % kLookups);
    }
    // A dirty object's descendants are all dirty too, so marking stops at a dirty one; and a
    // clean child has its bit in its parent's cleanChildren_, so marking visits only those.
    void markDirty() {
        if (worldDirty_) return;
        worldDirty_ = true;
        const std::uint64_t clean = cleanChildren_;
        if (!clean) return;
        cleanChildren_ = 0;
        const size_t n = children_.size();
        if (childIndexStale_) {
            childIndexStale_ = false;
            for (size_t i = 0; i < n; ++i) {
                children_[i]->childIndex_ = static_cast<std::uint32_t>(i);
                children_[i]->markDirty();
            }
            return;
        }
        for (std::uint64_t bits = clean & ~kFromLastChild; bits; bits &= bits - 1) {
            const auto i = static_cast<size_t>(std::countr_zero(bits));
            if (i < n) children_[i]->markDirty();
        }
        if (clean & kFromLastChild)
            for (size_t i = kLastChildBit; i < n; ++i) children_[i]->markDirty();
    }
    // A child left the list, so the others' places moved: the next marking visits them all and
    // numbers them again (not now: a container of thousands would touch each of them).
    void childRemoved() {
        cleanChildren_ = ~std::uint64_t(0);
        childIndexStale_ = true;
    }
    void addChild(SceneObject* c) {
        c->childIndex_ = static_cast<std::uint32_t>(children_.size());
        children_.push_back(c);
    }

    // What a frame reads of every object comes first, in as few cache lines as it fits: the
    // flags, the transform and the parent, then the name (the renderer's pose parts go by it),
    // then the cached world matrix.
    // Which children may hold a clean world matrix: bit i for children_[i], the last bit for
    // any from kLastChildBit on. A child sets its bit when it caches its matrix. Moving a unit
    // then touches only the parts read since it last moved, not every part to find that out.
    // It shares the 16 bytes after the object's identity with the flags (worldDirty_), so that
    // a child caching its matrix writes into a line of its parent that was read anyway.
    static constexpr std::uint32_t kLastChildBit = 63;
    static constexpr std::uint64_t kFromLastChild = std::uint64_t(1) << kLastChildBit;
    mutable std::uint64_t cleanChildren_ = 0;
    bool activeSelf_ = true;
    bool activeInHierarchy_ = true;
    bool prototype_ = false;
    bool live_ = false;  // registered with the world's lists
    bool destroyMarked_ = false;
    bool persistent_ = false;
    bool awakeDone_ = false;
    mutable bool worldDirty_ = true;
    World* world_;
    std::uint32_t childIndex_ = 0;  // in the parent's children_ (unless childIndexStale_)
    bool childIndexStale_ = false;  // the children's childIndex_ are out of date
    SceneObject* parent_ = nullptr;
    Vec3 localPos_{};
    Quat localRot_{};
    Vec3 localScale_{1, 1, 1};
    std::string name_;
    mutable Mat4 worldCache_;
    std::string tag_;
    uint64_t serial_ = 0;
    size_t objIndex_ = 0;       // index in the world's live list
    size_t detachedIndex_ = 0;  // index in the world's detached list while detached
    std::vector<SceneObject*> children_;
    std::vector<std::unique_ptr<Component>> components_;
    std::uint32_t componentsVersion_ = 1;
    mutable std::uint32_t lookupVersion_ = 0;
    mutable std::uint8_t nextLookup_ = 0;
    mutable Lookup lookups_[kLookups];
};

template <class T>
T* Component::getComponent() const {
    return owner_ ? owner_->getComponent<T>() : nullptr;
}

}  // namespace kelm

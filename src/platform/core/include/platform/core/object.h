// Identity and weak handles for everything that lives in the world.
//
// Every scene object and component owns a slot in one process-wide registry. A slot carries a
// generation counter that is bumped when its owner is freed, so a Ref taken earlier resolves to
// null afterwards instead of dangling. Generations never restart, so a handle kept across worlds
// (tests build many) can never resolve to a newer object.
//
// Not thread-safe: objects are created, resolved and freed on the main thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace kelm {

// A class lists its fields and bound methods in `static void describe(TypeBuilder<Self>&)`
// (platform/core/type_registry.h).
template <class T>
class TypeBuilder;

class Object {
public:
    Object();
    virtual ~Object();
    // A copy is a new object with a new identity.
    Object(const Object&) : Object() {}
    Object& operator=(const Object&) { return *this; }

    uint32_t slot() const { return slot_; }
    uint32_t generation() const { return gen_; }

private:
    uint32_t slot_ = 0;
    uint32_t gen_ = 0;
};

namespace detail {
// The registry's entries, kept by Object's constructor and destructor; read inline, since every
// Ref is resolved through them many times a frame.
struct SlotEntry {
    Object* ptr = nullptr;
    uint32_t gen = 1;
};
inline SlotEntry* slotEntries = nullptr;
inline size_t slotCount = 0;
inline Object* resolveSlot(uint32_t slot, uint32_t gen) {
    if (slot >= slotCount) return nullptr;
    const SlotEntry& e = slotEntries[slot];
    return e.gen == gen ? e.ptr : nullptr;
}
// Where a slot's entry lies, for a prefetch ahead of a later resolve; never read through it.
inline const void* slotAddress(uint32_t slot) {
    return slot < slotCount ? &slotEntries[slot] : nullptr;
}

// While a tree is copied (World::cloneDetached) or a type is checked (TypeRegistry::
// checkReferences), every Ref copied notes where the copy lives and which component was being
// copied, and a Ref freed forgets its note: what is left is every live Ref the copy made, in the
// copied object or in memory it owns (a vector's elements). Registered fields note the Refs they
// reach. Null at all other times: the cost outside a copy is one test of a pointer.
struct RefCopyLog {
    std::unordered_map<const void*, const void*> copied;  // live copied Ref -> source being copied
    std::unordered_set<const void*> reached;              // Refs a registered field reached
    const void* source = nullptr;                         // what is being copied now
};
inline RefCopyLog* refCopyLog = nullptr;
inline void noteRefCopy(const void* at) {
    if (refCopyLog) [[unlikely]]
        refCopyLog->copied.try_emplace(at, refCopyLog->source);
}
inline void noteRefGone(const void* at) {
    if (refCopyLog) [[unlikely]] {
        refCopyLog->copied.erase(at);
        refCopyLog->reached.erase(at);
    }
}
inline void noteRefReached(const void* at) {
    if (refCopyLog) [[unlikely]]
        refCopyLog->reached.insert(at);
}
}  // namespace detail

// Weak handle. Reads as null once the object has been destroyed.
template <class T>
class Ref {
public:
    Ref() = default;
    Ref(std::nullptr_t) {}
    Ref(T* p) {  // NOLINT: implicit on purpose, handles stand in for pointers
        if (p) {
            slot_ = static_cast<const Object*>(p)->slot();
            gen_ = static_cast<const Object*>(p)->generation();
        }
    }
    template <class U>
    Ref(const Ref<U>& o) : Ref(static_cast<T*>(o.get())) {}
    Ref(const Ref& o) : slot_(o.slot_), gen_(o.gen_) { detail::noteRefCopy(this); }
    ~Ref() { detail::noteRefGone(this); }
    Ref& operator=(const Ref& o) {
        slot_ = o.slot_;
        gen_ = o.gen_;
        detail::noteRefCopy(this);
        return *this;
    }

    T* get() const {
        if (slot_ == 0) return nullptr;
        return static_cast<T*>(detail::resolveSlot(slot_, gen_));
    }
    explicit operator bool() const { return get() != nullptr; }
    T* operator->() const { return get(); }
    T& operator*() const { return *get(); }
    bool operator==(const Ref& o) const { return get() == o.get(); }
    bool operator==(const T* p) const { return get() == p; }
    bool operator==(std::nullptr_t) const { return get() == nullptr; }
    // True when the handle was set and its object is gone (as opposed to never set).
    bool expired() const { return slot_ != 0 && get() == nullptr; }
    void reset() { slot_ = gen_ = 0; }
    uint32_t slot() const { return slot_; }
    // Where get() will look (null when unset), for a prefetch: see detail::slotAddress.
    const void* slotAddress() const { return slot_ ? detail::slotAddress(slot_) : nullptr; }

private:
    uint32_t slot_ = 0;
    uint32_t gen_ = 0;
};
// The copy check reads a Ref's bytes as its slot and generation, in this order.
static_assert(sizeof(Ref<Object>) == 2 * sizeof(uint32_t));

}  // namespace kelm

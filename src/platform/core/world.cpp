/*
 * Owns the scene objects and runs the frame. Objects begin detached; adopting them enters them
 * into the live, name, tag, type and step lists and then wakes them. step() advances time and
 * calls systems, behaviours, routines and timers in a fixed order, and frees queued objects near
 * its end. Callbacks may add or remove things during these loops, so removal from the indexed
 * lists writes a null and compactLists closes the gaps later. While a world is stepping it is the
 * current one, which the static Time functions and free shortcuts use.
 */
#include "platform/core/world.h"

#include <algorithm>
#include <cassert>
#include <cstdio>
#include <cstring>
#include <exception>
#include <utility>

#include "platform/core/type_registry.h"

namespace kelm {
namespace {
// The world that the static helpers act on. Code that switches it saves the old value and puts it
// back, so one world can step inside another's callback.
World* g_current = nullptr;

// Guards against runaway catch-up after a stall: at most this many fixed steps per frame.
constexpr int kMaxFixedStepsPerFrame = 8;
// Waits resume on the first frame whose time reaches the target; float frame times summed in
// double drift by far less than this.
constexpr double kTimeEpsilon = 1e-6;

void logError(const std::string& s) { std::fprintf(stderr, "error: %s\n", s.c_str()); }
}  // namespace

// ---------------------------------------------------------------- time access

double detail::routineNow(WaitKind kind) {
    World* w = World::currentOrNull();
    if (!w) return 0;
    return kind == WaitKind::RealSeconds ? w->time().unscaledTime : w->time().time;
}
uint64_t detail::routineFrame() {
    World* w = World::currentOrNull();
    return w ? w->time().frameCount : 0;
}

// Inside a fixed step this returns the fixed step length, so the same code works from fixedUpdate
// and from update.
float Time::deltaTime() {
    World* w = World::currentOrNull();
    if (!w) return 0;
    return w->time().inFixedStep ? w->time().fixedDeltaTime : w->time().deltaTime;
}
float Time::unscaledDeltaTime() { return World::currentOrNull() ? World::current().time().unscaledDeltaTime : 0; }
float Time::time() { return World::currentOrNull() ? static_cast<float>(World::current().time().time) : 0; }
double Time::timeAsDouble() { return World::currentOrNull() ? World::current().time().time : 0; }
float Time::unscaledTime() { return World::currentOrNull() ? static_cast<float>(World::current().time().unscaledTime) : 0; }
float Time::timeScale() { return World::currentOrNull() ? World::current().time().timeScale : 1; }
// Negative scales become 0, which keeps scaled time from running backwards.
void Time::setTimeScale(float s) {
    if (World* w = World::currentOrNull()) w->time().timeScale = s < 0 ? 0 : s;
}
float Time::fixedDeltaTime() { return World::currentOrNull() ? World::current().time().fixedDeltaTime : 0.02f; }
uint64_t Time::frameCount() { return World::currentOrNull() ? World::current().time().frameCount : 0; }

// ---------------------------------------------------------------- life of the world

World::World() {
    previous_ = g_current;
    g_current = this;
}

World::~World() {
    // Set first: freeTree then skips onDisable and onDestroy, so no component callback runs in a
    // half-dismantled world.
    tearingDown_ = true;
    World* saved = g_current;
    g_current = this;
    // Coroutine frames go before the objects, since their locals may refer to them. A routine that
    // is running right now cannot be destroyed and is passed over.
    for (auto& r : routines_)
        if (r.h && !r.running) r.h.destroy();
    routines_.clear();
    timers_.clear();
    // Roots are gathered first because freeTree sets entries of objects_ to null as it goes, and
    // each root takes its children with it.
    std::vector<SceneObject*> roots;
    for (auto* o : objects_)
        if (o && !o->parent_) roots.push_back(o);
    for (auto* o : roots) freeTree(o);
    for (auto* o : detached_)
        if (o && !o->parent_) freeTree(o);
    systems_.clear();
    // If this world was current, the one before it returns; otherwise whichever world was current
    // stays so.
    g_current = saved == this ? previous_ : saved;
}

World& World::current() {
    if (!g_current) throw std::logic_error("no current world");
    return *g_current;
}
World* World::currentOrNull() { return g_current; }

void World::addSystem(std::unique_ptr<WorldSystem> s, std::type_index key) {
    WorldSystem* raw = s.get();
    systems_.push_back(std::move(s));
    systemIndex_[key] = raw;
    systemsOrdered_.push_back(raw);
    // A stable sort keeps systems of equal order in the sequence in which they were added.
    std::stable_sort(systemsOrdered_.begin(), systemsOrdered_.end(),
                     [](WorldSystem* a, WorldSystem* b) { return a->order() < b->order(); });
}

// ---------------------------------------------------------------- creating

SceneObject* World::createDetached(std::string name) {
    auto* o = new SceneObject(this, std::move(name), true);
    o->serial_ = nextSerial_++;
    o->detachedIndex_ = detached_.size();
    detached_.push_back(o);
    return o;
}

SceneObject* World::createObject(std::string name, SceneObject* parent) {
    SceneObject* o = createDetached(std::move(name));
    if (parent) {
        // Parented before adoption, so awake already sees the parent. The local transform is kept
        // as it is.
        o->setParent(parent, false);
        // Under a detached parent (a template or a scene being built) the child stays detached
        // too; it becomes live with its parent's tree.
        if (!parent->live_) return o;
    }
    adopt(o);
    return o;
}

// Moves a whole tree from the detached list into the live ones, parents before children. No awake
// runs here; adoptAll does that afterwards.
void World::registerLive(SceneObject* o) {
    forgetDetached(o);
    o->prototype_ = false;
    o->live_ = true;
    o->objIndex_ = objects_.size();
    objects_.push_back(o);
    if (!o->tag_.empty()) {
        // Each list is kept in order of serial_, so lookups meet older objects first: with serials
        // 3 and 8 present, 5 goes between them.
        auto& v = tagIndex_[o->tag_];
        auto pos = std::upper_bound(v.begin(), v.end(), o,
                                    [](SceneObject* a, SceneObject* b) { return a->serial_ < b->serial_; });
        v.insert(pos, o);
    }
    {
        auto& v = nameIndex_[o->name_];
        auto pos = std::upper_bound(v.begin(), v.end(), o,
                                    [](SceneObject* a, SceneObject* b) { return a->serial_ < b->serial_; });
        v.insert(pos, o);
    }
    for (auto& c : o->components_) {
        c->owner_ = o;
        indexComponent(c.get());
    }
    for (auto* ch : o->children_) registerLive(ch);
}

void World::forgetDetached(SceneObject* o) {
    // The index is checked against the entry, so an object that is not in the list changes
    // nothing. The slot becomes null instead of being erased, which keeps the other objects'
    // indices right.
    if (o->detachedIndex_ < detached_.size() && detached_[o->detachedIndex_] == o) {
        detached_[o->detachedIndex_] = nullptr;
        listsDirty_ = true;
    }
}

// Runs awake once in a component's life, even if it is disabled, and onEnable once per enabled
// period. Repeated calls do nothing more, which the tree walks depend on.
void World::activateComponent(Component* c) {
    if (c->destroying_) return;
    if (!c->awoken_) {
        c->awoken_ = true;
        c->awake();
    }
    // Tested after awake, because awake may have disabled or destroyed the component or
    // deactivated its object.
    if (c->enabled_ && !c->enabledCalled_ && c->owner_->activeInHierarchy_ && !c->destroying_) {
        c->enabledCalled_ = true;
        c->onEnable();
    }
}

void World::deactivateComponent(Component* c) {
    if (c->enabledCalled_) {
        // Cleared before the callback, so a nested call from onDisable cannot run it a second
        // time.
        c->enabledCalled_ = false;
        c->onDisable();
    }
}

void World::awakeTree(SceneObject* o) {
    // An inactive object ends the descent here. Its awake waits until onActiveChanged sees it
    // become active.
    if (!o->activeInHierarchy_ || o->destroyMarked_) return;
    // Set before the loop, so a component attached during awake is activated at once; when the
    // loop reaches it, activateComponent finds nothing left to do.
    o->awakeDone_ = true;
    // Index loop: awake may add components or children.
    for (size_t i = 0; i < o->components_.size(); ++i) activateComponent(o->components_[i].get());
    for (size_t i = 0; i < o->children_.size(); ++i) awakeTree(o->children_[i]);
}

void World::adopt(SceneObject* root) { adoptAll({root}); }

// Two passes: all trees are registered before any awake runs, so an awake in the first tree can
// already find objects of the last one.
void World::adoptAll(const std::vector<SceneObject*>& roots) {
    for (auto* r : roots) {
        // Effective flags are worked out here because awakeTree tests them, and a fresh clone has
        // only its activeSelf_ copied.
        r->updateActiveInHierarchy(r->parent_ ? r->parent_->activeInHierarchy_ : true);
        registerLive(r);
    }
    for (auto* r : roots) awakeTree(r);
}

// Copies one object and its subtree, keeping local transforms, and records in map which copy
// stands for which original slot. References still hold what the cloner gave them until remapTree
// has run over the finished tree.
SceneObject* World::cloneTree(const SceneObject* src, SceneObject* parent,
                              std::unordered_map<uint32_t, Object*>& map) {
    auto* o = new SceneObject(this, src->name_, true);
    o->serial_ = nextSerial_++;
    o->detachedIndex_ = detached_.size();
    detached_.push_back(o);
    map[src->slot()] = o;
    o->tag_ = src->tag_;
    o->activeSelf_ = src->activeSelf_;
    o->localPos_ = src->localPos_;
    o->localRot_ = src->localRot_;
    o->localScale_ = src->localScale_;
    if (parent) {
        o->parent_ = parent;
        parent->addChild(o);
    }
    for (auto& c : src->components_) {
        // Components already on their way out are not copied.
        if (c->destroying_) continue;
        Component::Cloner cl = c->cloner_;
        if (!cl) {
            logError("component " + c->typeName() + " on '" + src->name_ + "' cannot be copied");
            continue;
        }
        // Tells the log which original is being copied, so that reportUnremappedRefs can find the
        // component each logged Ref belongs to. It is reset right after, leaving later Refs
        // without a source.
        if (detail::refCopyLog) detail::refCopyLog->source = c.get();
        std::unique_ptr<Component> copy = cl(*c);
        if (detail::refCopyLog) detail::refCopyLog->source = nullptr;
        if (!copy) continue;
        copy->owner_ = o;
        copy->cloner_ = cl;
        map[c->slot()] = copy.get();
        o->components_.push_back(std::move(copy));
        o->componentsChanged();
    }
    for (auto* ch : src->children_) cloneTree(ch, o, map);
    return o;
}

namespace {
// Runs once the whole tree is cloned, since a field may refer to a sibling or child that is copied
// later than its holder. Types without registered info are passed over, but their object's
// children are still visited.
void remapTree(SceneObject* o, const RemapTable& map) {
    for (auto& c : o->components()) {
        const TypeInfo* ti = c->typeInfo();
        if (!ti) continue;
        // Fields work on a pointer to the registered type, which need not have the same address as
        // its Component base.
        void* self = ti->self ? ti->self(c.get()) : c.get();
        for (auto& f : ti->fields)
            if (f.remap) f.remap(self, map);
    }
    for (auto* ch : o->children()) remapTree(ch, map);
}

// Where a heap-held Ref lies: a std::vector member of the object keeps [begin, end) pointers
// side by side in the object's own bytes, so a pair of them around the address names the member.
// Returns the member's byte offset, or npos when no such pair exists (another kind of container).
size_t vectorMemberHolding(const unsigned char* object, size_t size, const void* at) {
    const auto p = reinterpret_cast<uintptr_t>(at);
    // Tries each pointer-aligned offset. If the words at 24 and 32 hold 0x1000 and 0x1040, an
    // address of 0x1010 lies between them and the result is 24. Ranges of 4 GiB or more are not
    // taken for a vector.
    for (size_t off = 0; off + 2 * sizeof(uintptr_t) <= size; off += alignof(uintptr_t)) {
        uintptr_t range[2];
        std::memcpy(range, object + off, sizeof range);
        if (range[0] && range[0] <= p && p < range[1] && range[1] - range[0] < (uintptr_t(1) << 32))
            return off;
    }
    return size_t(-1);
}

// A Ref member that no registered field covers is copied as it stands, so the copy keeps pointing
// into the original tree (a unit aiming at the template's child instead of its own). After the
// remap, every live Ref the copy made that no registered field reached and that still names an
// original of the copied tree is such a member, in the component's own bytes or in memory it
// owns (a vector of them, a vector of records with an unregistered Ref). Said once per type and
// place; TypeRegistry::checkReferences finds the first kind at start-up already.
void reportUnremappedRefs(const RemapTable& map, const detail::RefCopyLog& log) {
    // Kept for the life of the process, so cloning the same template many times prints each
    // message once.
    static std::vector<std::pair<std::string, std::string>> said;
    for (const auto& [at, source] : log.copied) {
        // Skips Refs logged outside a component's copy and those that a registered field has
        // already remapped.
        if (!source || log.reached.count(at)) continue;
        // Reads the Ref's slot and generation straight from its bytes, as its static type is not
        // known here.
        uint32_t slotGen[2];
        std::memcpy(slotGen, at, sizeof slotGen);
        // A null Ref, one to something outside the copied tree and one whose target is gone all
        // need no remapping.
        if (slotGen[0] == 0 || !map.count(slotGen[0]) || !detail::resolveSlot(slotGen[0], slotGen[1])) continue;
        auto copyIt = map.find(static_cast<const Component*>(source)->slot());
        if (copyIt == map.end()) continue;
        auto* copy = static_cast<Component*>(copyIt->second);
        const TypeInfo* ti = copy->typeInfo();
        if (!ti || !ti->size) continue;
        const void* self = ti->self ? ti->self(copy) : copy;
        const auto* begin = static_cast<const unsigned char*>(self);
        const auto* p = static_cast<const unsigned char*>(at);
        std::string where;
        std::string fix = "register it as a field in " + ti->name + "::describe";
        if (p >= begin && p + sizeof(Ref<Object>) <= begin + ti->size) {
            const size_t offset = size_t(p - begin);
            if (detail::fieldHolding(*ti, self, offset)) continue;  // the field's codec keeps it
            where = "a reference " + detail::placeAmongFields(*ti, self, offset);
        } else if (size_t member = vectorMemberHolding(begin, ti->size, at); member != size_t(-1)) {
            const FieldOps* f = detail::fieldHolding(*ti, self, member);
            // If the vector itself is a registered field, the gap lies in its element type, so the
            // advice names that instead of the component.
            if (f) fix = "register it in the element type's describe block";
            where = f ? "a reference inside the elements of field '" + f->name +
                            "' that no registered field of the element covers"
                      : "references in a vector member " + detail::placeAmongFields(*ti, self, member) +
                            " that no registered field covers";
        } else {
            where = "a reference in memory it owns (a container member) that no registered field covers";
        }
        std::pair<std::string, std::string> key{ti->name, where};
        if (std::find(said.begin(), said.end(), key) != said.end()) continue;
        said.push_back(key);
        logError("copy of '" + copy->owner()->name() + "': " + ti->name + " holds " + where +
                 ", so the copy still points into the original; " + fix);
    }
}
}  // namespace

SceneObject* World::cloneDetached(const SceneObject* original) {
    if (!original) return nullptr;
    std::unordered_map<uint32_t, Object*> map;
    detail::RefCopyLog log;
    // The guard puts the outer log back on every way out, exceptions included, so a clone made
    // while another is in progress writes to its own log.
    struct Logging {
        detail::RefCopyLog* outer;
        ~Logging() { detail::refCopyLog = outer; }
    } logging{std::exchange(detail::refCopyLog, &log)};
    // The order matters: clone everything, remap the fields, and only then look for Refs that
    // still name an original. The result stays detached until the caller adopts it.
    SceneObject* copy = cloneTree(original, nullptr, map);
    remapTree(copy, map);
    reportUnremappedRefs(map, log);
    return copy;
}

SceneObject* World::instantiate(const SceneObject* original, Vec3 position, Quat rotation,
                                SceneObject* parent) {
    SceneObject* copy = cloneDetached(original);
    if (!copy) return nullptr;
    // Set while the copy has no parent, so these are world values, and setParent with true then
    // keeps them under the parent. Adoption comes last so that awake sees the final pose.
    copy->localPos_ = position;
    copy->localRot_ = rotation.normalized();
    copy->markDirty();
    if (parent) copy->setParent(parent, true);
    adopt(copy);
    return copy;
}

// Starts from the original's local transform. With worldPositionStays false those values are taken
// relative to the new parent; with true the copy keeps the world pose they give it without one.
SceneObject* World::instantiate(const SceneObject* original, SceneObject* parent, bool worldPositionStays) {
    SceneObject* copy = cloneDetached(original);
    if (!copy) return nullptr;
    if (parent) copy->setParent(parent, worldPositionStays);
    adopt(copy);
    return copy;
}

// ---------------------------------------------------------------- destroying

void World::destroy(SceneObject* o, float delay) {
    if (!o) return;
    if (delay > 0) {
        delayedDestroy_.push_back({o, time_.time + delay});
        return;
    }
    if (o->destroyMarked_) return;
    destroyQueue_.push_back(o);
}

// Works in two stages: onDisable runs now, while onDestroy and the deletion wait for
// processDestruction. A second call finds destroying_ set and returns.
void World::destroy(Component* c) {
    if (!c || c->destroying_) return;
    componentRemovals_.push_back(c);
    // Stops receiving steps at once.
    deactivateComponent(c);
    c->destroying_ = true;
    if (c->owner_) c->owner_->componentsChanged();
}

// Frees the whole tree before returning, so every pointer into it is dead afterwards.
void World::destroyImmediate(SceneObject* o) {
    if (!o) return;
    freeTree(o);
}

void World::dontDestroyOnLoad(SceneObject* o) {
    if (!o) return;
    // The flag goes on the root because unloadScene looks at roots only; the whole tree around o
    // therefore survives.
    o->root()->persistent_ = true;
}

// Frees a tree in stages: unlink it from its parent, run the callbacks, take it out of every
// index, then delete. Deletion waits until the end so that callbacks and index code work on
// objects that still exist.
void World::freeTree(SceneObject* o) {
    if (o->parent_) {
        auto& sib = o->parent_->children_;
        sib.erase(std::remove(sib.begin(), sib.end(), o), sib.end());
        o->parent_->childRemoved();
        o->parent_ = nullptr;
        o->markDirty();
    }
    // Depth-first: children go first so their onDestroy can still see the parent.
    std::vector<SceneObject*> order;
    std::vector<SceneObject*> stack{o};
    while (!stack.empty()) {
        SceneObject* cur = stack.back();
        stack.pop_back();
        // Parents come before their children here, so the reverse walk below reaches children
        // first. A root with children A and B is stored as root, B, A and handled as A, B, root.
        order.push_back(cur);
        for (auto* ch : cur->children_) stack.push_back(ch);
    }
    // The entire tree is marked before the first callback, so searches and activations started
    // from one skip all of it.
    for (auto* cur : order) cur->destroyMarked_ = true;
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        SceneObject* cur = *it;
        for (auto& c : cur->components_) {
            if (!tearingDown_) deactivateComponent(c.get());
            // onDestroy pairs with awake: a component that never woke gets neither.
            if (c->awoken_ && !tearingDown_) c->onDestroy();
            c->destroying_ = true;
        }
    }
    // Starts only after the last callback, so an onDestroy can still look up other components of
    // the dying tree.
    for (auto* cur : order) {
        for (auto& c : cur->components_) {
            killRoutinesOf(c.get());
            unindexComponent(c.get());
        }
        if (cur->live_) {
            if (cur->objIndex_ < objects_.size() && objects_[cur->objIndex_] == cur) objects_[cur->objIndex_] = nullptr;
            if (!cur->tag_.empty()) {
                auto& v = tagIndex_[cur->tag_];
                v.erase(std::remove(v.begin(), v.end(), cur), v.end());
            }
            auto ni = nameIndex_.find(cur->name_);
            if (ni != nameIndex_.end()) {
                auto& v = ni->second;
                // Erased at once and not set to null, because find() reads the entries of a name
                // list without testing for null.
                v.erase(std::remove(v.begin(), v.end(), cur), v.end());
                if (v.empty()) nameIndex_.erase(ni);
            }
        } else {
            forgetDetached(cur);
        }
    }
    listsDirty_ = true;
    for (auto* cur : order) {
        cur->children_.clear();
        delete cur;
    }
}

void World::processDestruction() {
    // Delayed destroys whose time came.
    for (auto& d : delayedDestroy_) {
        // The object is already gone if something else destroyed it during the delay; the erase
        // below drops such entries.
        if (!d.obj) continue;
        if (d.at <= time_.time + kTimeEpsilon) {
            destroyQueue_.push_back(d.obj);
            d.obj = nullptr;
        }
    }
    delayedDestroy_.erase(std::remove_if(delayedDestroy_.begin(), delayedDestroy_.end(),
                                         [](const DelayedDestroy& d) { return !d.obj; }),
                          delayedDestroy_.end());
    // Destroying may queue more (onDestroy handlers); drain.
    for (int guard = 0; guard < 16 && (!destroyQueue_.empty() || !componentRemovals_.empty()); ++guard) {
        // The queue is moved out first, since onDestroy may push onto the member while this loop
        // runs. An object queued twice is freed once, as its second reference resolves to null.
        auto q = std::move(destroyQueue_);
        destroyQueue_.clear();
        for (auto& r : q)
            if (SceneObject* o = r.get()) freeTree(o);
        auto rem = std::move(componentRemovals_);
        componentRemovals_.clear();
        for (auto& r : rem) {
            Component* c = r.get();
            // Objects are freed before this loop, so a component that went with its object is null
            // by now.
            if (!c || !c->owner_) continue;
            SceneObject* o = c->owner_;
            if (c->awoken_) c->onDestroy();
            killRoutinesOf(c);
            unindexComponent(c);
            auto& comps = o->components_;
            // This erase deletes the component, so its callback, routines and index entries have
            // to be dealt with before it.
            comps.erase(std::remove_if(comps.begin(), comps.end(), [c](auto& p) { return p.get() == c; }), comps.end());
            o->componentsChanged();
            listsDirty_ = true;
        }
    }
}

// Frees each live tree whose root is not persistent. Detached objects such as templates are not in
// objects_ and stay.
void World::unloadScene() {
    std::vector<SceneObject*> roots;
    // Collected first, because onDestroy may create objects and make objects_ grow.
    for (auto* o : objects_)
        if (o && !o->parent_ && !o->persistent_) roots.push_back(o);
    for (auto* o : roots) freeTree(o);
    delayedDestroy_.erase(std::remove_if(delayedDestroy_.begin(), delayedDestroy_.end(),
                                         [](const DelayedDestroy& d) { return !d.obj; }),
                          delayedDestroy_.end());
    compactLists();
}

// ---------------------------------------------------------------- bookkeeping

// Which of the per-frame steps the behaviour's type overrides (bit k for World::Step k). A step
// left to Behaviour's own empty one needs no call; with g++ the final overrider is read from the
// object (the bound member function extension); elsewhere every behaviour is in every list.
std::uint8_t World::stepsOverriddenBy(Behaviour* b) {
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpmf-conversions"
    using Fn = void (*)(Behaviour*);
    // Each comparison sets one bit: a type overriding only update and onGui ends up in those two
    // lists and costs nothing in the others.
    std::uint8_t m = 0;
    if (Fn(b->*(&Behaviour::fixedUpdate)) != Fn(&Behaviour::fixedUpdate)) m |= 1u << kFixedUpdateStep;
    if (Fn(b->*(&Behaviour::update)) != Fn(&Behaviour::update)) m |= 1u << kUpdateStep;
    if (Fn(b->*(&Behaviour::lateUpdate)) != Fn(&Behaviour::lateUpdate)) m |= 1u << kLateUpdateStep;
    if (Fn(b->*(&Behaviour::onGui)) != Fn(&Behaviour::onGui)) m |= 1u << kGuiStep;
    return m;
#pragma GCC diagnostic pop
#else
    (void)b;
    // Sets one bit per step, so four steps would give 15. The inherited empty functions are then
    // called, which changes the cost and not the result.
    return (1u << kStepCount) - 1;
#endif
}

// Files the component under its dynamic type and remembers its position for removal. A Behaviour
// also joins the lists of the steps it overrides and the queue for start.
void World::indexComponent(Component* c) {
    auto& v = typeIndex_[typeid(*c)];
    // A type's list going from no live component to one may turn a "no subclass here" answer
    // (an empty or all-null list has a null or no last entry; a null last entry in a live list
    // only costs one recount).
    if (v.empty() || !v.back()) ++typesGeneration_;
    c->typeSlot_ = v.size();
    v.push_back(c);
    if (auto* b = dynamic_cast<Behaviour*>(c)) {
        // Guards against a second entry, which would call each step twice per frame.
        if (!b->inUpdateList_) {
            b->inUpdateList_ = true;
            b->stepLists_ = stepsOverriddenBy(b);
            for (int k = 0; k < kStepCount; ++k)
                if (b->stepLists_ & (1u << k)) {
                    b->stepIndex_[k] = static_cast<std::uint32_t>(stepLists_[k].size());
                    stepLists_[k].push_back(b);
                }
            pendingStart_.push_back(b);
        }
    }
}

// Sets the component's entries to null, so index loops that are under way keep their places. Each
// entry is compared with the component before it is cleared.
void World::unindexComponent(Component* c) {
    auto ti = typeIndex_.find(typeid(*c));
    if (ti != typeIndex_.end() && c->typeSlot_ < ti->second.size() && ti->second[c->typeSlot_] == c)
        ti->second[c->typeSlot_] = nullptr;
    if (auto* b = dynamic_cast<Behaviour*>(c)) {
        if (b->inUpdateList_)
            for (int k = 0; k < kStepCount; ++k) {
                auto& list = stepLists_[k];
                const size_t i = b->stepIndex_[k];
                if ((b->stepLists_ & (1u << k)) && i < list.size() && list[i] == b) list[i] = nullptr;
            }
        b->inUpdateList_ = false;
        b->stepLists_ = 0;
    }
    listsDirty_ = true;
}

// Ends the routines and timers of one behaviour. hadRoutines_ spares those that never had either
// from the scan over both lists.
void World::killRoutinesOf(Component* c) {
    auto* b = dynamic_cast<Behaviour*>(c);
    if (!b || !b->hadRoutines_) return;
    for (auto& r : routines_) {
        if (!r.dead && r.owner == b) {
            r.dead = true;
            // A coroutine cannot be destroyed while it is executing. It is only marked here, and
            // resumeRoutine destroys it once it has suspended.
            if (!r.running && r.h) {
                r.h.destroy();
                r.h = {};
            }
        }
    }
    for (auto& t : timers_)
        if (!t.dead && t.owner.get() == b) t.dead = true;
    listsDirty_ = true;
}

void World::onComponentAttached(Component* c) {
    indexComponent(c);
    // If the object has not been awake yet, awakeTree or onActiveChanged will activate this
    // component together with the rest.
    if (c->owner_->awakeDone_ && c->owner_->activeInHierarchy_) activateComponent(c);
}

void World::onActiveChanged(SceneObject* o) {
    if (o->activeInHierarchy_) {
        // First activation runs awake; later ones only onEnable.
        std::vector<SceneObject*> stack{o};
        while (!stack.empty()) {
            SceneObject* cur = stack.back();
            stack.pop_back();
            // A child that is switched off itself stays inactive, and its whole subtree is left
            // out.
            if (!cur->activeInHierarchy_ || cur->destroyMarked_) continue;
            cur->awakeDone_ = true;
            for (size_t i = 0; i < cur->components_.size(); ++i) activateComponent(cur->components_[i].get());
            // Pushed in reverse, so that the stack hands the children back in their own order.
            for (auto it = cur->children_.rbegin(); it != cur->children_.rend(); ++it) stack.push_back(*it);
        }
    } else {
        std::vector<SceneObject*> stack{o};
        while (!stack.empty()) {
            SceneObject* cur = stack.back();
            stack.pop_back();
            for (auto& c : cur->components_) {
                // Components that were not enabled are unaffected, so the walk can cover the whole
                // subtree without looking at its flags. Timers are not ended here; runTimers skips
                // their calls while the behaviour is inactive.
                deactivateComponent(c.get());
                // Routines end when their object is deactivated.
                if (auto* b = dynamic_cast<Behaviour*>(c.get()); b && b->hadRoutines_) {
                    for (auto& r : routines_) {
                        if (!r.dead && r.owner == b) {
                            r.dead = true;
                            if (!r.running && r.h) r.h.destroy(), r.h = {};
                        }
                    }
                }
            }
            for (auto* ch : cur->children_) stack.push_back(ch);
        }
    }
}

// Disabling runs onDisable but leaves routines going, unlike deactivating the whole object.
void World::onEnabledChanged(Component* c) {
    if (c->enabled_) {
        if (c->owner_->awakeDone_ && c->owner_->activeInHierarchy_) activateComponent(c);
    } else {
        deactivateComponent(c);
    }
}

void World::onNameChanged(SceneObject* o, const std::string& oldName) {
    auto ni = nameIndex_.find(oldName);
    if (ni != nameIndex_.end()) {
        auto& v = ni->second;
        v.erase(std::remove(v.begin(), v.end(), o), v.end());
        if (v.empty()) nameIndex_.erase(ni);
    }
    auto& v = nameIndex_[o->name_];
    // Inserted by serial_ and not at the end, so a renamed object takes the place its age gives it
    // among others of that name.
    auto pos = std::upper_bound(v.begin(), v.end(), o,
                                [](SceneObject* a, SceneObject* b) { return a->serial_ < b->serial_; });
    v.insert(pos, o);
}

void World::onTagChanged(SceneObject* o, const std::string& oldTag) {
    if (!oldTag.empty()) {
        auto& v = tagIndex_[oldTag];
        v.erase(std::remove(v.begin(), v.end(), o), v.end());
    }
    if (!o->tag_.empty()) {
        auto& v = tagIndex_[o->tag_];
        auto pos = std::upper_bound(v.begin(), v.end(), o,
                                    [](SceneObject* a, SceneObject* b) { return a->serial_ < b->serial_; });
        v.insert(pos, o);
    }
}

// The list holds components of exactly this type and may contain nulls until the next
// compactLists, so callers must test each entry.
const std::vector<Component*>& World::componentsOf(const std::type_info& t) const {
    return typeIndex_[t];
}

// Tells whether a live component of another type derives from the asked one. A true answer may
// outlive the last such component, since removal does not renew it; a false one is dropped when
// typesGeneration_ rises.
bool World::mayHaveSubclassOf(const std::type_info& t, bool (*isT)(Component*)) const {
    const std::type_index asked(t);
    // Asked every frame by code looking for what the scene does not have: the answer stands
    // until a list of some type gets its first live component again.
    auto [cached, freshAnswer] = subclassAnswers_.try_emplace(asked);
    if (!freshAnswer && cached->second.generation == typesGeneration_) return cached->second.may;
    cached->second.generation = typesGeneration_;
    // Set beforehand so that the early return in the loop leaves the right answer cached; falling
    // through the loop corrects it.
    cached->second.may = true;
    auto& known = derives_[asked];
    for (const auto& [type, list] : typeIndex_) {
        if (type == asked) continue;
        Component* any = nullptr;
        for (Component* c : list)
            if (c) {
                any = c;
                break;
            }
        if (!any) continue;
        // Whether one class derives from another does not change, so each pair is tested with isT
        // once and remembered. The test needs a live object, which is why types without one are
        // passed over.
        auto [it, fresh] = known.try_emplace(type, false);
        if (fresh) it->second = isT(any);
        if (it->second) return true;
    }
    cached->second.may = false;
    return false;
}

namespace {
// Drops the null entries of a list and renumbers what moved. Entries before the first gap keep
// their places, so only the tail is touched: an arrow that expires at the end of a list of ten
// thousand parts costs a scan of pointers, not a write into every part.
template <class T, class Index>
void compactList(std::vector<T*>& v, Index index) {
    auto gap = std::find(v.begin(), v.end(), nullptr);
    if (gap == v.end()) return;
    // For [A, null, B, C] the gap is at 1. After the erase the list is [A, B, C], and B and C are
    // renumbered to 1 and 2 while A is not touched.
    const size_t from = static_cast<size_t>(gap - v.begin());
    v.erase(std::remove(gap, v.end(), nullptr), v.end());
    for (size_t i = from; i < v.size(); ++i) index(v[i], i);
}
}  // namespace

// Moves entries and changes their indices, so it must not run while a loop over one of these lists
// is in progress. step() calls it after its loops have finished.
void World::compactLists() {
    if (!listsDirty_) return;
    compactList(objects_, [](SceneObject* o, size_t i) { o->objIndex_ = i; });
    compactList(detached_, [](SceneObject* o, size_t i) { o->detachedIndex_ = i; });
    for (int k = 0; k < kStepCount; ++k)
        compactList(stepLists_[k], [k](Behaviour* b, size_t i) { b->stepIndex_[k] = static_cast<std::uint32_t>(i); });
    pendingStart_.erase(std::remove_if(pendingStart_.begin(), pendingStart_.end(), [](const Ref<Behaviour>& r) { return !r; }),
                        pendingStart_.end());
    for (auto& [k, v] : typeIndex_) compactList(v, [](Component* c, size_t i) { c->typeSlot_ = i; });
    // A dead routine that is still running stays, because resumeRoutine has yet to find its entry
    // and destroy the frame.
    routines_.erase(std::remove_if(routines_.begin(), routines_.end(),
                                   [](const RoutineEntry& r) { return r.dead && !r.running; }),
                    routines_.end());
    timers_.erase(std::remove_if(timers_.begin(), timers_.end(), [](const TimerEntry& t) { return t.dead; }),
                  timers_.end());
    listsDirty_ = false;
}

size_t World::liveObjectCount() const {
    size_t n = 0;
    for (auto* o : objects_)
        if (o) ++n;
    return n;
}

std::vector<SceneObject*> World::rootObjects() const {
    std::vector<SceneObject*> out;
    for (auto* o : objects_)
        if (o && !o->parent_) out.push_back(o);
    return out;
}

// ---------------------------------------------------------------- finding

SceneObject* World::find(std::string_view path) const {
    if (path.empty()) return nullptr;
    if (path.front() == '/') path.remove_prefix(1);
    size_t slash = path.find('/');
    if (slash == std::string_view::npos) {
        auto it = nameIndex_.find(std::string(path));
        if (it == nameIndex_.end()) return nullptr;
        for (auto* o : it->second)
            if (o->activeInHierarchy_ && !o->destroyMarked_) return o;
        return nullptr;
    }
    std::string_view first = path.substr(0, slash);
    for (auto* o : objects_) {
        if (!o || o->parent_ || o->name_ != first) continue;
        // If this root has no such child, the loop goes on to the next root with the same name.
        SceneObject* hit = o->findChild(path.substr(slash + 1));
        if (hit && hit->activeInHierarchy_) return hit;
    }
    return nullptr;
}

void World::findWithTag(std::string_view tag, std::vector<SceneObject*>& out) const {
    // The caller's vector is emptied and reused, so repeated queries need not allocate each time.
    out.clear();
    auto it = tagIndex_.find(std::string(tag));
    if (it == tagIndex_.end()) return;
    for (auto* o : it->second)
        if (o && o->activeInHierarchy_ && !o->destroyMarked_) out.push_back(o);
}

std::vector<SceneObject*> World::findWithTag(std::string_view tag) const {
    std::vector<SceneObject*> out;
    findWithTag(tag, out);
    return out;
}

SceneObject* World::findFirstWithTag(std::string_view tag) const {
    auto it = tagIndex_.find(std::string(tag));
    if (it == tagIndex_.end()) return nullptr;
    for (auto* o : it->second)
        if (o && o->activeInHierarchy_ && !o->destroyMarked_) return o;
    return nullptr;
}

// ---------------------------------------------------------------- routines and timers

RoutineHandle World::startRoutine(Behaviour* owner, std::string name, Routine r) {
    Routine::Handle h = r.release();
    if (!h) return {};
    if (!owner || !owner->owner_ || !owner->owner_->activeInHierarchy_ || owner->destroying_) {
        h.destroy();
        return {};
    }
    // Without this flag killRoutinesOf would pass over the owner and leave its routine behind.
    owner->hadRoutines_ = true;
    uint64_t id = nextRoutineId_++;
    routines_.push_back(RoutineEntry{id, h, owner, owner, std::move(name)});
    // Run at once up to the first wait. The entry may move while it runs (it can start
    // others), so look it up again by id afterwards.
    resumeRoutine(routines_.back());
    return RoutineHandle{id};
}

void World::resumeRoutine(RoutineEntry& e) {
    // Id and handle are copied because e may dangle once the resumed code starts another routine
    // and the vector grows.
    uint64_t id = e.id;
    Routine::Handle h = e.h;
    e.running = true;
    World* saved = g_current;
    g_current = this;
    h.resume();
    g_current = saved;
    // Re-find: the vector may have grown during the resume.
    for (auto& r : routines_) {
        if (r.id != id) continue;
        r.running = false;
        if (h.done()) {
            if (h.promise().exception) {
                try {
                    std::rethrow_exception(h.promise().exception);
                } catch (const std::exception& ex) {
                    // An exception ends this routine and is logged, but goes no further, so the
                    // others still run.
                    logError(std::string("routine failed: ") + ex.what());
                } catch (...) {
                    logError("routine failed");
                }
            }
            r.dead = true;
        }
        // Covers both a finished routine and one that was stopped while it ran, whose frame could
        // not be destroyed at that moment.
        if (r.dead && r.h) {
            h.destroy();
            r.h = {};
        }
        listsDirty_ = listsDirty_ || r.dead;
        break;
    }
}

// A routine may stop itself: its entry is marked dead now, and the frame goes when it next
// suspends. Empty handles and those of finished routines do nothing.
void World::stopRoutine(RoutineHandle handle) {
    if (!handle) return;
    for (auto& r : routines_)
        if (r.id == handle.id && !r.dead) {
            r.dead = true;
            if (!r.running && r.h) r.h.destroy(), r.h = {};
            listsDirty_ = true;
        }
}

void World::stopRoutines(Behaviour* owner, std::string_view name) {
    for (auto& r : routines_)
        if (!r.dead && r.owner == owner && (name.empty() || r.name == name)) {
            r.dead = true;
            if (!r.running && r.h) r.h.destroy(), r.h = {};
            listsDirty_ = true;
        }
}

size_t World::routineCount() const {
    size_t n = 0;
    for (auto& r : routines_)
        if (!r.dead) ++n;
    return n;
}

void World::runRoutines(WaitKind phase) {
    // The count is taken once, so routines started during this pass, which have already run to
    // their first wait, are not resumed again in it.
    size_t n = routines_.size();
    for (size_t i = 0; i < n && i < routines_.size(); ++i) {
        RoutineEntry& e = routines_[i];
        if (e.dead || e.running || !e.h) continue;
        // The owner has gone, so the frame is destroyed without being resumed.
        if (!e.ownerRef) {
            e.dead = true;
            e.h.destroy();
            e.h = {};
            listsDirty_ = true;
            continue;
        }
        auto& p = e.h.promise();
        bool ready = false;
        if (phase == WaitKind::EndOfFrame) {
            // A wait begun during update in frame 10 ends at the close of frame 10. If the routine
            // then waits for the end of frame again, it gets its next turn in frame 11, as each
            // entry is visited once per pass.
            ready = p.wait == WaitKind::EndOfFrame && p.suspendFrame <= time_.frameCount;
        } else {
            switch (p.wait) {
                case WaitKind::Seconds: ready = time_.time + kTimeEpsilon >= p.resumeAt; break;
                case WaitKind::RealSeconds: ready = time_.unscaledTime + kTimeEpsilon >= p.resumeAt; break;
                // Comparing frame numbers prevents a resume in the frame of the wait itself:
                // suspended in frame 10, ready in frame 11. Until conditions are likewise first
                // tested one frame later.
                case WaitKind::NextFrame: ready = p.suspendFrame < time_.frameCount; break;
                case WaitKind::Until: ready = p.suspendFrame < time_.frameCount && p.until && p.until(); break;
                case WaitKind::None: ready = true; break;
                case WaitKind::EndOfFrame: ready = false; break;
            }
        }
        if (ready) resumeRoutine(routines_[i]);
    }
}

// Times are in scaled seconds from now, and a negative interval means a single call. The flag is
// set so that killRoutinesOf also looks for this behaviour's timers.
void World::addTimer(Behaviour* owner, std::string method, double first, double interval) {
    owner->hadRoutines_ = true;
    timers_.push_back(TimerEntry{owner, std::move(method), time_.time + first, interval});
}

void World::cancelTimers(Behaviour* owner, std::string_view method) {
    // Entries are only marked, as this may be called from a timer's own method while runTimers is
    // looping.
    for (auto& t : timers_)
        if (t.owner.get() == owner && (method.empty() || t.method == method)) t.dead = true;
    listsDirty_ = true;
}

bool World::hasTimer(const Behaviour* owner, std::string_view method) const {
    for (auto& t : timers_)
        if (!t.dead && t.owner.get() == owner && (method.empty() || t.method == method)) return true;
    return false;
}

void World::runTimers() {
    size_t n = timers_.size();
    for (size_t i = 0; i < n && i < timers_.size(); ++i) {
        // Copy what we need: calling the method may add timers and move the vector.
        if (timers_[i].dead) continue;
        // Calls are made up when a frame spans several intervals: with next at 1.0, an interval of
        // 0.1 and the time at 1.25, it calls for 1.0, 1.1 and 1.2 and leaves next at 1.3. One
        // timer gets at most 64 calls per frame.
        for (int guard = 0; guard < 64; ++guard) {
            // Fetched again on each round, because the previous call may have moved the vector.
            TimerEntry& t = timers_[i];
            if (t.dead || time_.time + kTimeEpsilon < t.next) break;
            Behaviour* b = t.owner.get();
            if (!b) {
                t.dead = true;
                break;
            }
            if (!b->isActiveAndEnabled()) {
                // Timers keep running on disabled behaviours but skip their calls while the
                // object is inactive, as a frozen object should not act.
                if (t.interval < 0) t.dead = true;
                else t.next += t.interval > 0 ? t.interval : 1e9;
                break;
            }
            std::string method = t.method;
            bool once = t.interval < 0;
            // Updated before the call, so the method already finds a one-shot timer gone and may
            // set a new one. A zero interval moves the next call 1e9 seconds away instead of
            // repeating within this loop.
            if (once) t.dead = true;
            else t.next += t.interval > 0 ? t.interval : 1e9;
            if (!TypeRegistry::instance().call(b, method, json::array())) {
                logError("timer: " + b->typeName() + " has no method '" + method + "'");
                timers_[i].dead = true;
            }
            if (once) break;
        }
        if (timers_[i].dead) listsDirty_ = true;
    }
}

// ---------------------------------------------------------------- scenes

void World::requestSceneChange(std::string name, std::function<void(World&)> build) {
    pendingSceneName_ = std::move(name);
    pendingScene_ = std::move(build);
}

void World::notifySceneLoaded(const std::string& name) {
    forEachSystem([&](WorldSystem& s) { s.onSceneLoaded(*this, name); });
}

// ---------------------------------------------------------------- the frame

void World::runStarts() {
    // Moved out because start may attach further behaviours. Those land in the emptied member and
    // get their start next frame.
    auto pending = std::move(pendingStart_);
    pendingStart_.clear();
    std::vector<Ref<Behaviour>> keep;
    for (auto& ref : pending) {
        Behaviour* b = ref.get();
        if (!b || b->started_ || b->destroying_) continue;
        if (!b->isActiveAndEnabled()) {
            keep.push_back(ref);
            continue;
        }
        // Set before the call. The step loops test this flag, so start comes before a behaviour's
        // first update.
        b->started_ = true;
        b->start();
    }
    // Behaviours that were inactive stay pending, ahead of the ones added meanwhile.
    keep.insert(keep.end(), pendingStart_.begin(), pendingStart_.end());
    pendingStart_ = std::move(keep);
}

// Runs one frame: input and network, fixed steps, starts, update, routines and timers, onAdvance,
// lateUpdate, rendering and GUI, end-of-frame routines, destruction, and last a pending scene
// change.
void World::step(float unscaledDelta) {
    World* saved = g_current;
    g_current = this;

    TimeState& t = time_;
    // Negative deltas count as 0 and long ones are cut to the maximum, so a stall does not become
    // one huge step. Unscaled time is limited in the same way.
    t.unscaledDeltaTime = std::min(std::max(unscaledDelta, 0.0f), t.maximumDeltaTime);
    t.deltaTime = t.unscaledDeltaTime * t.timeScale;
    t.time += t.deltaTime;
    t.unscaledTime += t.unscaledDeltaTime;
    ++t.frameCount;

    forEachSystem([&](WorldSystem& s) { s.onInput(*this); });
    forEachSystem([&](WorldSystem& s) { s.onNetworkReceive(*this); });

    // Fixed steps in scaled time; none while the time scale is 0.
    fixedAccumulator_ += t.deltaTime;
    int steps = 0;
    // Uses up the accumulated time in whole steps and carries the rest over: with steps of 0.02,
    // an accumulated 0.05 gives two steps and leaves 0.01 for the next frame. The tolerance lets a
    // step run when rounding leaves the sum just short.
    while (fixedAccumulator_ + kTimeEpsilon >= t.fixedDeltaTime && steps < kMaxFixedStepsPerFrame) {
        fixedAccumulator_ -= t.fixedDeltaTime;
        ++steps;
        t.inFixedStep = true;
        forEachSystem([&](WorldSystem& s) { s.onFixedStep(*this, t.fixedDeltaTime); });
        const auto& list = stepLists_[kFixedUpdateStep];
        // Behaviours added by a callback come after n and wait for the next pass. Reading list[i]
        // anew each time allows for the vector growing and for entries that became null.
        const size_t n = list.size();
        for (size_t i = 0; i < n; ++i) {
            Behaviour* b = list[i];
            if (b && b->started_ && b->isActiveAndEnabled()) b->fixedUpdate();
        }
        t.inFixedStep = false;
    }
    // When the step limit is hit with more than a step left over, the backlog is dropped: from 0.3
    // at 0.02 per step, eight steps use 0.16 and the remaining 0.14 is discarded, so later frames
    // do not have to catch up.
    if (steps == kMaxFixedStepsPerFrame && fixedAccumulator_ > t.fixedDeltaTime) fixedAccumulator_ = 0;

    // Placed before update, so a behaviour that starts now also gets its first update in this
    // frame. Its first fixedUpdate comes in a later one, since the fixed steps are already over.
    runStarts();

    {
        const auto& list = stepLists_[kUpdateStep];
        const size_t n = list.size();
        for (size_t i = 0; i < n; ++i) {
            Behaviour* b = list[i];
            if (b && b->started_ && b->enabled_ && b->owner_->activeInHierarchy_ && !b->destroying_) b->update();
        }
    }

    // This pass handles every kind of wait except EndOfFrame, which has its own pass after the
    // GUI.
    runRoutines(WaitKind::None);
    runTimers();

    // Comes between update and lateUpdate, so lateUpdate sees what the systems did with this
    // frame's changes.
    forEachSystem([&](WorldSystem& s) { s.onAdvance(*this, t.deltaTime); });

    {
        const auto& list = stepLists_[kLateUpdateStep];
        const size_t n = list.size();
        for (size_t i = 0; i < n; ++i) {
            Behaviour* b = list[i];
            if (b && b->started_ && b->enabled_ && b->owner_->activeInHierarchy_ && !b->destroying_) b->lateUpdate();
        }
    }

    forEachSystem([&](WorldSystem& s) { s.onRender(*this); });
    inGui_ = true;
    forEachSystem([&](WorldSystem& s) { s.onGuiPass(*this); });
    {
        const auto& list = stepLists_[kGuiStep];
        const size_t n = list.size();
        for (size_t i = 0; i < n; ++i) {
            Behaviour* b = list[i];
            if (b && b->started_ && b->enabled_ && b->owner_->activeInHierarchy_ && !b->destroying_) b->onGui();
        }
    }
    inGui_ = false;

    runRoutines(WaitKind::EndOfFrame);
    forEachSystem([&](WorldSystem& s) { s.onFrameEnd(*this); });

    // No list is being walked at this point, so objects can be deleted and the gaps closed.
    processDestruction();
    compactLists();

    if (pendingScene_) {
        // Taken out and cleared before build runs, so that build may itself request another
        // change, which then happens next frame.
        auto build = std::move(pendingScene_);
        pendingScene_ = nullptr;
        std::string name = std::move(pendingSceneName_);
        forEachSystem([&](WorldSystem& s) { s.onSceneUnloading(*this); });
        // The old scene is freed before the new one is built, so its objects cannot be found by
        // name or tag during the build. Persistent trees remain and are there for it.
        unloadScene();
        activeScene_ = name;
        build(*this);
        compactLists();
    }

    forEachSystem([&](WorldSystem& s) { s.onNetworkSend(*this); });

    g_current = saved;
}

// ---------------------------------------------------------------- shortcuts

SceneObject* find(std::string_view p) { return World::current().find(p); }
std::vector<SceneObject*> findGameObjectsWithTag(std::string_view t) { return World::current().findWithTag(t); }
SceneObject* createObject(std::string name) { return World::current().createObject(std::move(name)); }
void destroy(SceneObject* o, float delay) { World::current().destroy(o, delay); }
void destroy(Component* c) { World::current().destroy(c); }
void dontDestroyOnLoad(SceneObject* o) { World::current().dontDestroyOnLoad(o); }

}  // namespace kelm

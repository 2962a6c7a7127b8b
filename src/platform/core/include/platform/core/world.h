// The world: every scene object of the process, the frame loop and its services.
//
// One World is current per process (game statics are per process, so two peers of a match are
// two processes). Tests build a fresh World per case; constructing one makes it current and
// destroying it restores the previous one.
//
// One frame (step), in order:
//   1. systems: input and window events             (WorldSystem::onInput)
//   2. systems: network delivery                     (onNetworkReceive)
//   3. fixed steps of 0.02 scaled seconds: physics, triggers, fixedUpdate (none at time scale 0)
//   4. pending starts (objects created during the previous frame start now)
//   5. update of every active, enabled, started behaviour
//   6. routines whose waits ran out, then repeating timers
//   7. systems: engine advance (navigation, animation, audio, effects)   (onAdvance)
//   8. lateUpdate
//   9. systems: render, then the immediate-mode pass (onGui)            (onRender, onGuiPass)
//  10. end-of-frame routines
//  11. deferred and delayed destruction, removed components
//  12. scene change (a pending load replaces the scene)
//  13. systems: network send                         (onNetworkSend)
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/routine.h"
#include "platform/core/scene_object.h"
#include "platform/core/time.h"

namespace kelm {

class World;

// An engine service driven by the frame loop (physics, navigation, audio, renderer, network).
class WorldSystem {
public:
    virtual ~WorldSystem() = default;
    virtual void onInput(World&) {}
    virtual void onNetworkReceive(World&) {}
    // Called before the behaviours' fixedUpdate of the same step.
    virtual void onFixedStep(World&, float) {}
    virtual void onAdvance(World&, float) {}
    virtual void onRender(World&) {}
    virtual void onGuiPass(World&) {}
    virtual void onFrameEnd(World&) {}
    virtual void onSceneUnloading(World&) {}
    virtual void onSceneLoaded(World&, const std::string&) {}
    virtual void onNetworkSend(World&) {}
    // Lower runs first within a phase.
    virtual int order() const { return 0; }
};

// A template: a prototype object tree kept outside the scene, copied by instantiate().
struct Template {
    Ref<SceneObject> root;
    std::string name;
    SceneObject* get() const { return root.get(); }
    explicit operator bool() const { return static_cast<bool>(root); }
};

class World {
public:
    World();
    ~World();
    World(const World&) = delete;
    World& operator=(const World&) = delete;

    static World& current();
    static World* currentOrNull();

    TimeState& time() { return time_; }
    const TimeState& time() const { return time_; }

    // --- creating and destroying ---
    // A new empty active object at the origin, live at once (or detached, like its parent).
    SceneObject* createObject(std::string name, SceneObject* parent = nullptr);
    // A detached object (template or scene under construction): no steps, never found.
    SceneObject* createDetached(std::string name);
    // Makes a detached tree live: registers it, activates it and runs awake depth-first.
    void adopt(SceneObject* root);
    // Makes several detached trees live; awake runs only after all are registered, so that
    // awake can find the other objects of a freshly loaded scene.
    void adoptAll(const std::vector<SceneObject*>& roots);

    // Copies `original` (a template or any object) with all its children and components.
    // References between parts of the copied tree point into the copy.
    SceneObject* instantiate(const SceneObject* original, Vec3 position, Quat rotation,
                             SceneObject* parent = nullptr);
    SceneObject* instantiate(const SceneObject* original, SceneObject* parent = nullptr,
                             bool worldPositionStays = false);
    SceneObject* instantiate(const Template& t, Vec3 position, Quat rotation,
                             SceneObject* parent = nullptr) {
        return t ? instantiate(t.get(), position, rotation, parent) : nullptr;
    }
    // A detached deep copy (used for templates of templates).
    SceneObject* cloneDetached(const SceneObject* original);

    // Destroys at the end of the frame, or `delay` scaled seconds later.
    void destroy(SceneObject* o, float delay = 0);
    void destroy(Component* c);
    // Destroys now. Safe during iteration: lists skip freed entries.
    void destroyImmediate(SceneObject* o);
    void dontDestroyOnLoad(SceneObject* o);

    // --- finding (active objects only) ---
    // By name, or by a slash-separated path from a root ("Canvas/Game panel").
    SceneObject* find(std::string_view nameOrPath) const;
    // Every active object with the tag, in creation order.
    std::vector<SceneObject*> findWithTag(std::string_view tag) const;
    void findWithTag(std::string_view tag, std::vector<SceneObject*>& out) const;
    SceneObject* findFirstWithTag(std::string_view tag) const;
    template <class T>
    T* findObjectOfType(bool includeInactive = false) const {
        for (Component* c : componentsOf(typeid(T)))
            if (c && !c->destroying_ && (includeInactive || c->owner_->activeInHierarchy()))
                return static_cast<T*>(c);
        // A subclass needs the scan below (dynamic_cast on every component), so it runs only
        // when a component type deriving from T is there at all: a run that asks every frame
        // for something the scene does not have (an online screen in a single-player battle)
        // spent an eighth of its time failing casts.
        if (!mayHaveSubclassOf(typeid(T), [](Component* c) { return dynamic_cast<T*>(c) != nullptr; }))
            return nullptr;
        for (auto* o : objects_)
            if (o && (includeInactive || o->activeInHierarchy()))
                if (auto* t = o->getComponent<T>()) return t;
        return nullptr;
    }
    // Components of exactly type T (and subclasses) on live objects, in creation order.
    template <class T>
    std::vector<T*> findObjectsOfType(bool includeInactive = false) const {
        std::vector<T*> out;
        for (auto* o : objects_)
            if (o && !o->prototype_ && (includeInactive || o->activeInHierarchy()))
                for (auto& c : o->components_)
                    if (!c->destroying_)
                        if (auto* t = dynamic_cast<T*>(c.get())) out.push_back(t);
        return out;
    }
    // Fast path for a concrete type: components of exactly this dynamic type.
    template <class T>
    void findObjectsOfExactType(std::vector<T*>& out, bool includeInactive = false) const {
        out.clear();
        for (Component* c : componentsOf(typeid(T)))
            if (c && !c->destroying_ && (includeInactive || c->owner_->activeInHierarchy()))
                out.push_back(static_cast<T*>(c));
    }
    // The world's own list of components of exactly type T, unfiltered: it also holds nulls,
    // components being destroyed and ones on inactive objects (liveAndActive() tells). For hot
    // loops that filter as they go instead of copying the list first. Adding or removing a
    // component of type T invalidates it.
    template <class T>
    const std::vector<Component*>& componentListOfExactType() const {
        return componentsOf(typeid(T));
    }
    // What findObjectsOfExactType keeps from that list.
    static bool liveAndActive(const Component* c, bool includeInactive = false) {
        return c && !c->destroying_ && (includeInactive || c->owner_->activeInHierarchy());
    }
    // Every live object (active or not) in creation order; may contain nulls.
    const std::vector<SceneObject*>& objects() const { return objects_; }
    size_t liveObjectCount() const;
    std::vector<SceneObject*> rootObjects() const;

    // --- the frame loop ---
    void step(float unscaledDelta);
    bool inGuiPass() const { return inGui_; }

    // --- systems ---
    template <class S>
    S& system() {
        auto it = systemIndex_.find(typeid(S));
        if (it != systemIndex_.end()) return *static_cast<S*>(it->second);
        auto s = std::make_unique<S>();
        S& ref = *s;
        addSystem(std::move(s), typeid(S));
        return ref;
    }
    template <class S>
    S* findSystem() const {
        auto it = systemIndex_.find(typeid(S));
        return it == systemIndex_.end() ? nullptr : static_cast<S*>(it->second);
    }
    void addSystem(std::unique_ptr<WorldSystem> s, std::type_index key);
    template <class S>
    void installSystem(std::unique_ptr<S> s) {
        addSystem(std::move(s), typeid(S));
    }

    // --- scenes ---
    // Queues a scene change for the end of the frame. `build` runs then, after every object
    // that does not survive scene loads has been destroyed; it creates the new scene.
    void requestSceneChange(std::string sceneName, std::function<void(World&)> build);
    bool sceneChangePending() const { return static_cast<bool>(pendingScene_); }
    const std::string& activeSceneName() const { return activeScene_; }
    void setActiveSceneName(std::string n) { activeScene_ = std::move(n); }
    // Destroys every live object that does not survive scene loads, now.
    void unloadScene();
    // Tells every system that a scene finished loading (the scene loader calls it).
    void notifySceneLoaded(const std::string& name);

    // --- routines and timers (used by Behaviour) ---
    RoutineHandle startRoutine(Behaviour* owner, std::string name, Routine r);
    void stopRoutine(RoutineHandle h);
    void stopRoutines(Behaviour* owner, std::string_view name = {});
    size_t routineCount() const;
    void addTimer(Behaviour* owner, std::string method, double first, double interval);
    void cancelTimers(Behaviour* owner, std::string_view method = {});
    bool hasTimer(const Behaviour* owner, std::string_view method) const;

    // Called by Component/SceneObject bookkeeping.
    void onComponentAttached(Component* c);
    void onActiveChanged(SceneObject* o);
    void onTagChanged(SceneObject* o, const std::string& oldTag);
    void onNameChanged(SceneObject* o, const std::string& oldName);
    void onEnabledChanged(Component* c);

private:
    friend class SceneObject;
    friend class Component;

    struct RoutineEntry {
        uint64_t id;
        Routine::Handle h;
        Behaviour* owner;
        Ref<Behaviour> ownerRef;
        std::string name;
        bool running = false;
        bool dead = false;
    };
    struct TimerEntry {
        Ref<Behaviour> owner;
        std::string method;
        double next;
        double interval;  // < 0: once
        bool dead = false;
    };
    struct DelayedDestroy {
        Ref<SceneObject> obj;
        double at;
    };

    const std::vector<Component*>& componentsOf(const std::type_info& t) const;
    // Whether a live component of a type other than `t` for which `isT` holds may exist. The
    // answer per pair of types is kept (a type's bases never change), so a call costs one pass
    // over the component types present.
    bool mayHaveSubclassOf(const std::type_info& t, bool (*isT)(Component*)) const;
    void registerLive(SceneObject* o);
    void forgetDetached(SceneObject* o);
    void indexComponent(Component* c);
    void unindexComponent(Component* c);
    void killRoutinesOf(Component* c);
    void awakeTree(SceneObject* o);
    void activateComponent(Component* c);
    void deactivateComponent(Component* c);
    void freeTree(SceneObject* o);
    void resumeRoutine(RoutineEntry& e);
    void runRoutines(WaitKind phase);
    void runTimers();
    void runStarts();
    void compactLists();
    void processDestruction();
    SceneObject* cloneTree(const SceneObject* src, SceneObject* parent,
                           std::unordered_map<uint32_t, Object*>& map);
    template <class F>
    void forEachSystem(F&& f) {
        // A system may create another while being called; walk a snapshot.
        auto snapshot = systemsOrdered_;
        for (auto* s : snapshot) f(*s);
    }

    World* previous_ = nullptr;
    TimeState time_;
    double fixedAccumulator_ = 0;
    uint64_t nextSerial_ = 1;
    std::vector<SceneObject*> objects_;
    std::vector<SceneObject*> detached_;
    // The behaviours to call in each per-frame step, in the order they were added; a behaviour
    // is only in the lists of the steps its type overrides: thousands of units that have an
    // update and nothing else cost the other passes nothing (each visit is a cache miss or two).
    enum Step : std::uint8_t { kFixedUpdateStep, kUpdateStep, kLateUpdateStep, kGuiStep, kStepCount };
    static std::uint8_t stepsOverriddenBy(Behaviour* b);
    std::vector<Behaviour*> stepLists_[kStepCount];
    std::vector<Ref<Behaviour>> pendingStart_;
    std::unordered_map<std::string, std::vector<SceneObject*>> tagIndex_;
    // Live objects by name, in creation order: find() is called from frame steps.
    std::unordered_map<std::string, std::vector<SceneObject*>> nameIndex_;
    mutable std::unordered_map<std::type_index, std::vector<Component*>> typeIndex_;
    // mayHaveSubclassOf's answers: asked type -> component type -> derives from it.
    mutable std::unordered_map<std::type_index, std::unordered_map<std::type_index, bool>> derives_;
    // mayHaveSubclassOf's last answer per asked type, valid while typesGeneration_ stands.
    struct SubclassAnswer {
        std::uint64_t generation = 0;
        bool may = true;
    };
    mutable std::unordered_map<std::type_index, SubclassAnswer> subclassAnswers_;
    std::uint64_t typesGeneration_ = 1;
    std::vector<std::unique_ptr<WorldSystem>> systems_;
    std::vector<WorldSystem*> systemsOrdered_;
    std::unordered_map<std::type_index, WorldSystem*> systemIndex_;
    std::vector<RoutineEntry> routines_;
    uint64_t nextRoutineId_ = 1;
    std::vector<TimerEntry> timers_;
    std::vector<Ref<SceneObject>> destroyQueue_;
    std::vector<DelayedDestroy> delayedDestroy_;
    std::vector<Ref<Component>> componentRemovals_;
    std::string activeScene_;
    std::string pendingSceneName_;
    std::function<void(World&)> pendingScene_;
    bool inGui_ = false;
    bool listsDirty_ = false;
    bool tearingDown_ = false;
};

// Shortcuts for behaviour code, acting on the current world.
SceneObject* find(std::string_view nameOrPath);
std::vector<SceneObject*> findGameObjectsWithTag(std::string_view tag);
SceneObject* createObject(std::string name);
inline SceneObject* instantiate(const Template& t, Vec3 p, Quat r, SceneObject* parent = nullptr) {
    return World::current().instantiate(t, p, r, parent);
}
inline SceneObject* instantiate(const SceneObject* o, Vec3 p, Quat r, SceneObject* parent = nullptr) {
    return World::current().instantiate(o, p, r, parent);
}
void destroy(SceneObject* o, float delay = 0);
void destroy(Component* c);
void dontDestroyOnLoad(SceneObject* o);
template <class T>
T* findObjectOfType() {
    return World::current().findObjectOfType<T>();
}
template <class T>
std::vector<T*> findObjectsOfType() {
    return World::current().findObjectsOfType<T>();
}

}  // namespace kelm

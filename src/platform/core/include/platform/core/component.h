// Components and behaviours: the parts attached to a scene object.
//
// Component is the base of engine parts (colliders, agents, widgets) and of game behaviours.
// Behaviour adds the steps the world drives every frame, timed sequences and repeating timers.
// Step order within one frame (see World::step): fixed steps, pending starts, update, routines
// and timers, engine advance (navigation, animation), lateUpdate, render + onGui, end-of-frame
// routines, deferred destruction, scene change.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/object.h"
#include "platform/core/pool.h"
#include "platform/core/routine.h"

namespace kelm {

class SceneObject;
class World;
struct TypeInfo;

class Component : public Object {
public:
    Component() = default;
    // A copy belongs to no object until attached; runtime links are not copied.
    Component(const Component& o) : Object(o), enabled_(o.enabled_), cloner_(o.cloner_) {}
    Component& operator=(const Component&) = delete;
    ~Component() override;

    // Each size of part side by side with its kind in every unit (see pool.h).
    static void* operator new(std::size_t n) { return pool::allocate(n); }
    static void operator delete(void* p, std::size_t n) noexcept { pool::release(p, n); }

    SceneObject& gameObject() const { return *owner_; }
    SceneObject* owner() const { return owner_; }
    World& world() const;

    bool enabled() const { return enabled_; }
    void setEnabled(bool e);
    bool isActiveAndEnabled() const;

    // The registered type of this component, or nullptr for types never registered.
    const TypeInfo* typeInfo() const;
    std::string typeName() const;

    template <class T>
    T* getComponent() const;

    // Lifecycle hooks called by the world.
    virtual void awake() {}       // once, when the object first becomes active
    virtual void onEnable() {}    // each time it becomes active and enabled
    virtual void onDisable() {}   // each time it stops being active and enabled
    virtual void onDestroy() {}   // once, before it is freed (only if awake ran)

    using Cloner = std::unique_ptr<Component> (*)(const Component&);
    Cloner cloner() const { return cloner_; }

    // The place in the world's list of this component's type: grows with the order components
    // joined the world (what findObjectsOfExactType returns them in).
    size_t typeSlot() const { return typeSlot_; }

private:
    friend class SceneObject;
    friend class World;
    SceneObject* owner_ = nullptr;
    bool enabled_ = true;
    bool awoken_ = false;
    bool enabledCalled_ = false;  // onEnable ran and onDisable has not
    bool destroying_ = false;
    Cloner cloner_ = nullptr;
    size_t typeSlot_ = 0;  // index in the world's per-type list
};

class Behaviour : public Component {
public:
    Behaviour() = default;
    Behaviour(const Behaviour& o) : Component(o) {}
    ~Behaviour() override;

    virtual void start() {}
    virtual void update() {}
    virtual void fixedUpdate() {}
    virtual void lateUpdate() {}
    virtual void onGui() {}
    // Another collider entered one of this object's trigger volumes (delivered in the fixed step).
    virtual void onTriggerEnter(SceneObject&) {}

    bool started() const { return started_; }

    // Runs `r` at once up to its first wait; the world resumes it afterwards.
    RoutineHandle startRoutine(Routine r);
    RoutineHandle startRoutine(std::string name, Routine r);
    void stopRoutine(RoutineHandle h);
    void stopRoutine(std::string_view name);
    void stopAllRoutines();

    // Repeating timers in scaled time, calling a registered method of this behaviour by name.
    void invokeRepeating(std::string method, float firstDelay, float interval);
    void invoke(std::string method, float delay);
    void cancelInvoke();
    void cancelInvoke(std::string_view method);
    bool isInvoking(std::string_view method) const;

private:
    friend class World;
    bool started_ = false;
    bool inUpdateList_ = false;
    bool hadRoutines_ = false;  // lets destruction skip the routine and timer scans
    std::uint8_t stepLists_ = 0;          // bit k: in the world's list of step k (World::Step)
    std::uint32_t stepIndex_[4] = {};     // index in each of those lists
};

}  // namespace kelm

// Small helpers shared by the castle controller's files.
#pragma once

#include "platform/core/component.h"
#include "platform/core/scene_object.h"
#include "platform/input/input.h"
#include "platform/netbind/network_system.h"

namespace kelm::castle_detail {

inline NetViewComponent* viewOf(const Behaviour& b) { return b.gameObject().getComponent<NetViewComponent>(); }

inline net::NetSession* sessionOf(World& w) {
    NetworkSystem* ns = NetworkSystem::find(w);
    return ns ? &ns->session() : nullptr;
}

// Refusal through the network system when there is one (counted and logged).
inline void refuse(World& w, std::string_view what, std::string_view reason) {
    if (NetworkSystem* ns = NetworkSystem::find(w)) ns->refuse(what, reason);
}

// The primary pointer: the first touch, else the mouse.
inline Vec2 pointerPosition() {
    if (Input::touchCount() > 0) return Input::getTouch(0).position;
    return Input::mousePosition2D();
}

inline bool primaryDown() {
    return Input::getMouseButtonDown(0) || (Input::touchCount() > 0 && Input::getTouch(0).phase == TouchPhase::Began);
}

inline bool primaryUp() {
    if (Input::getMouseButtonUp(0)) return true;
    for (const Touch& t : Input::touches())
        if (t.phase == TouchPhase::Ended || t.phase == TouchPhase::Canceled) return true;
    return false;
}

// Seconds of the steady clock.
double realSeconds();

}  // namespace kelm::castle_detail

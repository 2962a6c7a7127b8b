// Small helpers shared by the castle controller's files.
#pragma once

#include "platform/core/component.h"
#include "platform/core/scene_object.h"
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

// Seconds of the steady clock.
double realSeconds();

}  // namespace kelm::castle_detail

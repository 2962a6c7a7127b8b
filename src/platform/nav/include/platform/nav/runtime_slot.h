// A member that a copy of its owner starts afresh. Engine components must be copyable (templates
// are copied), but their links into a running system (crowd slots, tile-cache handles) belong to
// the original alone.
#pragma once

namespace kelm {

template <class T>
struct RuntimeSlot {
    T v{};
    RuntimeSlot() = default;
    RuntimeSlot(const RuntimeSlot&) {}
    RuntimeSlot& operator=(const RuntimeSlot&) { return *this; }
};

}  // namespace kelm

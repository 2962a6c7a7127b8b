#include "platform/core/object.h"

#include <vector>

namespace kelm {
namespace {

struct Slot {
    Object* ptr = nullptr;
    uint32_t gen = 1;
};

std::vector<Slot>& slots() {
    static std::vector<Slot> s(1);  // slot 0 is the null handle
    return s;
}
std::vector<uint32_t>& freeSlots() {
    static std::vector<uint32_t> f;
    return f;
}

}  // namespace

Object::Object() {
    auto& s = slots();
    auto& f = freeSlots();
    if (!f.empty()) {
        slot_ = f.back();
        f.pop_back();
    } else {
        slot_ = static_cast<uint32_t>(s.size());
        s.push_back({});
    }
    s[slot_].ptr = this;
    gen_ = s[slot_].gen;
}

Object::~Object() {
    auto& s = slots();
    s[slot_].ptr = nullptr;
    ++s[slot_].gen;
    freeSlots().push_back(slot_);
}

const void* detail::slotAddress(uint32_t slot) {
    auto& s = slots();
    return slot < s.size() ? &s[slot] : nullptr;
}

Object* detail::resolveSlot(uint32_t slot, uint32_t gen) {
    auto& s = slots();
    if (slot >= s.size()) return nullptr;
    const Slot& e = s[slot];
    return e.gen == gen ? e.ptr : nullptr;
}

}  // namespace kelm

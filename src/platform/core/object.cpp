#include "platform/core/object.h"

#include <vector>

#include "platform/core/pool.h"

namespace kelm {
namespace {

using Slot = detail::SlotEntry;

using Slots = std::vector<Slot, pool::HugePages<Slot>>;

// What the inline resolve reads, after the array grew or moved.
void publish(Slots& s) {
    detail::slotEntries = s.data();
    detail::slotCount = s.size();
}

// In huge pages: a big battle's units resolve their handles all over it every frame.
Slots& slots() {
    static auto* s = [] {
        auto* v = new Slots(1);  // slot 0 is the null handle
        publish(*v);
        return v;
    }();
    return *s;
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
        publish(s);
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

}  // namespace kelm

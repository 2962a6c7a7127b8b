// Object id -> owning actor, for the room server's check of stream updates.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace kelm::server {

// The owner of each object of a room, for the check of every stream update
// (hundreds per packet, over a million a second on a full server). The
// room's object map costs a cache miss per look-up; this flat table of a
// few kilobytes stays in cache. Linear probing, at most half full; object
// ids are never 0 (an actor's range starts at actor * kIdsPerActor + 1), so
// 0 marks a free slot.
class OwnerIndex {
public:
    void set(uint32_t id, uint32_t owner) {
        if ((count_ + 1) * 2 > slots_.size()) grow();
        size_t i = home(id);
        while (slots_[i].id != 0 && slots_[i].id != id) i = (i + 1) & mask();
        count_ += slots_[i].id == 0;
        slots_[i] = {id, owner};
    }
    // The owner, or 0 when there is no such object.
    uint32_t owner(uint32_t id) const {
        if (slots_.empty() || id == 0) return 0;
        for (size_t i = home(id);; i = (i + 1) & mask()) {
            if (slots_[i].id == id) return slots_[i].owner;
            if (slots_[i].id == 0) return 0;
        }
    }
    void erase(uint32_t id) {
        if (slots_.empty() || id == 0) return;
        size_t i = home(id);
        while (slots_[i].id != id) {
            if (slots_[i].id == 0) return;
            i = (i + 1) & mask();
        }
        // Shift back the entries after it that would no longer be found.
        for (size_t j = (i + 1) & mask(); slots_[j].id != 0; j = (j + 1) & mask()) {
            size_t h = home(slots_[j].id);
            // j's entry may fill the hole at i when its home is not in (i, j].
            bool fills = i <= j ? (h <= i || h > j) : (h <= i && h > j);
            if (fills) {
                slots_[i] = slots_[j];
                i = j;
            }
        }
        slots_[i] = {};
        --count_;
    }
    size_t size() const { return count_; }

private:
    struct Entry {
        uint32_t id = 0, owner = 0;
    };
    std::vector<Entry> slots_;
    size_t count_ = 0;
    size_t mask() const { return slots_.size() - 1; }
    size_t home(uint32_t id) const {
        return size_t((uint64_t(id) * 0x9E3779B97F4A7C15ull) >> 32) & mask();
    }
    void grow() {
        std::vector<Entry> old = std::move(slots_);
        slots_.assign(std::max<size_t>(16, old.size() * 2), Entry{});
        count_ = 0;
        for (const Entry& e : old)
            if (e.id != 0) set(e.id, e.owner);
    }
};

}  // namespace kelm::server

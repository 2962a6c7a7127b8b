// SlotTable: what a system keeps per object, found by the object's slot.
//
// Slots are process-wide (every scene object and component has one), so a table indexed by
// slot directly holds an entry for every object of the process: with a unit of fourteen objects
// and two dozen components, a 72-byte entry costs about 3 KB a unit even where the system looks
// at two of them. This one holds 4 bytes per slot and an entry only for the slots it was asked
// about. Entries are never freed: a reused slot gets its old entry back, so keep in it what
// tells a new owner from the old one (its serial), as a table indexed by slot must anyway.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace kelm {

template <class T>
class SlotTable {
public:
    // The entry of `slot`, value-initialised on first use. Making one may move the others: a
    // reference is good until the next call.
    T& at(std::uint32_t slot) {
        if (slot >= index_.size())
            index_.resize(std::max<size_t>(slot + 1, index_.size() * 3 / 2 + 64), 0);
        std::uint32_t& i = index_[slot];
        if (i == 0) {
            entries_.emplace_back();
            i = static_cast<std::uint32_t>(entries_.size());
        }
        return entries_[i - 1];
    }
    // Asks for the memory of `slot`'s index word ahead of a later at(); no effect past the end.
    void prefetch(std::uint32_t slot) const {
        if (slot < index_.size()) __builtin_prefetch(&index_[slot]);
    }
    // Every entry made so far (for resets that touch them all).
    std::vector<T>& entries() { return entries_; }
    size_t size() const { return entries_.size(); }

private:
    std::vector<std::uint32_t> index_;  // 1 + the entry's index; 0: none yet
    std::vector<T> entries_;
};

}  // namespace kelm

// Where scene objects and components live in memory.
//
// A big battle runs thousands of units, and every frame each pass (the units' steps, physics,
// the crowd, animation) walks one kind of part of every unit. From the general heap, a unit's
// parts sit next to its strings, child lists and value arrays, so each pass takes a cache miss
// and a page walk per unit. Here the blocks of one size are handed out side by side, in the order
// they are asked for, from regions the kernel is asked to back with huge pages: every unit's
// Character lies next to the last one's, its agent next to the last agent, and the hardware
// streams them in while the pass runs.
//
// Blocks are sized in 16-byte steps up to kMaxBlock; bigger ones come from the general heap.
// Freed blocks are reused for the next one of their size; memory is never handed back to the
// system (a finished battle's blocks serve the next). Safe from any thread (one lock).
// Under the address sanitizer everything comes from the general heap, so it still sees every
// use after free and overflow.
#pragma once

#include <cstddef>

namespace kelm::pool {

inline constexpr std::size_t kMaxBlock = 1024;

void* allocate(std::size_t bytes);
// `bytes` is what allocate was asked for.
void release(void* p, std::size_t bytes) noexcept;

// Blocks handed out and not released, and bytes reserved from the system (for tests and reports).
struct Stats {
    std::size_t liveBlocks = 0;
    std::size_t reservedBytes = 0;
};
Stats stats();
// Memory for one big array (a registry every frame reads all over): from 2 MB on it is
// mapped on its own, 2 MB-aligned, and the kernel is asked for huge pages; smaller ones come
// from the general heap.
void* allocateArray(std::size_t bytes);
void releaseArray(void* p, std::size_t bytes) noexcept;

template <class T>
struct HugePages {
    using value_type = T;
    HugePages() = default;
    template <class U>
    HugePages(const HugePages<U>&) noexcept {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateArray(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { releaseArray(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const HugePages<U>&) const noexcept {
        return true;
    }
};

// False under the address sanitizer, where every block comes from the general heap.
bool enabled();

}  // namespace kelm::pool

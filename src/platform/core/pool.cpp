/*
 * Serves small blocks from per-size free lists and large arrays from their own huge-page mappings,
 * passing everything else to operator new. Small blocks are carved from runs, and runs from
 * regions, all under one lock. Callers hand the size back on release, because blocks carry no
 * header and the size alone decides where memory returns.
 */
#include "platform/core/pool.h"

#include <sys/mman.h>

#include <cstdint>
#include <mutex>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
// Under AddressSanitizer each block goes through operator new, so the sanitizer can track it
// individually.
#define KELM_POOL_OFF 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELM_POOL_OFF 1
#endif
#endif

namespace kelm::pool {

namespace {

// Sizes round up to multiples of 16: 1 to 16 bytes fall in class 0, 17 to 32 in class 1.
constexpr std::size_t kStep = 16;
constexpr std::size_t kClasses = kMaxBlock / kStep;
// One size's blocks come in runs of this many bytes, cut from 2 MB regions (a huge page each).
constexpr std::size_t kRun = 64 * 1024;
constexpr std::size_t kRegion = 2 * 1024 * 1024;

// 2 MB-aligned, `bytes` rounded up to 2 MB: maps twice the size and cuts the ends off.
char* mapAligned(std::size_t bytes) {
    void* p = mmap(nullptr, bytes + kRegion, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS,
                   -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    const auto at = reinterpret_cast<std::uintptr_t>(p);
    // If the mapping starts 4 KB past a boundary, 2 MB - 4 KB is cut from the front and 4 KB from
    // the end.
    const std::uintptr_t aligned = (at + kRegion - 1) & ~(std::uintptr_t(kRegion) - 1);
    if (aligned > at) munmap(p, aligned - at);
    const std::uintptr_t tail = at + bytes + kRegion - (aligned + bytes);
    if (tail) munmap(reinterpret_cast<void*>(aligned + bytes), tail);
#ifdef MADV_HUGEPAGE
    madvise(reinterpret_cast<void*>(aligned), bytes, MADV_HUGEPAGE);  // a hint only
#endif
    return reinterpret_cast<char*>(aligned);
}

std::size_t roundToRegion(std::size_t bytes) {
    return (bytes + kRegion - 1) / kRegion * kRegion;
}

// The link is stored inside the freed block itself; the smallest block, 16 bytes, has room for it.
struct FreeBlock {
    FreeBlock* next;
};

struct Pools {
    std::mutex lock;
    FreeBlock* freeList[kClasses] = {};
    char* runAt[kClasses] = {};
    char* runEnd[kClasses] = {};
    char* regionAt = nullptr;
    char* regionEnd = nullptr;
    std::size_t live = 0;
    // Grows by whole regions and never shrinks, as freed blocks stay in their class's list.
    std::size_t reserved = 0;

    // A 2 MB-aligned region, so that it can be one huge page.
    void newRegion() {
        regionAt = mapAligned(kRegion);
        regionEnd = regionAt + kRegion;
        reserved += kRegion;
    }

    void* take(std::size_t cls) {
        const std::size_t size = (cls + 1) * kStep;
        std::lock_guard<std::mutex> g(lock);
        ++live;
        if (FreeBlock* b = freeList[cls]) {
            freeList[cls] = b->next;
            return b;
        }
        // Also true on first use, when both pointers are null. A leftover too short for a block is
        // abandoned: 48-byte blocks leave 16 bytes of a run.
        if (static_cast<std::size_t>(runEnd[cls] - runAt[cls]) < size) {
            if (regionEnd - regionAt < static_cast<std::ptrdiff_t>(kRun)) newRegion();
            runAt[cls] = regionAt;
            runEnd[cls] = regionAt + kRun;
            regionAt += kRun;
        }
        void* p = runAt[cls];
        runAt[cls] += size;
        return p;
    }

    void give(void* p, std::size_t cls) noexcept {
        std::lock_guard<std::mutex> g(lock);
        --live;
        auto* b = static_cast<FreeBlock*>(p);
        b->next = freeList[cls];
        freeList[cls] = b;
    }
};

// Never destroyed: objects may be freed by other statics' destructors at exit.
Pools& pools() {
    static Pools* p = new Pools;
    return *p;
}

}  // namespace

void* allocate(std::size_t bytes) {
#ifdef KELM_POOL_OFF
    return ::operator new(bytes);
#else
    if (bytes == 0 || bytes > kMaxBlock) return ::operator new(bytes);
    return pools().take((bytes - 1) / kStep);
#endif
}

// `bytes` must be the size given to allocate, or the block joins the wrong list.
void release(void* p, std::size_t bytes) noexcept {
    if (!p) return;
#ifdef KELM_POOL_OFF
    ::operator delete(p, bytes);
#else
    if (bytes == 0 || bytes > kMaxBlock) {
        ::operator delete(p, bytes);
        return;
    }
    pools().give(p, (bytes - 1) / kStep);
#endif
}

void* allocateArray(std::size_t bytes) {
#ifndef KELM_POOL_OFF
    // Rounds up to whole regions, so 3 MB occupies 4 MB. These mappings don't appear in stats().
    if (bytes >= kRegion) return mapAligned(roundToRegion(bytes));
#endif
    return ::operator new(bytes);
}

void releaseArray(void* p, std::size_t bytes) noexcept {
    if (!p) return;
#ifndef KELM_POOL_OFF
    if (bytes >= kRegion) {
        // Must round exactly as allocateArray did to unmap the whole mapping.
        munmap(p, roundToRegion(bytes));
        return;
    }
#endif
    ::operator delete(p, bytes);
}

bool enabled() {
#ifdef KELM_POOL_OFF
    return false;
#else
    return true;
#endif
}

Stats stats() {
    Pools& p = pools();
    std::lock_guard<std::mutex> g(p.lock);
    return {p.live, p.reserved};
}

}  // namespace kelm::pool

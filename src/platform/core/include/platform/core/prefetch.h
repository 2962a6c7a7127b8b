// Asks the cache for every line of [begin, end) ahead of a use; changes nothing. The passes over
// thousands of units call it for an item some places ahead, so that the misses overlap instead
// of coming one unit at a time.
#pragma once

namespace kelm {

template <bool ForWrite = false>
[[gnu::always_inline]] inline void prefetchSpan(const void* begin, const void* end) {
    const char* b = static_cast<const char*>(begin);
    const char* e = static_cast<const char*>(end);
    if (!(b < e)) return;
    for (const char* p = b; p < e; p += 64) __builtin_prefetch(p, ForWrite ? 1 : 0);
    __builtin_prefetch(e - 1, ForWrite ? 1 : 0);  // the last line, when the span starts mid-line
}

}  // namespace kelm

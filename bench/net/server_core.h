// Which core the benchmarks' room server gets, shared by kelm-net-bench and kelm-net-replay.
#pragma once

#include <sched.h>

namespace kelm::bench {

// `asked`: a core number, -1 for none, or -2 for the default: the last core this process may
// use, when it may use more than one (the others are left to the drivers).
inline int serverCore(int asked, const cpu_set_t& mask) {
    if (asked != -2) return asked;
    int last = -1;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mask)) last = c;
    return CPU_COUNT(&mask) > 1 ? last : -1;
}

}  // namespace kelm::bench

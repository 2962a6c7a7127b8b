// Seeded random numbers shared by the game. One generator per process: the same seed and the
// same sequence of calls give the same battle.
#pragma once

#include <cstdint>

namespace kelm {

class Random {
public:
    static void seed(uint64_t s);
    static uint64_t currentSeed();
    // Uniform in [lo, hi] (both ends possible within float precision).
    static float range(float lo, float hi);
    // Uniform integer in [lo, hi) — hi excluded; returns lo when hi <= lo.
    static int rangeInt(int lo, int hiExclusive);
    // Uniform in [0, 1).
    static float value();
    static uint64_t next();
};

}  // namespace kelm

/*
 * Produces repeatable pseudo-random numbers from one process-wide state. seed() expands a single
 * number into the four state words, next() advances them, and value, range and rangeInt each shape
 * one draw from next(), so the same seed and the same order of calls give the same results.
 */
#include "platform/core/random.h"

namespace kelm {
namespace {
// splitmix64 seeding + xoshiro256**: fast, well distributed, tiny state.
struct State {
    uint64_t s[4];
    uint64_t seed = 0;
};
State& st() {
    static State s = [] {
        State x{};
        return x;
    }();
    return s;
}
uint64_t splitmix(uint64_t& x) {
    uint64_t z = (x += 0x9e3779b97f4a7c15ULL);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ULL;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebULL;
    return z ^ (z >> 31);
}
uint64_t rotl(uint64_t x, int k) { return (x << k) | (x >> (64 - k)); }
bool& seeded() {
    static bool b = false;
    return b;
}
}  // namespace

void Random::seed(uint64_t s) {
    State& x = st();
    x.seed = s;
    uint64_t sm = s;
    // Each splitmix call also advances sm, so the four words differ from one another even for seed
    // 0.
    for (auto& v : x.s) v = splitmix(sm);
    seeded() = true;
}

uint64_t Random::currentSeed() { return st().seed; }

uint64_t Random::next() {
    // Drawing before any seed() behaves like seed(1), since an all-zero state would yield zeros
    // forever.
    if (!seeded()) seed(1);
    State& x = st();
    uint64_t* s = x.s;
    uint64_t result = rotl(s[1] * 5, 7) * 9;
    uint64_t t = s[1] << 17;
    s[2] ^= s[0];
    s[3] ^= s[1];
    s[1] ^= s[2];
    s[0] ^= s[3];
    s[2] ^= t;
    s[3] = rotl(s[3], 45);
    return result;
}

float Random::value() { return static_cast<float>(next() >> 40) / static_cast<float>(1ULL << 24); }

float Random::range(float lo, float hi) {
    // 24 random bits over [0, 1] inclusive so both ends can occur.
    float u = static_cast<float>(next() >> 40) / static_cast<float>((1ULL << 24) - 1);
    return lo + (hi - lo) * u;
}

// hi is excluded: rangeInt(2, 5) has span 3 and returns 2, 3 or 4. An empty or reversed range
// returns lo without using up a draw.
int Random::rangeInt(int lo, int hi) {
    if (hi <= lo) return lo;
    uint64_t span = static_cast<uint64_t>(static_cast<int64_t>(hi) - lo);
    return lo + static_cast<int>(next() % span);
}

}  // namespace kelm

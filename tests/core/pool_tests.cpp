#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "platform/core/pool.h"
#include "platform/core/world.h"

namespace kelm {
namespace {

struct Plain : Component {
    char payload[40] = {};
};

TEST(Pool, BlocksAreDistinctAlignedWholeAndReusedBySize) {
    // Sizes at and around the step and the largest pooled block.
    for (std::size_t bytes : {std::size_t{1}, std::size_t{16}, std::size_t{17}, std::size_t{376},
                              pool::kMaxBlock}) {
        SCOPED_TRACE(bytes);
        std::vector<unsigned char*> blocks;
        for (int i = 0; i < 100; ++i) {
            auto* p = static_cast<unsigned char*>(pool::allocate(bytes));
            ASSERT_EQ(reinterpret_cast<std::uintptr_t>(p) % 16, 0u);
            std::memset(p, i, bytes);
            blocks.push_back(p);
        }
        // No block overlaps another: each still holds what was written into it.
        for (int i = 0; i < 100; ++i)
            for (std::size_t b = 0; b < bytes; ++b)
                ASSERT_EQ(blocks[static_cast<size_t>(i)][b], static_cast<unsigned char>(i));
        std::set<unsigned char*> distinct(blocks.begin(), blocks.end());
        EXPECT_EQ(distinct.size(), blocks.size());
        unsigned char* last = blocks.back();
        for (auto* p : blocks) pool::release(p, bytes);
        if (pool::enabled()) {
            // The block freed last serves the next of its size.
            void* again = pool::allocate(bytes);
            EXPECT_EQ(again, last);
            pool::release(again, bytes);
        }
    }
}

TEST(Pool, BlocksOfOneSizeLieSideBySideAndBigOnesComeFromTheHeap) {
    if (!pool::enabled()) GTEST_SKIP() << "the sanitizer build takes every block from the heap";
    // A size nothing else asks for, so its free list is empty: fresh blocks in a row.
    const std::size_t bytes = 1000, stride = 1008;
    std::vector<char*> blocks;
    for (int i = 0; i < 40; ++i) blocks.push_back(static_cast<char*>(pool::allocate(bytes)));
    int adjacent = 0;
    for (size_t i = 1; i < blocks.size(); ++i)
        if (blocks[i] - blocks[i - 1] == static_cast<std::ptrdiff_t>(stride)) ++adjacent;
    // A run of 64 KB holds 65 of them: at most one break in 40.
    EXPECT_GE(adjacent, 38);
    const std::size_t live = pool::stats().liveBlocks;
    void* big = pool::allocate(pool::kMaxBlock + 1);
    EXPECT_EQ(pool::stats().liveBlocks, live);
    pool::release(big, pool::kMaxBlock + 1);
    for (char* p : blocks) pool::release(p, bytes);
    EXPECT_EQ(pool::stats().liveBlocks, live - blocks.size());
}

TEST(Pool, SceneObjectsAndComponentsComeFromItAndGoBack) {
    if (!pool::enabled()) GTEST_SKIP() << "the sanitizer build takes every block from the heap";
    World w;
    const std::size_t before = pool::stats().liveBlocks;
    SceneObject* a = w.createObject("a");
    SceneObject* b = w.createObject("b");
    a->addComponent<Plain>();
    b->addComponent<Plain>();
    EXPECT_EQ(pool::stats().liveBlocks, before + 4);
    w.destroyImmediate(a);
    w.destroyImmediate(b);
    EXPECT_EQ(pool::stats().liveBlocks, before);
}

TEST(Pool, BigArraysAreMappedOnHugePageBoundsAndSmallOnesComeFromTheHeap) {
    const std::size_t kHuge = 2u << 20;
    for (std::size_t bytes : {std::size_t{100}, kHuge - 1, kHuge, 3 * kHuge + 5}) {
        SCOPED_TRACE(bytes);
        auto* p = static_cast<unsigned char*>(pool::allocateArray(bytes));
        ASSERT_NE(p, nullptr);
        if (pool::enabled() && bytes >= kHuge) {
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % kHuge, 0u);
        }
        p[0] = 1;
        p[bytes - 1] = 2;
        EXPECT_EQ(p[0] + p[bytes - 1], 3);
        pool::releaseArray(p, bytes);
    }
    // A vector on it grows and keeps its elements across the moves.
    std::vector<std::uint64_t, pool::HugePages<std::uint64_t>> v;
    for (std::uint64_t i = 0; i < 600000; ++i) v.push_back(i * 7);
    EXPECT_EQ(v[599999], 599999u * 7);
    EXPECT_EQ(v[262144], 262144u * 7);
}

TEST(Pool, ThreadsNeverGetTheSameBlock) {
    constexpr int kThreads = 4, kBlocks = 5000;
    std::vector<std::vector<void*>> got(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&got, t] {
            for (int i = 0; i < kBlocks; ++i) {
                void* p = pool::allocate(48);
                got[static_cast<size_t>(t)].push_back(p);
                // Churn: give some back at once, so the free list is shared under load.
                if (i % 3 == 0) {
                    pool::release(p, 48);
                    got[static_cast<size_t>(t)].pop_back();
                }
            }
        });
    for (auto& th : threads) th.join();
    std::set<void*> all;
    size_t n = 0;
    for (auto& v : got) {
        all.insert(v.begin(), v.end());
        n += v.size();
    }
    EXPECT_EQ(all.size(), n);
    for (auto& v : got)
        for (void* p : v) pool::release(p, 48);
}

}  // namespace
}  // namespace kelm

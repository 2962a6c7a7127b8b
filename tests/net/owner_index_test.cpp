// The room server's owner table against a plain map: the same answers after
// any mix of creations and destructions, wrapped probe runs included.
#include <gtest/gtest.h>

#include <random>
#include <unordered_map>

#include "server/owner_index.h"

using kelm::server::OwnerIndex;

namespace {

void expectSame(const OwnerIndex& index, const std::unordered_map<uint32_t, uint32_t>& ref,
                uint32_t firstId, uint32_t lastId) {
    ASSERT_EQ(index.size(), ref.size());
    for (uint32_t id = firstId; id <= lastId; ++id) {
        auto it = ref.find(id);
        ASSERT_EQ(index.owner(id), it == ref.end() ? 0u : it->second) << "id " << id;
    }
}

}  // namespace

TEST(OwnerIndex, AgreesWithAMapThroughCreationsAndDestructions) {
    // Two actors' ranges the way rooms fill them (consecutive ids), and a
    // small table so that probe runs are long and wrap past the end.
    std::mt19937 rng(7);
    OwnerIndex index;
    std::unordered_map<uint32_t, uint32_t> ref;
    const uint32_t base[2] = {1000001, 2000001};
    for (int round = 0; round < 4000; ++round) {
        uint32_t actor = uint32_t(rng() % 2);
        uint32_t id = base[actor] + uint32_t(rng() % 300);
        if (rng() % 3 == 0) {
            index.erase(id);
            ref.erase(id);
        } else {
            index.set(id, actor + 1);
            ref[id] = actor + 1;
        }
        if (round % 97 == 0) {
            expectSame(index, ref, base[0], base[0] + 300);
            expectSame(index, ref, base[1], base[1] + 300);
        }
    }
    // Everything destroyed in a shuffled order leaves an empty table that
    // still answers.
    std::vector<uint32_t> ids;
    for (auto& [id, owner] : ref) ids.push_back(id);
    std::shuffle(ids.begin(), ids.end(), rng);
    for (size_t i = 0; i < ids.size(); ++i) {
        index.erase(ids[i]);
        ref.erase(ids[i]);
        if (i % 31 == 0) expectSame(index, ref, base[0], base[0] + 300);
    }
    EXPECT_EQ(index.size(), 0u);
    EXPECT_EQ(index.owner(base[0]), 0u);
    index.set(base[1], 2);
    EXPECT_EQ(index.owner(base[1]), 2u);
}

TEST(OwnerIndex, UnknownAndZeroIdsHaveNoOwner) {
    OwnerIndex index;
    EXPECT_EQ(index.owner(0), 0u);
    EXPECT_EQ(index.owner(1000001), 0u);
    index.erase(1000001);  // absent: nothing happens
    index.set(1000001, 1);
    index.set(1000001, 1);  // again: still one object
    EXPECT_EQ(index.size(), 1u);
    EXPECT_EQ(index.owner(0), 0u);
    EXPECT_EQ(index.owner(1000002), 0u);
}

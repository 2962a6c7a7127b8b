/*
 * Compares two vectors one component at a time and folds those that are off into one message.
 */
#include "test_support/expect_near.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

namespace kelm::test {

void expectNear(Vec3 a, Vec3 b, float eps, std::source_location where) {
    const float da[3] = {a.x - b.x, a.y - b.y, a.z - b.z};
    const char* names = "xyz";
    std::ostringstream why;
    for (int i = 0; i < 3; ++i)
        if (!(std::fabs(da[i]) <= eps))  // NaN fails too
            why << " " << names[i] << " differs by " << da[i] << ";";
    // An empty message means that x, y and z are each within eps; a difference of exactly eps
    // passes.
    if (why.str().empty()) return;
    ADD_FAILURE_AT(where.file_name(), static_cast<int>(where.line()))
        << "(" << a.x << ", " << a.y << ", " << a.z << ") vs (" << b.x << ", " << b.y << ", " << b.z
        << ") beyond " << eps << ":" << why.str();
}

}  // namespace kelm::test

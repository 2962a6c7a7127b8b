// Component-wise closeness of vectors. A failure is reported at the caller's line, with both
// vectors and the component that is off, so a helper in a loop still points at the check.
#pragma once

#include <source_location>

#include "platform/core/math.h"

namespace kelm::test {

// Adds a non-fatal failure unless |a.c - b.c| <= eps for each component c.
void expectNear(Vec3 a, Vec3 b, float eps = 1e-4f,
                std::source_location where = std::source_location::current());

}  // namespace kelm::test

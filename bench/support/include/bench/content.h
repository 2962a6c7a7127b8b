// The game's content for benchmarks that run real scenes and templates.
#pragma once

#include "platform/scene/content_library.h"

namespace kelm::bench {

// The content folder of the source tree, with every type registered, installed as the current
// library with its asset resolvers. Loaded on the first call; later calls return the same one.
ContentLibrary& content();

}  // namespace kelm::bench

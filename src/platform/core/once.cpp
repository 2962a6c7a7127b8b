/*
 * Remembers step names for the process's lifetime; only a name's first call returns true.
 */
#include "platform/core/once.h"

#include <set>
#include <string>

namespace kelm {

bool runOnce(std::string_view step) {
    static std::set<std::string, std::less<>> done;
    if (done.find(step) != done.end()) return false;
    done.emplace(step);
    return true;
}

}  // namespace kelm

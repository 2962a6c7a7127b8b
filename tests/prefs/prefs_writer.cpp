// Test helper: prefs_writer FILE PREFIX COUNT
// Writes the int i under PREFIX + i for i = 0 .. COUNT-1 (COUNT 0: until killed), and also the
// shared key "last" = PREFIX + i. Prints "i" on stdout after both writes of i returned true.
// Exits 2 at the first write that fails.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/prefs/prefs_store.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: prefs_writer FILE PREFIX COUNT\n");
        return 1;
    }
    auto store = kelm::PrefsStore::open(argv[1]);
    if (!store->isPersistent()) {
        std::fprintf(stderr, "store not persistent: %s\n", store->lastError().c_str());
        return 2;
    }
    std::string prefix = argv[2];
    long count = std::atol(argv[3]);
    for (long i = 0; count == 0 || i < count; ++i) {
        std::string key = prefix + std::to_string(i);
        if (!store->setInt(key, static_cast<int>(i)) || !store->setString("last", key)) {
            std::fprintf(stderr, "write %ld failed: %s\n", i, store->lastError().c_str());
            return 2;
        }
        std::string line = std::to_string(i) + "\n";
        if (::write(1, line.data(), line.size()) != static_cast<ssize_t>(line.size())) return 3;
    }
    return 0;
}

/*
 * Builds the library in a static initializer, registering the types before the content root is
 * added, then installs it exactly once on the first call.
 */
#include "bench/content.h"

#include "runner.h"
#include "wiring.h"

namespace kelm::bench {

ContentLibrary& content() {
    static ContentLibrary lib = [] {
        registerAllTypes();
        ContentLibrary l;
        l.addRoot(KELM_CONTENT_DIR);
        return l;
    }();
    static bool installed = false;
    if (!installed) {
        ContentLibrary::setCurrent(&lib);
        installAssetResolvers(lib);
        installed = true;
    }
    return lib;
}

}  // namespace kelm::bench

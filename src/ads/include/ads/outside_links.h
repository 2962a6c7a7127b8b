// The pages outside the game: store page, developer listing, privacy policy, rate link and four
// cross-promotion pages. Addresses come from the deployment settings (settings.json). Opening
// hands the address to the system at once; the game neither waits for nor learns the outcome.
#pragma once

#include <string>

namespace kelm {

enum class OutsideLink {
    StorePage,
    DeveloperListing,
    PrivacyPolicy,
    RateUs,
    Cross1,
    Cross2,
    Cross3,
    Cross4
};

class OutsideLinks {
public:
    // The configured address of `link`.
    static std::string address(OutsideLink link);
    static void open(OutsideLink link);
};

}  // namespace kelm

// The share action: a plain-text send intent with a subject and a body, offered through the
// system's chooser titled "Share Via" and started from the game's activity (system_bridge.h).
// On the desktop the chooser is the share sheet of share_sheet.h.
#pragma once

#include <string>

namespace kelm {

class TextShare {
public:
    static void share(const std::string& subject, const std::string& body);
};

}  // namespace kelm

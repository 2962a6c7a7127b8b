// The desktop "Share Via" sheet: what the system's share chooser becomes on a computer.
//
// present() shows a panel (above every canvas) with the chooser's title, the subject and the
// text, and three buttons:
//   "Copy to clipboard"  SDL_SetClipboardText with the text (subject on the first line) when SDL
//                        video is up; otherwise it says so in the log
//   "Send by e-mail"     a mailto: address with the subject and body, percent-encoded, through
//                        Application::openURL (so the system's mail program opens)
//   "Close"
// Every sheet presented is also recorded (last()), for tests and the headless summary.
// Main thread only.
#pragma once

#include <optional>
#include <string>

namespace kelm {

class SceneObject;

struct ShareRequest {
    std::string title;  // "Share Via"
    std::string type;   // MIME type of the shared content ("text/plain")
    std::string subject;
    std::string text;
};

class ShareSheet {
public:
    static constexpr int kSortOrder = 5100;

    static void present(const ShareRequest& r);
    static std::optional<ShareRequest> last();
    static int presentedCount();
    static void clear();

    // The sheet of the current world (null when closed).
    static SceneObject* sheetObject();
    // The buttons' actions, callable directly.
    static bool copyToClipboard();
    static bool sendByMail();
    static void close();

    // "mailto:?subject=...&body=..." with RFC 3986 percent-encoding.
    static std::string mailtoURL(const std::string& subject, const std::string& body);
};

}  // namespace kelm

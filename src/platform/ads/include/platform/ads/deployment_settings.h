// Deployment settings: the values that differ between builds and installations rather than
// between levels — the room server, the advert identifiers and test-mode flags, the outside
// link addresses and the share texts.
//
// They live in "settings.json" in the user's data folder, next to the persistent store
// (PrefsStore::current().path()'s folder). Form (every key optional; unknown keys are ignored
// with a warning so a newer file still loads in an older build):
//
//   {"server": "host:port",
//    "ads": {"videoGameId": "...", "initializerGameId": "...", "bannerId": "...",
//            "interstitialId": "...", "testModeVideoAds": false, "testMode": false,
//            "videoAds": true},
//    "links": {"storePage": "https://...", "developerListing": "...", "privacyPolicy": "...",
//              "rateUs": "...", "crossPromotion": ["...", "...", "...", "..."]},
//    "share": {"subject": "...", "body": "..."}}
//
// A missing file is written once with the defaults, so a player or an operator has something to
// edit. A file that does not parse, or a value of the wrong type, gives the defaults for what is
// wrong and one log line naming the file and the reason; the file itself is never rewritten, so
// a hand edit with a typo is never lost. Addresses are not vetted here: Application::openURL
// refuses anything that is not http(s) or mailto when a link is opened.
//
// Main thread only.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>

namespace kelm {

struct DeploymentSettings {
    // Room server "HOST:PORT"; empty: none configured (the client may embed one).
    std::string server;

    // Advert identifiers. Our own neutral values by default.
    std::string videoGameId = "kelm-video-main";        // the advert owner's video game id
    std::string initializerGameId = "kelm-video-boot";  // the stand-alone initialiser's id
    std::string bannerId = "kelm-banner-top";
    std::string interstitialId = "kelm-interstitial";
    bool testModeVideoAds = false;  // the advert owner starts the video service in test mode
    bool testMode = false;          // the stand-alone initialiser does
    // false: this installation has no video adverts (the desktop house video is not offered).
    bool videoAds = true;

    // Outside links.
    std::string storePage = "https://kelm.example/store/kelm";
    std::string developerListing = "https://kelm.example/store/developer";
    std::string privacyPolicy = "https://kelm.example/privacy";
    std::string rateUs = "https://kelm.example/store/kelm#rate";
    std::array<std::string, 4> crossPromotion = {
        "https://kelm.example/games/1", "https://kelm.example/games/2",
        "https://kelm.example/games/3", "https://kelm.example/games/4"};

    // The share action's texts.
    std::string shareSubject = "Subject text";
    std::string shareBody = "https://kelm.example/store/kelm";

    static constexpr const char* kFileName = "settings.json";

    // The settings of this run: read from the file next to the current store on first use (and
    // again when the store moved to another folder). A store kept in memory only gives defaults.
    static const DeploymentSettings& current();
    // Replaces the settings of this run (tests; a command-line override).
    static void setCurrent(const DeploymentSettings& s);
    // Forgets what was read, so the next current() reads the file again.
    static void reset();

    // Reads `file`; see the header comment for what a missing or broken file gives. `log` false
    // keeps it quiet (tests of the parser).
    static DeploymentSettings load(const std::filesystem::path& file, bool log = true);
    // Parses a document's text; `problems` receives one short reason per ignored part.
    static DeploymentSettings parse(const std::string& text, std::string* problems = nullptr);
    // The defaults as the JSON document written for a missing file.
    static std::string defaultsText();
};

}  // namespace kelm

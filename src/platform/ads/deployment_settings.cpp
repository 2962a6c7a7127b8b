/*
 * Reads the deployment settings from a JSON file beside the persistent store and caches them for
 * the run. current() calls load(), which reads the file or writes a fresh one, and load() hands
 * the text to parse(). Parsing starts from the defaults and overwrites them entry by entry, so a
 * bad entry costs only itself; the reasons gather in one string that load() logs.
 */
#include "platform/ads/deployment_settings.h"

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>

#include "platform/app/log.h"
#include "platform/prefs/prefs_store.h"

namespace kelm {

using nlohmann::json;

namespace {

// One instance serves the process. An empty value means nothing has been read yet; overridden
// makes current() ignore the store folder until reset().
struct Cache {
    std::optional<DeploymentSettings> value;
    std::filesystem::path folder;  // the store folder it was read for
    bool overridden = false;
};
Cache& cache() {
    static Cache c;
    return c;
}

// Null means the caller wants no reasons. Otherwise they are joined on one line, as in
// "ads.testMode must be true or false; share must be an object".
void addProblem(std::string* problems, const std::string& p) {
    if (!problems) return;
    if (!problems->empty()) *problems += "; ";
    *problems += p;
}

// Reads `obj[key]` into `out` when it has the right type; anything else is a problem.
template <class T>
void take(const json& obj, const char* key, T& out, const std::string& where,
          std::string* problems) {
    // Any T other than bool takes the string branch. A missing key silently keeps the default,
    // while a JSON null counts as a wrong type and is reported.
    auto it = obj.find(key);
    if (it == obj.end()) return;
    if constexpr (std::is_same_v<T, bool>) {
        if (it->is_boolean()) {
            out = it->get<bool>();
            return;
        }
        addProblem(problems, where + key + " must be true or false");
    } else {
        if (it->is_string()) {
            out = it->get<std::string>();
            return;
        }
        addProblem(problems, where + key + " must be a string");
    }
}

// Only reports: unknown keys have no effect because parse() looks up known ones by name. A key
// added to parse() must join its list too, or it is read and still called unknown.
void warnUnknown(const json& obj, std::initializer_list<const char*> known,
                 const std::string& where, std::string* problems) {
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        bool found = false;
        for (const char* k : known) found = found || it.key() == k;
        if (!found) addProblem(problems, "unknown key " + where + it.key() + " ignored");
    }
}

// Null stands for a missing section, which is fine, and for one of the wrong type, which is
// reported. The pointer refers into doc and is valid only while doc lives.
const json* section(const json& doc, const char* key, std::string* problems) {
    auto it = doc.find(key);
    if (it == doc.end()) return nullptr;
    if (!it->is_object()) {
        addProblem(problems, std::string(key) + " must be an object");
        return nullptr;
    }
    return &*it;
}

}  // namespace

DeploymentSettings DeploymentSettings::parse(const std::string& text, std::string* problems) {
    DeploymentSettings s;
    // With exceptions off, bad text yields a discarded value to test for instead of a throw.
    json doc = json::parse(text, nullptr, /*allow_exceptions=*/false, /*ignore_comments=*/true);
    if (doc.is_discarded()) {
        addProblem(problems, "not valid JSON");
        return s;
    }
    if (!doc.is_object()) {
        addProblem(problems, "the document must be a JSON object");
        return s;
    }
    warnUnknown(doc, {"server", "ads", "links", "share"}, "", problems);
    take(doc, "server", s.server, "", problems);
    if (const json* a = section(doc, "ads", problems)) {
        warnUnknown(*a,
                    {"videoGameId", "initializerGameId", "bannerId", "interstitialId",
                     "testModeVideoAds", "testMode", "videoAds"},
                    "ads.", problems);
        take(*a, "videoGameId", s.videoGameId, "ads.", problems);
        take(*a, "initializerGameId", s.initializerGameId, "ads.", problems);
        take(*a, "bannerId", s.bannerId, "ads.", problems);
        take(*a, "interstitialId", s.interstitialId, "ads.", problems);
        take(*a, "testModeVideoAds", s.testModeVideoAds, "ads.", problems);
        take(*a, "testMode", s.testMode, "ads.", problems);
        take(*a, "videoAds", s.videoAds, "ads.", problems);
    }
    if (const json* l = section(doc, "links", problems)) {
        warnUnknown(*l,
                    {"storePage", "developerListing", "privacyPolicy", "rateUs", "crossPromotion"},
                    "links.", problems);
        take(*l, "storePage", s.storePage, "links.", problems);
        take(*l, "developerListing", s.developerListing, "links.", problems);
        take(*l, "privacyPolicy", s.privacyPolicy, "links.", problems);
        take(*l, "rateUs", s.rateUs, "links.", problems);
        if (auto it = l->find("crossPromotion"); it != l->end()) {
            // All or nothing: three addresses, or four entries with a number among them, leave all
            // four defaults in place. Checking the size first keeps the copy below within the
            // array.
            bool ok = it->is_array() && it->size() == s.crossPromotion.size();
            for (size_t i = 0; ok && i < it->size(); ++i) ok = (*it)[i].is_string();
            if (ok) {
                for (size_t i = 0; i < s.crossPromotion.size(); ++i)
                    s.crossPromotion[i] = (*it)[i].get<std::string>();
            } else {
                addProblem(problems, "links.crossPromotion must be a list of 4 strings");
            }
        }
    }
    if (const json* sh = section(doc, "share", problems)) {
        warnUnknown(*sh, {"subject", "body"}, "share.", problems);
        take(*sh, "subject", s.shareSubject, "share.", problems);
        take(*sh, "body", s.shareBody, "share.", problems);
    }
    return s;
}

std::string DeploymentSettings::defaultsText() {
    DeploymentSettings d;
    // Braced pairs that start with a string become JSON objects. The names must match those in
    // parse(), or the file written here would draw warnings when read back.
    json doc = {
        {"server", d.server},
        {"ads",
         {{"videoGameId", d.videoGameId},
          {"initializerGameId", d.initializerGameId},
          {"bannerId", d.bannerId},
          {"interstitialId", d.interstitialId},
          {"testModeVideoAds", d.testModeVideoAds},
          {"testMode", d.testMode},
          {"videoAds", d.videoAds}}},
        {"links",
         {{"storePage", d.storePage},
          {"developerListing", d.developerListing},
          {"privacyPolicy", d.privacyPolicy},
          {"rateUs", d.rateUs},
          {"crossPromotion", d.crossPromotion}}},
        {"share", {{"subject", d.shareSubject}, {"body", d.shareBody}}},
    };
    return doc.dump(2) + "\n";
}

DeploymentSettings DeploymentSettings::load(const std::filesystem::path& file, bool log) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) {
        // Written through a temporary file and a rename, so a crash never leaves half a file.
        auto tmp = file;
        // Appends to the name itself, giving settings.json.tmp in the same folder, so the rename
        // stays within one file system.
        tmp += ".tmp";
        bool written = false;
        {
            std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
            if (out) {
                out << defaultsText();
                // Flushing here exposes a failed write, such as a full disk, before the rename.
                written = static_cast<bool>(out.flush());
            }
        }
        if (written) std::filesystem::rename(tmp, file, ec);
        if (!written || ec) std::filesystem::remove(tmp, ec);
        if (log)
            log::info(file.string() + ": not found; using the default deployment settings" +
                      (written && !ec ? " (written there for editing)" : ""));
        return {};
    }
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    if (in) text << in.rdbuf();
    // An empty file gets past this check and goes to parse(), which reports it as not valid JSON.
    if (!in || in.bad()) {
        if (log)
            log::warn(file.string() + ": cannot be read; using the default deployment settings");
        return {};
    }
    std::string problems;
    DeploymentSettings s = parse(text.str(), &problems);
    if (!problems.empty() && log)
        log::warn(file.string() + ": " + problems +
                  "; using the defaults for those (the file is left as it is)");
    return s;
}

const DeploymentSettings& DeploymentSettings::current() {
    Cache& c = cache();
    if (c.overridden && c.value) return *c.value;
    std::filesystem::path store = PrefsStore::current().path();
    // An in-memory store has no path, so the folder stays empty and the defaults apply without
    // touching the disk. With the store at data/prefs.json, the file read is data/settings.json.
    std::filesystem::path folder = store.empty() ? std::filesystem::path() : store.parent_path();
    // The value test is needed for the in-memory case, whose empty folder equals the one a new
    // cache starts with.
    if (!c.value || c.folder != folder) {
        c.folder = folder;
        c.value = folder.empty() ? DeploymentSettings{} : load(folder / kFileName);
    }
    return *c.value;
}

void DeploymentSettings::setCurrent(const DeploymentSettings& s) {
    cache().value = s;
    cache().overridden = true;
}

void DeploymentSettings::reset() {
    // This destroys the cached value, so a reference obtained from current() must not be used
    // afterwards.
    cache() = Cache{};
}

}  // namespace kelm

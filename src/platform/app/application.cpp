/*
 * Vets URLs and passes them, along with quit requests, to whichever backend is installed. An
 * address goes through refusal() first, and only an empty reason lets it reach the backend. The
 * backend pointer sits in process-wide state under a mutex, while the quit request is a separate
 * atomic flag that stays set until clearQuitRequest(). The recording backend keeps its own lists
 * and lock, so it can serve as the default with no setup.
 */
#include "platform/app/application.h"

#include <atomic>

#include "platform/app/log.h"

namespace kelm {
namespace {

struct AppState {
    std::mutex mutex;
    std::shared_ptr<AppBackend> backend = std::make_shared<RecordingAppBackend>();
};

AppState& appState() {
    static AppState* s = new AppState();  // never destroyed: safe during process exit
    return *s;
}

constinit std::atomic<bool> gQuitRequested{false};

bool startsWithNoCase(std::string_view s, std::string_view prefix) {
    if (s.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char c = s[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != prefix[i]) return false;
    }
    return true;
}

// Empty when allowed, else why not.
std::string_view refusal(std::string_view url) {
    if (url.empty()) return "empty URL";
    if (url.size() > Application::kMaxURLBytes) return "URL too long";
    for (unsigned char c : url) {
        // No spaces, control characters or raw non-ASCII: a real address is percent-encoded.
        if (c <= 0x20 || c >= 0x7f) return "URL has a space, control or non-ASCII character";
    }
    std::string_view rest;
    if (startsWithNoCase(url, "https://")) {
        rest = url.substr(8);
    } else if (startsWithNoCase(url, "http://")) {
        rest = url.substr(7);
    } else if (startsWithNoCase(url, "mailto:")) {
        return url.size() > 7 ? std::string_view{} : std::string_view{"mailto: without address"};
    } else {
        return "only http, https and mailto URLs are opened";
    }
    if (rest.empty() || rest[0] == '/' || rest[0] == '?' || rest[0] == '#') {
        return "URL has no host";
    }
    return {};
}

}  // namespace

bool RecordingAppBackend::openURL(std::string_view url) {
    std::lock_guard l(mutex_);
    urls_.emplace_back(url);
    return true;
}

void RecordingAppBackend::quit() {
    std::lock_guard l(mutex_);
    ++quits_;
}

void RecordingAppBackend::sleepTimeoutChanged(int value) {
    std::lock_guard l(mutex_);
    sleepTimeouts_.push_back(value);
}

std::vector<std::string> RecordingAppBackend::openedURLs() const {
    std::lock_guard l(mutex_);
    return urls_;
}

int RecordingAppBackend::quitCount() const {
    std::lock_guard l(mutex_);
    return quits_;
}

std::vector<int> RecordingAppBackend::sleepTimeouts() const {
    std::lock_guard l(mutex_);
    return sleepTimeouts_;
}

void RecordingAppBackend::clear() {
    std::lock_guard l(mutex_);
    urls_.clear();
    sleepTimeouts_.clear();
    quits_ = 0;
}

bool Application::isAllowedURL(std::string_view url) {
    return refusal(url).empty();
}

bool Application::openURL(std::string_view url) {
    std::string_view why = refusal(url);
    if (!why.empty()) {
        // A refused URL may hold line breaks, so it is escaped before logging.
        log::error("open URL refused (" + std::string(why) + "): " + log::printable(url));
        return false;
    }
    if (!backend()->openURL(url)) {
        log::error("open URL failed: " + log::printable(url));
        return false;
    }
    return true;
}

void Application::quit() {
    // Set before the backend is told, so a backend that checks isQuitRequested() already sees
    // true.
    gQuitRequested.store(true);
    backend()->quit();
}

bool Application::isQuitRequested() {
    return gQuitRequested.load();
}

void Application::clearQuitRequest() {
    gQuitRequested.store(false);
}

std::shared_ptr<AppBackend> Application::setBackend(std::shared_ptr<AppBackend> backend) {
    if (!backend) backend = std::make_shared<RecordingAppBackend>();
    AppState& s = appState();
    std::lock_guard l(s.mutex);
    // After the swap the parameter holds the old backend, which goes to the caller instead of
    // being released under the lock.
    std::swap(s.backend, backend);
    return backend;
}

// Returns a copy of the pointer, so a backend in use outlives a concurrent setBackend().
std::shared_ptr<AppBackend> Application::backend() {
    AppState& s = appState();
    std::lock_guard l(s.mutex);
    return s.backend;
}

}  // namespace kelm

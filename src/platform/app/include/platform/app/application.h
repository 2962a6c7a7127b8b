// Application services the game reaches: open a URL, quit, and the hooks behind them.
//
// The services sit behind AppBackend so the windowed client can install a system implementation
// (for example one built on SDL) while headless runs and tests use RecordingAppBackend, which
// only records. Without an installed backend a RecordingAppBackend is used.
//
// Outside input must never make open-URL run arbitrary things, so Application vets every URL
// before any backend sees it: only http://, https:// (with a host) and mailto: addresses of at
// most kMaxURLBytes printable ASCII characters pass; anything else is refused and logged.
// Nothing here waits for or learns the outcome of opening a URL.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kelm {

class AppBackend {
public:
    virtual ~AppBackend() = default;
    // Hands a vetted URL to the system. Returns false if the system could not take it.
    virtual bool openURL(std::string_view url) = 0;
    // The game asked to end; the frame loop ends the process after the current frame.
    virtual void quit() = 0;
    // Screen::setSleepTimeout changed the value (Screen::kNeverSleep keeps the display on).
    virtual void sleepTimeoutChanged(int) {}
};

// Records what the game asked for; readable by tests and the headless runner's summary.
// Thread-safe.
class RecordingAppBackend : public AppBackend {
public:
    bool openURL(std::string_view url) override;
    void quit() override;
    void sleepTimeoutChanged(int value) override;

    std::vector<std::string> openedURLs() const;
    int quitCount() const;
    std::vector<int> sleepTimeouts() const;  // every value set, in order
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<std::string> urls_;
    std::vector<int> sleepTimeouts_;
    int quits_ = 0;
};

class Application {
public:
    static constexpr std::size_t kMaxURLBytes = 4096;

    // Vets `url` and hands it to the backend. Returns true if the backend took it; a refused or
    // failed URL is logged as an error and returns false. Never blocks on the system.
    static bool openURL(std::string_view url);

    // Whether openURL would hand `url` on (the vetting rule above).
    static bool isAllowedURL(std::string_view url);

    // Asks the application to end after the current frame; the frame loop polls
    // isQuitRequested(). Repeated calls are harmless; each reaches the backend.
    static void quit();
    static bool isQuitRequested();
    // Forgets a quit request (tests, and the runner between runs).
    static void clearQuitRequest();

    // Installs the backend; nullptr installs a fresh RecordingAppBackend. Returns the old one.
    static std::shared_ptr<AppBackend> setBackend(std::shared_ptr<AppBackend> backend);
    // The installed backend (never null). Keep the pointer only as long as you need it.
    static std::shared_ptr<AppBackend> backend();
};

}  // namespace kelm

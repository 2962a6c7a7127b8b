// The engine's log: one line per call, written to stderr unless a sink is installed.
//
// Information lines are written as the plain text, exactly as given, so lines the game promises
// (for example "Second player entered (Bob)") can be matched verbatim. Warning and error lines
// get a "warning: " / "error: " prefix on stderr; a sink always receives the bare text and the
// level separately.
//
// Thread-safe: lines from several threads never interleave. The sink is called with an internal
// lock held, so once setSink() returns the previous sink is never called again; a sink may log
// (the lock is re-entrant) but must not block on another thread that logs.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::log {

enum class Level { Info, Warning, Error };

void info(std::string_view text);
void warn(std::string_view text);
void error(std::string_view text);
void write(Level level, std::string_view text);

// Receives every line. An empty sink restores the default (stderr).
using Sink = std::function<void(Level level, std::string_view text)>;

// Installs `sink` and returns the one it replaces (empty if it was the default).
Sink setSink(Sink sink);

// A short name for the level: "info", "warning", "error".
std::string_view levelName(Level level);

// Makes text from outside (URLs, key names, file contents) safe to put on one log line:
// control characters become \xNN escapes and the result is cut at `maxBytes` with "...".
std::string printable(std::string_view text, std::size_t maxBytes = 200);

struct Line {
    Level level;
    std::string text;
};

// Collects every line while it lives (tests, the headless runner's summary). With `forward` set,
// each line also goes on to the sink installed before it (or stderr). Captures nest; destroy
// them in reverse order.
class Capture {
public:
    explicit Capture(bool forward = true);
    ~Capture();
    Capture(const Capture&) = delete;
    Capture& operator=(const Capture&) = delete;

    std::vector<Line> lines() const;
    // True if some line of `level` contains `fragment`.
    bool contains(std::string_view fragment, Level level) const;
    // True if some line of any level contains `fragment`.
    bool contains(std::string_view fragment) const;
    void clear();

private:
    struct State;
    std::unique_ptr<State> state_;
    Sink previous_;
    bool forward_;
};

}  // namespace kelm::log

/*
 * Sends each log line to one process-wide sink, or to stderr when none is set. info(), warn() and
 * error() all go through write(), which holds the log lock for the whole call. Capture builds on
 * this by swapping in a sink that stores lines and can pass them on, then putting the earlier sink
 * back when it is destroyed.
 */
#include "platform/app/log.h"

#include <cstdio>
#include <memory>
#include <mutex>

namespace kelm::log {
namespace {

struct LogState {
    // Recursive because Capture's constructor and destructor call setSink() with the lock already
    // held, and a plain mutex would deadlock.
    std::recursive_mutex mutex;
    Sink sink;
};

// Built on first use, never destroyed: threads that log during process exit stay safe.
LogState& state() {
    static LogState* s = new LogState();
    return *s;
}

void writeToStderr(Level level, std::string_view text) {
    std::string line;
    // The 10 extra bytes fit the longest prefix, "warning: " with 9, plus the line break.
    line.reserve(text.size() + 10);
    if (level == Level::Warning) line += "warning: ";
    if (level == Level::Error) line += "error: ";
    line.append(text);
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace

void write(Level level, std::string_view text) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    if (s.sink) {
        s.sink(level, text);
    } else {
        writeToStderr(level, text);
    }
}

void info(std::string_view text) {
    write(Level::Info, text);
}
void warn(std::string_view text) {
    write(Level::Warning, text);
}
void error(std::string_view text) {
    write(Level::Error, text);
}

Sink setSink(Sink sink) {
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    Sink old = std::move(s.sink);
    s.sink = std::move(sink);
    return old;
}

std::string_view levelName(Level level) {
    switch (level) {
        case Level::Info:
            return "info";
        case Level::Warning:
            return "warning";
        case Level::Error:
            return "error";
    }
    // Reached only for a value outside the enumerators.
    return "info";
}

std::string printable(std::string_view text, std::size_t maxBytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    bool cut = false;
    // Read as unsigned so the shift and mask below give indexes 0 to 15: a line break, 0x0a,
    // becomes "\x0a".
    for (unsigned char c : text) {
        // Checked before each character, so an escape is never split: with 199 bytes written and a
        // limit of 200, a control character still brings the text to 203 before the dots.
        if (out.size() >= maxBytes) {
            cut = true;
            break;
        }
        if (c < 0x20 || c == 0x7f) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
        } else {
            out += static_cast<char>(c);
        }
    }
    if (cut) out += "...";
    return out;
}

struct Capture::State {
    mutable std::mutex mutex;
    std::vector<Line> lines;
};

Capture::Capture(bool forward) : state_(std::make_unique<State>()), forward_(forward) {
    // The new sink forwards to the previous one; it reads previous_ only after setSink returned,
    // and setSink holds the log lock, so no line can reach it before previous_ is set.
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    previous_ = setSink([this](Level level, std::string_view text) {
        {
            std::lock_guard l(state_->mutex);
            state_->lines.push_back({level, std::string(text)});
        }
        // The capture's own lock is released by now, so a previous sink that logs can re-enter
        // this one without deadlock.
        if (!forward_) return;
        if (previous_) {
            previous_(level, text);
        } else {
            writeToStderr(level, text);
        }
    });
}

Capture::~Capture() {
    // Under the log lock: another thread may be inside our sink, reading previous_.
    LogState& s = state();
    std::lock_guard lock(s.mutex);
    setSink(std::move(previous_));
}

std::vector<Line> Capture::lines() const {
    std::lock_guard l(state_->mutex);
    return state_->lines;
}

bool Capture::contains(std::string_view fragment, Level level) const {
    std::lock_guard l(state_->mutex);
    for (const Line& line : state_->lines) {
        if (line.level == level && line.text.find(fragment) != std::string::npos) return true;
    }
    return false;
}

bool Capture::contains(std::string_view fragment) const {
    std::lock_guard l(state_->mutex);
    for (const Line& line : state_->lines) {
        if (line.text.find(fragment) != std::string::npos) return true;
    }
    return false;
}

void Capture::clear() {
    std::lock_guard l(state_->mutex);
    state_->lines.clear();
}

}  // namespace kelm::log

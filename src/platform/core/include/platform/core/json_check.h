// Small checks shared by the content parsers that report problems at a JSON pointer.
#pragma once

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::jsoncheck {

// A parse problem at a JSON pointer; parsers throw it and turn it into their error once, at the top.
struct ParseError {
    std::string path;
    std::string reason;
};

[[noreturn]] inline void fail(const std::string& path, const std::string& reason) { throw ParseError{path, reason}; }

// Every key of `o` must be one of `keys`.
inline void onlyKeys(const nlohmann::json& o, const std::string& path, std::initializer_list<const char*> keys) {
    for (auto it = o.begin(); it != o.end(); ++it) {
        bool known = false;
        for (const char* k : keys) known = known || it.key() == k;
        if (!known) fail(path + "/" + it.key(), "unknown key '" + it.key() + "'");
    }
}

// Why a text is not a JSON document: the JSON pointer of the value that failed ("" when the
// text breaks off or is not JSON at that point), the line, and the reason in a person's words.
struct TextError {
    std::string path;
    std::size_t line = 1;
    std::string reason;
};

namespace detail {
// Builds the document like the library's own parser and keeps the pointer of the value being
// read, so an error such as a number too large for a double can name where it is.
class PathTrackingSax {
public:
    using json = nlohmann::json;
    explicit PathTrackingSax(json& out) : dom_(out, false) {}

    bool null() { return value() && dom_.null(); }
    bool boolean(bool v) { return value() && dom_.boolean(v); }
    bool number_integer(json::number_integer_t v) { return value() && dom_.number_integer(v); }
    bool number_unsigned(json::number_unsigned_t v) { return value() && dom_.number_unsigned(v); }
    bool number_float(json::number_float_t v, const std::string& s) { return value() && dom_.number_float(v, s); }
    bool string(json::string_t& v) { return value() && dom_.string(v); }
    bool binary(json::binary_t& v) { return value() && dom_.binary(v); }
    bool start_object(std::size_t n) {
        value();
        frames_.push_back({false, -1, {}, false});
        return dom_.start_object(n);
    }
    bool key(json::string_t& k) {
        frames_.back().key = k;
        frames_.back().hasKey = true;
        return dom_.key(k);
    }
    bool end_object() {
        frames_.pop_back();
        return dom_.end_object();
    }
    bool start_array(std::size_t n) {
        value();
        frames_.push_back({true, -1, {}, false});
        return dom_.start_array(n);
    }
    bool end_array() {
        frames_.pop_back();
        return dom_.end_array();
    }
    bool parse_error(std::size_t pos, const std::string&, const nlohmann::detail::exception& ex) {
        failed = true;
        position = pos;
        errorId = ex.id;
        message = ex.what();
        return false;
    }

    // The pointer of the value the parser is at: the next element of an array, the value
    // after the last key of an object.
    std::string pointer() const {
        std::string p;
        for (size_t i = 0; i < frames_.size(); ++i) {
            const Frame& f = frames_[i];
            // Enclosing arrays are at an element already started; the innermost one is about to
            // start its next.
            if (f.array) p += "/" + std::to_string(i + 1 == frames_.size() ? f.index + 1 : f.index);
            else if (f.hasKey) p += "/" + escape(f.key);
        }
        return p;
    }

    bool failed = false;
    std::size_t position = 0;
    int errorId = 0;
    std::string message;

private:
    struct Frame {
        bool array;
        long long index;
        std::string key;
        bool hasKey;
    };
    // A value starts: it takes the next index of its array.
    bool value() {
        if (!frames_.empty() && frames_.back().array) ++frames_.back().index;
        return true;
    }
    static std::string escape(const std::string& k) {
        std::string out;
        for (char c : k) {
            if (c == '~') out += "~0";
            else if (c == '/') out += "~1";
            else out += c;
        }
        return out;
    }
    std::vector<Frame> frames_;
    nlohmann::detail::json_sax_dom_parser<json> dom_;
};
}  // namespace detail

// Parses a whole JSON text. Never throws: a syntax error, or a number that does not fit a
// double (1e999), comes back as a TextError. A pointer to a value is only given for a value the
// parser read in full; for a value still in an array the index is the element being read.
inline std::optional<TextError> parseText(std::string_view text, nlohmann::json& out) {
    out = nlohmann::json();
    detail::PathTrackingSax sax(out);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &sax);
    } catch (const nlohmann::json::exception& e) {
        sax.failed = true;
        sax.message = e.what();
    }
    if (ok && !sax.failed) return std::nullopt;
    TextError err;
    std::string msg = sax.message;
    // nlohmann's text starts with "[json.exception.parse_error.101] parse error at line 3, ...".
    if (auto at = msg.find("] "); at != std::string::npos) msg = msg.substr(at + 2);
    err.reason = msg.empty() ? std::string("not valid JSON") : msg;
    std::size_t upTo = std::min(sax.position, text.size());
    err.line = 1 + static_cast<std::size_t>(std::count(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(upTo), '\n'));
    // A number overflow is about one value: name it. A syntax error is about a place in the
    // text, which the line already names.
    if (sax.errorId == 406) {
        err.path = sax.pointer();
        auto q = msg.find('\'');
        err.reason = "number too large for a double: " + (q == std::string::npos ? msg : msg.substr(q));
    }
    out = nlohmann::json();
    return err;
}

}  // namespace kelm::jsoncheck

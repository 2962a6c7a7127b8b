// Small checks shared by the content parsers that report problems at a JSON pointer.
#pragma once

#include <nlohmann/json.hpp>

#include <initializer_list>
#include <string>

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

}  // namespace kelm::jsoncheck

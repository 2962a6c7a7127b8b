// Where the client connects. The game passes `--server HOST:PORT`, or a
// host and port from its settings file; with neither it tries the local
// machine and, if no server answers there, runs one embedded in the process
// (see NetSession::connectOrEmbed).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelm::net {

inline constexpr uint16_t kDefaultPort = 27960;
inline constexpr const char* kLocalHost = "127.0.0.1";

struct ConnectSettings {
    std::string host = kLocalHost;  // IPv4 address or host name
    uint16_t port = kDefaultPort;
    // True when nothing was configured: the client may start an embedded
    // server on this machine when none answers.
    bool embedFallback = true;
    // How long to wait for an answer: a configured server, or the probe of
    // the local machine before embedding.
    int connectTimeoutMs = 3000;
    int probeTimeoutMs = 500;
    // Once connected: a server that answers nothing for this long counts as
    // lost (onDisconnected(ConnectionLost)). The embedded server uses it for
    // its clients too.
    int peerTimeoutMs = 5000;
};

// Parses "HOST:PORT" (port 1..65535; HOST not empty, no spaces; IPv6 is not
// supported). nullopt on any fault; `error` then says why.
std::optional<ConnectSettings> parseHostPort(std::string_view text, std::string* error = nullptr);

// Builds the settings from what the game has: a `--server` value, and/or a
// host and port from its settings file (the flag wins). With nothing given
// the result is the local default with embedFallback set; with anything
// given embedFallback is false. nullopt when the flag does not parse.
std::optional<ConnectSettings> resolveConnectSettings(std::optional<std::string_view> serverFlag,
                                                      std::optional<std::string> host = {},
                                                      std::optional<uint16_t> port = {},
                                                      std::string* error = nullptr);

}  // namespace kelm::net

/*
 * Turns a HOST:PORT flag, or a separately stored host and port, into ConnectSettings. A malformed
 * flag yields nullopt rather than falling back to the stored values.
 */
#include "platform/net/connect_settings.h"

#include <charconv>

namespace kelm::net {

std::optional<ConnectSettings> parseHostPort(std::string_view text, std::string* error) {
    auto bad = [&](const char* why) -> std::optional<ConnectSettings> {
        if (error) *error = why;
        return std::nullopt;
    };
    size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) return bad("expected HOST:PORT");
    std::string_view host = text.substr(0, colon), port = text.substr(colon + 1);
    if (host.empty()) return bad("empty host");
    // Splitting at the last colon leaves "::1" as the host of "::1:80", so a colon still present
    // here means IPv6.
    if (host.find(':') != std::string_view::npos || host.front() == '[')
        return bad("IPv6 addresses are not supported");
    for (char c : host)
        if (c <= ' ' || c >= 127) return bad("bad character in host");
    unsigned value = 0;
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // For "80x" parsing stops at the x, so only the end comparison rejects it. The range check
    // must precede the cast, which would wrap 70000 to 4464.
    if (port.empty() || ec != std::errc{} || end != port.data() + port.size() || value == 0 ||
        value > 65535)
        return bad("port must be a number from 1 to 65535");
    ConnectSettings s;
    s.host = std::string(host);
    s.port = static_cast<uint16_t>(value);
    s.embedFallback = false;
    return s;
}

std::optional<ConnectSettings> resolveConnectSettings(std::optional<std::string_view> serverFlag,
                                                      std::optional<std::string> host,
                                                      std::optional<uint16_t> port,
                                                      std::string* error) {
    if (serverFlag) return parseHostPort(*serverFlag, error);
    ConnectSettings s;
    if (host && !host->empty()) {
        s.host = *host;
        s.embedFallback = false;
    }
    // Zero counts as not given, like an empty host above. A port alone keeps the default local
    // host but still turns embedding off.
    if (port && *port != 0) {
        s.port = *port;
        s.embedFallback = false;
    }
    return s;
}

}  // namespace kelm::net

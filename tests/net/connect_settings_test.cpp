/*
 * Checks how the server address is settled: first the parsing of a host:port text, then the
 * precedence of flag over file over local default. Embedding is expected when nothing at all is
 * configured.
 */
#include "platform/net/connect_settings.h"

#include <gtest/gtest.h>

namespace kelm::net {
namespace {

// `host` and `port` are compared only where `ok` is true; rejected rows leave them empty and zero.
struct HostPortCase {
    const char* text;
    bool ok;
    const char* host;
    uint16_t port;
};

TEST(ConnectSettings, ParsesHostPort) {
    // Port bounds are probed from both sides: 1 and 65535 pass, 0 and 65536 fail. IPv6 forms are
    // refused, bracketed or not.
    const HostPortCase cases[] = {
        {"127.0.0.1:27960", true, "127.0.0.1", 27960},
        {"localhost:1", true, "localhost", 1},
        {"play.example:65535", true, "play.example", 65535},
        {"host:0", false, "", 0},
        {"host:65536", false, "", 0},
        {"host:", false, "", 0},
        {":27960", false, "", 0},
        {"host", false, "", 0},
        {"host:12ab", false, "", 0},
        {"host:-5", false, "", 0},
        {"ho st:5", false, "", 0},
        {"[::1]:5", false, "", 0},
        {"::1:5", false, "", 0},
    };
    for (const auto& c : cases) {
        // Fresh for each row, so a message left by an earlier failure can't satisfy the check
        // below.
        std::string err;
        auto s = parseHostPort(c.text, &err);
        // Must be fatal: the lines below dereference `s`.
        ASSERT_EQ(bool(s), c.ok) << c.text;
        if (!c.ok) {
            EXPECT_FALSE(err.empty()) << c.text;
            continue;
        }
        EXPECT_EQ(s->host, c.host);
        EXPECT_EQ(s->port, c.port);
        EXPECT_FALSE(s->embedFallback) << "a configured server is never replaced";
    }
}

TEST(ConnectSettings, NothingConfiguredMeansLocalWithEmbedding) {
    auto s = resolveConnectSettings(std::nullopt);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->host, "127.0.0.1");
    EXPECT_EQ(s->port, kDefaultPort);
    EXPECT_TRUE(s->embedFallback);

    auto fromFile = resolveConnectSettings(std::nullopt, std::string("10.1.2.3"), uint16_t(4000));
    ASSERT_TRUE(fromFile);
    EXPECT_EQ(fromFile->host, "10.1.2.3");
    EXPECT_EQ(fromFile->port, 4000);
    EXPECT_FALSE(fromFile->embedFallback);

    auto portOnly = resolveConnectSettings(std::nullopt, std::nullopt, uint16_t(4001));
    EXPECT_EQ(portOnly->host, "127.0.0.1");
    EXPECT_FALSE(portOnly->embedFallback);

    // The flag wins over the file.
    auto flag = resolveConnectSettings("server.lan:5000", std::string("other"), uint16_t(1));
    ASSERT_TRUE(flag);
    EXPECT_EQ(flag->host, "server.lan");
    EXPECT_EQ(flag->port, 5000);
    // A malformed flag fails the whole resolution instead of falling back to the file's host.
    EXPECT_FALSE(resolveConnectSettings("broken", std::string("other")));
}

}  // namespace
}  // namespace kelm::net

// kelm-server: the standalone room server; with --directory, one server of
// a fleet that shares its rooms through Redis.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>

#include "fleet/redis_directory.h"
#include "server/server.h"

namespace {
// Lets the signal handler, which is given nothing but a signal number, reach the server that lives
// on main's stack. It is non-null only around run().
kelm::server::Server* g_server = nullptr;
void onSignal(int) {
    if (g_server) g_server->requestStop();
}
}  // namespace

// Returns 2 when the directory options are missing or malformed, 1 when the server cannot open and
// 0 after run() has returned. With --list the status is the one listFleet gives.
int main(int argc, char** argv) {
    // The options below write straight into this struct, and capture_default_str() copies the
    // value found there into the help text. A default is therefore changed in ServerSettings, not
    // here.
    kelm::server::ServerSettings s;
    CLI::App app{"kelm-server: room server for online matches"};
    app.set_version_flag("--version", "kelm-server " KELM_VERSION);
    app.add_option("--bind", s.bindAddress, "IPv4 address to bind")->capture_default_str();
    app.add_option("--port", s.port, "UDP port (0 = pick a free one)")->capture_default_str();
    app.add_option("--max-rooms", s.maxRooms, "most rooms at once")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    app.add_option("--max-clients", s.maxClients, "most connections at once")
        ->check(CLI::Range(1, 4095))
        ->capture_default_str();
    app.add_option("--player-ttl", s.playerTtlSeconds, "seconds an inactive player's place is kept")
        ->check(CLI::Range(0.0, 86400.0))
        ->capture_default_str();
    app.add_option("--peer-timeout-ms", s.peerTimeoutMs,
                   "a client silent this long is dropped (its place kept as inactive)")
        ->check(CLI::Range(200, 600000))
        ->capture_default_str();
    // The range is the same as for --max-clients, so this limit can be raised until only the total
    // counts.
    app.add_option("--max-clients-per-address", s.maxClientsPerAddress,
                   "most connections from one IPv4 address")
        ->check(CLI::Range(1, 4095))
        ->capture_default_str();
    app.add_option("--hello-timeout", s.helloTimeoutSeconds,
                   "seconds a new connection may stay silent before its hello")
        ->check(CLI::Range(0.1, 60.0))
        ->capture_default_str();
    // The range stops short of 1 because a full reservation would leave no slot for a connection
    // that has yet to say hello, and nobody new could join.
    app.add_option("--hello-reserved-share", s.helloReservedShare,
                   "share of the connection slots kept for players past their hello")
        ->check(CLI::Range(0.0, 0.95))
        ->capture_default_str();
    app.add_option("--max-rooms-per-address-per-minute", s.maxRoomsPerAddressPerMinute,
                   "rooms one address may create per minute")
        ->check(CLI::Range(1.0, 1e6))
        ->capture_default_str();
    app.add_option("--max-objects-per-room", s.maxObjectsPerRoom,
                   "networked objects alive in one room")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    // With 1000 objects allowed in a room, a share of 0.25 lets the master own 250 and leaves 750
    // for the rest.
    app.add_option("--master-object-share", s.masterObjectShare,
                   "fraction of a room's objects the master may own (the rest is shared out)")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    app.add_option("--max-queued-bytes", s.maxQueuedBytesPerClient,
                   "bytes the server may hold queued for one client before dropping it")
        ->check(CLI::Range(16384, 1 << 30))
        ->capture_default_str();
    app.add_option("--record", s.recordPath,
                   "write every datagram received to this file (for the replay benchmark)");
    app.add_option("--stats-interval", s.statsIntervalSeconds, "seconds between stats lines")
        ->check(CLI::Range(0.1, 3600.0))
        ->capture_default_str();
    app.add_option("--gather-ms", s.gatherMs,
                   "milliseconds the loop gathers datagrams before a pass (0: a pass whenever "
                   "anything arrives; fewer passes cost less at thousands of peers)")
        ->check(CLI::Range(0.0, 20.0))
        ->capture_default_str();
    app.add_flag("--loop-timings", s.loopTimings,
                 "with each stats line, a line on the loop's passes: how busy, and where the "
                 "longest spent its time");
    app.add_option("--socket-buffer-bytes", s.socketBufferBytes,
                   "UDP receive and send buffer asked for (capped by net.core.rmem_max)")
        ->check(CLI::Range(65536, 1 << 30))
        ->capture_default_str();
    // These are kept outside ServerSettings because their rules depend on each other, for example
    // an id is needed only with --directory. They are checked by hand after parsing.
    std::string directory, publicAddress, serverId;
    bool list = false;
    app.add_option("--directory", directory,
                   "the fleet's room directory, redis://[:PASSWORD@]HOST:PORT[/DB] (the password "
                   "may instead come from KELM_REDIS_PASSWORD)");
    app.add_option("--public-address", publicAddress,
                   "HOST:PORT other servers send clients to (with --directory)");
    app.add_option("--server-id", serverId, "this server's id in the fleet, [A-Za-z0-9._-]{1,64}");
    app.add_flag("--list", list, "print the fleet (servers, rooms, players) and exit");
    // The default comes from a fresh DirectorySettings, so the help text and the fleet code cannot
    // drift apart.
    int ticketMs = kelm::fleet::DirectorySettings{}.ticketMs;
    app.add_option("--ticket-ms", ticketMs, "how long a redirect ticket stays good, in ms")
        ->check(CLI::Range(100, 60000))
        ->capture_default_str();
    // This macro contains a return: --help, --version and bad options leave main here, before
    // anything is opened.
    CLI11_PARSE(app, argc, argv);

    // Stays null without --directory, and the later steps use that to tell a standalone server
    // from one in a fleet.
    std::shared_ptr<kelm::fleet::RedisDirectory> dir;
    if (!directory.empty()) {
        std::string why;
        auto url = kelm::fleet::parseDirectoryUrl(directory, &why);
        if (!url) {
            std::fprintf(stderr, "kelm-server: --directory: %s\n", why.c_str());
            return 2;
        }
        // Listing needs only the URL, so it returns before the checks on the public address and
        // the id, which matter only to a server that joins.
        if (list) return kelm::fleet::listFleet(*url, stdout, stderr);
        // HOST alone: the port this server binds (known once it has).
        auto colon = publicAddress.rfind(':');
        // An empty address has no colon either, so it is excluded here and then fails the check
        // below.
        bool hostOnly = colon == std::string::npos && !publicAddress.empty();
        // True when one to five digits, and nothing else, run from that position to the end. Five
        // digits make at most 99999, so the std::stol calls below can neither throw nor overflow.
        auto digits = [&](size_t from) {
            return from < publicAddress.size() && publicAddress.size() - from <= 5 &&
                   publicAddress.find_first_not_of("0123456789", from) == std::string::npos;
        };
        // "a:7777" passes. ":7777" fails because the colon is at 0, "a:" because no digit follows,
        // and "a:70000" has five digits but exceeds 65535.
        bool ok = hostOnly || (colon != std::string::npos && colon > 0 && digits(colon + 1) &&
                               std::stol(publicAddress.substr(colon + 1)) >= 1 &&
                               std::stol(publicAddress.substr(colon + 1)) <= 65535);
        if (!ok || publicAddress.size() > 64 || publicAddress.find(' ') != std::string::npos) {
            std::fprintf(stderr,
                         "kelm-server: --directory needs --public-address HOST[:PORT] (what clients "
                         "of other servers connect to; without a port, the bound one)\n");
            return 2;
        }
        if (!kelm::fleet::validServerId(serverId)) {
            std::fprintf(stderr,
                         "kelm-server: --directory needs --server-id ID (1..64 of A-Z a-z 0-9 . _ "
                         "-), unique in the fleet\n");
            return 2;
        }
        kelm::fleet::DirectorySettings ds;
        ds.url = *url;
        ds.serverId = serverId;
        ds.publicAddress = publicAddress;
        ds.ticketMs = ticketMs;
        dir = std::make_shared<kelm::fleet::RedisDirectory>(ds);
        // Server settings and main now share one directory object, so the address that main
        // completes after open() is the one the server sees.
        s.directory = dir;
    } else if (list) {
        std::fprintf(stderr, "kelm-server: --list needs --directory redis://HOST:PORT\n");
        return 2;
    }

    // Lines go to standard error; tests read the bound port from it.
    setvbuf(stderr, nullptr, _IOLBF, 0);
    kelm::server::Server server(s);
    std::string error;
    if (!server.open(&error)) {
        std::fprintf(stderr, "kelm-server: %s\n", error.c_str());
        return 1;
    }
    // With --port 0 the port is known only after open(), so a bare host is completed here: "a"
    // with bound port 40001 becomes "a:40001". An address that already has a colon is left alone.
    if (dir && dir->publicAddress().find(':') == std::string::npos)
        dir->setPublicAddress(dir->publicAddress() + ":" + std::to_string(server.port()));
    // The pointer is set before the handlers are installed. The other way round, a signal arriving
    // in between would be swallowed by a handler that finds null.
    g_server = &server;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    server.run();
    // The handlers stay installed after run(), so without this a late signal would reach a server
    // that is being destroyed.
    g_server = nullptr;
    return 0;
}

// kelm-server: the standalone room server.
#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>

#include "server/server.h"

namespace {
kelm::server::Server* g_server = nullptr;
void onSignal(int) {
    if (g_server) g_server->requestStop();
}
}  // namespace

int main(int argc, char** argv) {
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
    app.add_option("--max-clients-per-address", s.maxClientsPerAddress,
                   "most connections from one IPv4 address")
        ->check(CLI::Range(1, 4095))
        ->capture_default_str();
    app.add_option("--hello-timeout", s.helloTimeoutSeconds,
                   "seconds a new connection may stay silent before its hello")
        ->check(CLI::Range(0.1, 60.0))
        ->capture_default_str();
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
    app.add_option("--master-object-share", s.masterObjectShare,
                   "fraction of a room's objects the master may own (the rest is shared out)")
        ->check(CLI::Range(0.0, 1.0))
        ->capture_default_str();
    app.add_option("--max-queued-bytes", s.maxQueuedBytesPerClient,
                   "bytes the server may hold queued for one client before dropping it")
        ->check(CLI::Range(16384, 1 << 30))
        ->capture_default_str();
    app.add_option("--stats-interval", s.statsIntervalSeconds, "seconds between stats lines")
        ->check(CLI::Range(0.1, 3600.0))
        ->capture_default_str();
    app.add_option("--socket-buffer-bytes", s.socketBufferBytes,
                   "UDP receive and send buffer asked for (capped by net.core.rmem_max)")
        ->check(CLI::Range(65536, 1 << 30))
        ->capture_default_str();
    CLI11_PARSE(app, argc, argv);

    // Lines go to standard error; tests read the bound port from it.
    setvbuf(stderr, nullptr, _IOLBF, 0);
    kelm::server::Server server(s);
    std::string error;
    if (!server.open(&error)) {
        std::fprintf(stderr, "kelm-server: %s\n", error.c_str());
        return 1;
    }
    g_server = &server;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    server.run();
    g_server = nullptr;
    return 0;
}

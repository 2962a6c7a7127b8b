// The room server: rooms, players, networked objects, remote calls and state
// streams on ENet. It holds no game logic: objects are template names with a
// position, rotation, interest group, owner and id; remote calls and stream
// values are forwarded after strict decoding and the ownership checks.
//
// One thread runs everything (run(), or start() for a thread of its own), so
// rooms need no locks. The game embeds a Server on a thread when no server
// answers; kelm-server runs one on its main thread.
//
// Abuse it holds (see ServerSettings): per-address connection and room
// caps, a bounded share of silent connections, per-player object shares, a
// cap on what is queued for one client, packet-counting rate caps that
// disconnect rather than drop a reliable message.
//
// A fleet (ServerSettings::directory, see server/room_directory.h): random
// joins, joins by name and rejoins also look at the other servers' rooms and
// may answer with a Redirect; a JoinTicket of another server's redirect is
// checked with the directory before the player enters. While the directory
// is down, joins are served from this server's rooms and tickets refused.
//
// What it cannot do: IPv6 (ENet 1.3 is IPv4 only), persistence across
// restarts, several lobbies or room property filters, interest-group
// filtering (the group is stored and forwarded, not used for routing). A
// flood of half-open ENet handshakes (never acknowledged, or from forged
// addresses) holds ENet peer slots until ENet's own connect timeout; that
// needs a filter in front of the socket.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server/server_settings.h"

namespace kelm::server {

struct ServerStats {
    uint64_t rooms = 0, clients = 0;
    uint64_t messagesIn = 0, messagesOut = 0;  // totals since start
    uint64_t bytesIn = 0, bytesOut = 0;        // payload bytes (without ENet/UDP headers)
    uint64_t datagramsIn = 0, datagramsOut = 0;  // UDP datagrams (acknowledgements and pings too)
    uint64_t malformed = 0, refused = 0, rateDrops = 0, kicked = 0;
    uint64_t refusedConnections = 0;  // per-address cap, silent ones made way
    // Memory the server holds, by its own accounting (sampled 10 times a
    // second): packets queued for clients (ours and ENet's, unsent or
    // unacknowledged), received data waiting in ENet, the rooms' creation
    // caches, and how many connections have not sent their hello.
    uint64_t queuedBytes = 0, incomingBytes = 0, cachedBytes = 0, objects = 0, silent = 0;
};

// How long the loop's passes took (ServerSettings::loopTimings). A pass is
// one wait for datagrams and the work they bring: ENet's sending and
// receiving, handling the events, the periodic sweep (every 0.1 s), the
// stats line and the flush of the queued relays. A datagram that arrives
// during a pass waits for the end of it, so the longest passes bound the
// relay delay the server itself adds. Busy time leaves out the idle wait.
struct LoopTimings {
    // passes[i]: passes whose busy time was under 0.125 ms * 2^i; the last
    // bucket holds the rest (256 ms and longer).
    static constexpr int kBuckets = 13;
    std::array<uint64_t, kBuckets> passes{};
    static double bucketLimitMs(int i) { return 0.125 * double(1u << i); }
    struct Pass {
        double busyMs = 0;      // the whole pass without the idle wait
        double enetMs = 0;      // inside ENet: sends, receives (its CPU time in the waiting call)
        double eventsMs = 0;    // handling the events
        double sweepMs = 0;     // the periodic sweep of clients and rooms
        double statsMs = 0;     // the stats line and the memory trim after it
        double flushMs = 0;     // closing the reliable bundles
        double offCpuMs = 0;    // busy time the thread was not running (preempted)
        uint32_t events = 0;
        uint32_t streamPackets = 0;  // of the events, stream packets received
        uint32_t datagrams = 0;      // datagrams ENet read in the pass
        double atSeconds = 0;   // since the loop started
    };
    std::vector<Pass> longest;  // the longest few, longest first
    uint64_t count = 0;
    double busySeconds = 0, seconds = 0;  // busy time and wall time covered
};

class Server {
public:
    explicit Server(ServerSettings settings = {});
    ~Server();
    Server(const Server&) = delete;
    Server& operator=(const Server&) = delete;

    // Binds the socket. False with a reason when the address cannot be bound.
    bool open(std::string* error = nullptr);
    // The bound UDP port (after open()).
    uint16_t port() const;

    // Runs the loop on the calling thread until requestStop(); opens first if
    // needed. On return every client has been sent a disconnect.
    void run();
    // open() and run() on a thread of its own.
    bool start(std::string* error = nullptr);
    // Safe from a signal handler and from any thread.
    void requestStop() { stop_.store(true, std::memory_order_relaxed); }
    // requestStop() and wait for the thread started by start().
    void stop();
    bool running() const { return running_.load(); }

    // Snapshot of the counters; safe from any thread.
    ServerStats stats() const;
    // CPU seconds the loop thread has used (thread CPU clock).
    double cpuSeconds() const { return cpuNanos_.load() * 1e-9; }
    // Pass timings since the last reset (empty unless settings.loopTimings);
    // safe from any thread.
    LoopTimings loopTimings(bool reset = false) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> running_{false};
    std::atomic<int64_t> cpuNanos_{0};
};

}  // namespace kelm::server

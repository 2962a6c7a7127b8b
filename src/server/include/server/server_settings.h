// Settings of the room server, with the defaults kelm-server runs with.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "server/room_directory.h"
#include "wire/wire_values.h"

namespace kelm::server {

inline constexpr uint16_t kDefaultPort = 27960;

struct ServerSettings {
    // Address to bind: an IPv4 address or host name; "0.0.0.0" binds all.
    std::string bindAddress = "127.0.0.1";
    // UDP port; 0 lets the system pick one (read it back with Server::port()).
    uint16_t port = kDefaultPort;
    // Rooms at once. A room whose every player is inactive does not hold a
    // new room back: at the cap, the oldest such room is closed for it.
    size_t maxRooms = 2000;
    size_t maxClients = 4000;  // ENet peers, 1..4095
    // Connections from one IPv4 address at once; more are refused at once.
    // Room for a LAN party behind one NAT, and for the test runs that start
    // dozens of game processes on one machine.
    size_t maxClientsPerAddress = 64;
    // Share of maxClients kept for players who completed the hello: silent
    // new connections hold at most the rest, and when they are full the
    // oldest silent one makes way for the newest.
    double helloReservedShare = 0.25;
    // Rooms one address may create per minute (a steady rate with a burst of
    // this many). Matchmaking races create and drop rooms quickly, so this
    // stays well above what 64 honest players need.
    double maxRoomsPerAddressPerMinute = 120;
    double playerTtlSeconds = 60.0;  // how long an inactive player's place is kept
    uint8_t maxPlayersPerRoom = 16;  // a room asking for more gets this many

    wire::Limits limits;              // message size, strings, arrays, names
    size_t maxObjectsPerRoom = 4096;  // networked objects alive in one room
    // Each player may own its share of that cap: the master this fraction
    // (its battle units), the others the rest in equal parts. In a room of
    // two with 0.5: half each.
    double masterObjectShare = 0.5;

    // Per-client caps (token buckets: steady rate, burst = rate * burstSeconds).
    // Packets count, not messages (a client bundles each flush into one
    // packet). A reliable packet over the cap disconnects its sender, with a
    // log line; it is never dropped. Stream packets over it are dropped.
    double maxMessagesPerSecond = 400;
    double maxBytesPerSecond = 256 * 1024;
    double burstSeconds = 2.0;
    // Malformed messages before the sender is disconnected.
    int maxMalformed = 8;
    // Stream packets dropped for exceeding the caps, within one stats period,
    // before the sender is disconnected.
    int maxRateDrops = 2000;

    // UDP socket buffers. The server's one socket takes every match's
    // traffic (about 23 KB/s per match at 200 streamed units): when its
    // thread is not scheduled for a moment, the buffer must hold what comes
    // meanwhile, or datagrams are lost and a lost reliable one waits for
    // ENet's backed-off resend (the delay spikes of a loaded server). 16 MiB
    // holds about 0.3 s of 2,000 matches. The kernel caps the size at
    // net.core.rmem_max unless the process may raise it (CAP_NET_ADMIN); the
    // start line logs what it got.
    int socketBufferBytes = 16 * 1024 * 1024;

    // Writes every datagram received, with its time, client and channel, to
    // this file (see server/recording.h); empty: no recording. For the
    // replay benchmark and for looking at a match's traffic; the file holds
    // the players' messages as they came, so it is the operator's to keep.
    std::string recordPath;

    double statsIntervalSeconds = 10.0;
    // How long the loop gathers datagrams before a pass (0..20 ms; 0: a
    // pass whenever anything arrives). Each pass costs ENet a walk of every
    // peer slot; at a few thousand peers a pass for every few datagrams
    // spends most of the core on those walks. A backlog is read at once.
    // Adds up to this much to a relay's delay.
    double gatherMs = 1.0;
    // Time every pass of the loop (Server::loopTimings, and a line with the
    // stats line): a histogram and the longest passes with where their time
    // went. Costs two clock reads per part of a pass.
    bool loopTimings = false;
    // Connections that send no Hello within this time are dropped. A hello
    // takes one round trip, but on a lossy link ENet resends a lost one with
    // backoff (about 0.5, 1.5 and 3.5 s after the first try at a 200 ms round
    // trip): 5 s lets such a player in at the first connection instead of a
    // reconnect seconds later. Silent connections are still capped by the
    // reserved share below.
    double helloTimeoutSeconds = 5.0;
    // What the server may hold queued for one client (its reliable and
    // stream packets not yet sent or acknowledged). A client that stops
    // reading is disconnected once over it, and the memory is freed.
    size_t maxQueuedBytesPerClient = 1 << 20;
    // A client that answers nothing for this long is dropped (its place is
    // kept as inactive), so the other player learns of it within this time.
    int peerTimeoutMs = 5000;

    // The fleet's room directory (kelm-server --directory). Null: this
    // process alone, as the embedded server always runs. With one, random
    // joins, joins by name and rejoins look across the fleet and may answer
    // with a redirect; tickets of other servers' redirects are checked here.
    std::shared_ptr<RoomDirectory> directory;

    // One line per call, without a trailing newline. Empty: standard error.
    std::function<void(std::string_view)> log;
};

}  // namespace kelm::server

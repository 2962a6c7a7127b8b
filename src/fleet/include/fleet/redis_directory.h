// The room directory of a fleet of kelm-server processes, held in Redis.
//
// Each server registers itself with a heartbeat (a hash with a 3 s expiry,
// renewed every second), lists its rooms (name, server, version, places,
// created at) and publishes its load. Random join across the fleet is one
// Lua script: it walks the open rooms of a version oldest first (to the end
// of the list if need be), drops entries that cannot take anyone (rooms of
// servers whose heartbeat is gone, full or closed), counts the places held
// by tickets still in flight, and reserves one place with a one-use ticket,
// all atomically, so two clients never get the last place of one room. A
// server that dies stops beating; its rooms are skipped at once and swept
// out (by any server) within a second of the expiry.
//
// Threads. hiredis is synchronous: a worker thread of this class owns the
// connection and makes every call, pipelined in batches, with a 500 ms
// timeout on connect and on each read. The server's loop only queues
// requests and collects answers (see server/room_directory.h), so a slow or
// lost Redis delays the joins that need it, never a running match. While
// Redis is gone the worker retries once a second; requests that need an
// answer are failed at once, so the server falls back to its own rooms.
// Publishes are dropped (all rooms are published again on return); removals
// are kept and go first on return, or a room closed meanwhile would stay
// listed under a live server and draw every random join of the fleet.
//
// Keys (prefix "kelm:"): srv:ID (hash: addr, inst, clients, rooms, players,
// started, beat; expiring), servers (set of ids), srvrooms:ID (set of room
// names), room:NAME (hash: server, version, max, players, open, listed,
// created), open:VERSION (sorted set of listed rooms by creation time),
// resv:NAME (sorted set: ticket -> expiry), ticket:HEX (room name, expiring).
//
// Limits: one Redis (or a primary under Sentinel, reached through its
// address); the scripts touch keys they compute, so Redis Cluster is not
// supported. No TLS (hiredis 0.14). Clock: expiries come from Redis's own
// TIME, so the servers' clocks need not agree.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "server/room_directory.h"

struct redisContext;

namespace kelm::fleet {

// redis://[:PASSWORD@]HOST[:PORT][/DB]. The password may also come from the
// environment (KELM_REDIS_PASSWORD), so it need not stand on a command line.
struct DirectoryUrl {
    std::string host;
    int port = 6379;
    int db = 0;
    std::string password;
    // For logs: the address with the password masked.
    std::string display() const;
};
std::optional<DirectoryUrl> parseDirectoryUrl(std::string_view text, std::string* error = nullptr);

// A server id: 1..64 of [A-Za-z0-9._-].
bool validServerId(std::string_view id);

struct DirectorySettings {
    DirectoryUrl url;
    std::string serverId;
    std::string publicAddress;  // HOST:PORT clients are sent to
    int heartbeatMs = 1000;     // beat and sweep period
    int expiryMs = 3000;        // a server not heard for this long is gone
    // How long a ticket (and its reserved place) lasts. No longer than a
    // client waits for its redirect (its connect timeout, 3 s by default): a
    // ticket that outlives the client's patience could seat, at the other
    // server, a player that has already given up and made a room of its own,
    // and its opponent would see someone enter who never plays.
    int ticketMs = 3000;
    int timeoutMs = 500;        // connect and read timeout of one call
    int retryMs = 1000;         // reconnect period while Redis is gone
    size_t maxQueued = 20000;   // requests waiting; past it they fail at once
};

class RedisDirectory final : public server::RoomDirectory {
public:
    explicit RedisDirectory(DirectorySettings settings);
    ~RedisDirectory() override;

    void start(std::function<void(std::string_view)> log) override;
    void stop() override;
    const std::string& serverId() const override { return settings_.serverId; }
    const std::string& publicAddress() const override { return settings_.publicAddress; }
    // Before start() only (the address may name the port once it is bound).
    void setPublicAddress(std::string address) { settings_.publicAddress = std::move(address); }
    bool up() const override { return up_.load(); }
    std::string describe() const override;

    void take(uint64_t tag, std::string_view version, std::string_view room) override;
    void redeem(uint64_t tag, std::string_view room, std::string_view ticket) override;
    void locate(uint64_t tag, std::string_view room) override;
    void publish(server::DirectoryRoom room) override;
    void remove(std::string_view room, std::string_view version) override;
    void setLoad(const server::DirectoryLoad& load) override;
    void poll(std::vector<server::DirectoryAnswer>& out) override;

private:
    struct Request {
        enum class Op { Take, Redeem, Locate, Publish, Remove } op = Op::Take;
        uint64_t tag = 0;
        std::string a, b, ticket;
        server::DirectoryRoom room;
    };
    void push(Request r);
    void run();
    bool connect();
    void disconnect(const std::string& why);
    void beat();
    void serve(std::vector<Request>& batch);
    void answer(server::DirectoryAnswer a);
    void failRequest(const Request& r, const std::string& why);
    // Removals that could not go out (Redis away or swamped): sent when it is
    // back, or, past maxQueued of them, this server's list is dropped whole.
    void keepRemoval(Request r);
    void sendLostRemovals();
    void log(const std::string& line);

    DirectorySettings settings_;
    std::string instance_;  // random id of this process's registration
    std::function<void(std::string_view)> log_;
    std::atomic<bool> up_{false}, stop_{false};
    std::atomic<int> servers_{0};
    std::atomic<int64_t> downSince_{0};  // steady ms, 0 while up

    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<Request> requests_;
    std::vector<server::DirectoryAnswer> answers_;
    server::DirectoryLoad load_;
    std::vector<Request> lostRemovals_;
    bool dropOwnRooms_ = false;
    std::thread worker_;

    // Worker only.
    redisContext* ctx_ = nullptr;
    std::vector<std::string> shas_;
    int64_t startedMs_ = 0;
    bool everUp_ = false;
    std::string lastConnectError_;
};

// Prints the fleet (servers, rooms, players) as kelm-server --list does.
// Returns 0, or 1 with a reason on `err` when Redis cannot be read.
int listFleet(const DirectoryUrl& url, std::FILE* out, std::FILE* err, int timeoutMs = 2000);

}  // namespace kelm::fleet

// The room directory a fleet of room servers shares (see fleet/redis_directory.h
// for the one we run). The server talks to it only through this interface,
// so the server library (and the game, which embeds it) carries no client of
// the store; a server without a directory is the single process of old.
//
// Every call is made on the server's loop thread and must return at once:
// requests are queued and their answers come back through poll(), which the
// loop calls once per pass. A directory that is slow or gone therefore
// delays only the joins that wait on it, never a running match.
//
// Places. The directory is the authority on free places across the fleet:
// take() reserves a place (and issues the one-use ticket for it), the
// holding server counts that reservation against its room until publish()
// reports the player in (`consumed`) or the reservation runs out. So two
// clients never get the last place of one room, whichever servers they ask.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelm::server {

// A room as the directory shows it.
struct DirectoryRoom {
    std::string name, version;
    uint32_t maxPlayers = 0, players = 0;  // players: places held, inactive ones included
    bool open = false;    // joinable by name (not closed by its master)
    bool listed = false;  // joinable at random: open, visible, with an active player
    std::vector<std::string> consumed;  // reservations (ticket ids) now in the room
};

// What this server publishes with its heartbeat; the fleet list shows it.
struct DirectoryLoad {
    uint64_t rooms = 0, clients = 0, players = 0;
};

struct DirectoryAnswer {
    enum class Kind {
        Take,     // a place taken (room set) or none anywhere (room empty)
        Redeem,   // a ticket checked
        Locate,   // where a room is
        Changed,  // the directory went up or down (up says which)
    };
    Kind kind = Kind::Take;
    uint64_t tag = 0;  // the caller's tag of the request
    bool ok = false;   // false: the directory failed the request (down, timeout)
    std::string room, server, address;  // Take/Locate: the room, its server id and address
    std::string ticket;                 // Take: the ticket id (32 hex digits)
    std::string error;                  // Redeem refused / failure text
    bool up = false;                    // Changed
};

class RoomDirectory {
public:
    virtual ~RoomDirectory() = default;

    // Starts the directory's own work (connection, heartbeat). `log` takes
    // one line per call, from any thread.
    virtual void start(std::function<void(std::string_view)> log) = 0;
    virtual void stop() = 0;

    // This server's id and the address clients are sent to.
    virtual const std::string& serverId() const = 0;
    virtual const std::string& publicAddress() const = 0;
    // Whether the directory answers now (as last seen).
    virtual bool up() const = 0;
    // One short phrase for the stats line, e.g. "up servers=3 open=12".
    virtual std::string describe() const = 0;

    // Reserves a place in the oldest open room of `version` anywhere (or in
    // the room `room` when given), with a ticket for it. Answer: Take.
    virtual void take(uint64_t tag, std::string_view version, std::string_view room) = 0;
    // Checks and uses up a ticket for `room` on this server. Answer: Redeem.
    virtual void redeem(uint64_t tag, std::string_view room, std::string_view ticket) = 0;
    // Finds the server of a room. Answer: Locate.
    virtual void locate(uint64_t tag, std::string_view room) = 0;
    // Publishes a room of this server (new or changed), or takes it away.
    virtual void publish(DirectoryRoom room) = 0;
    virtual void remove(std::string_view room, std::string_view version) = 0;
    virtual void setLoad(const DirectoryLoad& load) = 0;

    // Answers that arrived since the last call, in order.
    virtual void poll(std::vector<DirectoryAnswer>& out) = 0;
};

}  // namespace kelm::server

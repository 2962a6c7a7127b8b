#include "server/server.h"

#include <enet/enet.h>
#include <enet/time.h>
#include <sys/socket.h>
#include <time.h>
#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <map>
#include <mutex>
#include <random>
#include <unordered_map>
#include <vector>

#include "server/owner_index.h"
#include "server/recording.h"
#include "wire/wire_protocol.h"

namespace kelm::server {

using namespace kelm::wire;
using Clock = std::chrono::steady_clock;

namespace {

double secondsBetween(Clock::time_point a, Clock::time_point b) {
    return std::chrono::duration<double>(b - a).count();
}

// Adds the wall time of its scope to `ms` when `on`.
struct Timer {
    bool on;
    double& ms;
    Clock::time_point start;
    Timer(bool enabled, double& into)
        : on(enabled), ms(into), start(enabled ? Clock::now() : Clock::time_point{}) {}
    ~Timer() {
        if (on) ms += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
};

int64_t threadCpuNanos() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return int64_t(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// A peer that answers nothing is dropped after about `ms` by the silence check
// in the service loop; ENet pings an idle peer every interval so a live one is
// never silent. ENet's own give-up on one unacknowledged command is set much
// later: on a lossy link a command and its resends can all be lost for a few
// seconds while the peer is plainly alive (its other packets arrive).
void setPeerTimeout(ENetPeer* peer, int ms) {
    ms = std::max(ms, 200);
    uint32_t ping = uint32_t(std::min(500, ms / 5));
    enet_peer_ping_interval(peer, ping);
    enet_peer_timeout(peer, 0, uint32_t(ms) * 4, uint32_t(ms) * 8);
}

void initEnetOnce() {
    static std::once_flag once;
    std::call_once(once, [] { enet_initialize(); });
}

struct Bucket {
    double tokens = 0, rate = 0, cap = 0;
    Clock::time_point last;
    void init(double r, double burstSeconds, Clock::time_point now) {
        rate = r;
        cap = r * burstSeconds;
        tokens = cap;
        last = now;
    }
    bool take(double n, Clock::time_point now) {
        tokens = std::min(cap, tokens + rate * secondsBetween(last, now));
        last = now;
        if (tokens < n) return false;
        tokens -= n;
        return true;
    }
};

// Bytes ENet holds for a peer: commands waiting to go out and reliable ones
// sent but not yet acknowledged (a client that stops reading grows these).
size_t enetQueuedBytes(ENetPeer* peer) {
    size_t n = 0;
    auto sum = [&](ENetList& list) {
        for (ENetListIterator it = enet_list_begin(&list); it != enet_list_end(&list);
             it = enet_list_next(it)) {
            auto* cmd = reinterpret_cast<ENetOutgoingCommand*>(it);
            n += sizeof(ENetOutgoingCommand) + (cmd->packet ? cmd->fragmentLength : 0);
        }
    };
    sum(peer->outgoingCommands);
    sum(peer->sentReliableCommands);
    sum(peer->sentUnreliableCommands);
    return n;
}

// 32 hex digits <-> the two halves of a ticket.
std::string ticketHex(uint64_t hi, uint64_t lo) {
    static const char* hex = "0123456789abcdef";
    std::string s(32, '0');
    for (int i = 0; i < 16; ++i) {
        s[size_t(15 - i)] = hex[(hi >> (4 * i)) & 0xF];
        s[size_t(31 - i)] = hex[(lo >> (4 * i)) & 0xF];
    }
    return s;
}

bool parseTicketHex(const std::string& s, uint64_t& hi, uint64_t& lo) {
    if (s.size() != 32) return false;
    hi = lo = 0;
    for (size_t i = 0; i < 32; ++i) {
        char c = s[i];
        uint64_t d = (c >= '0' && c <= '9')   ? uint64_t(c - '0')
                     : (c >= 'a' && c <= 'f') ? uint64_t(c - 'a' + 10)
                                              : 99;
        if (d == 99) return false;
        uint64_t& half = i < 16 ? hi : lo;
        half = (half << 4) | d;
    }
    return true;
}

// "HOST:PORT" as another server published it; false when it is not one.
bool splitAddress(const std::string& a, size_t maxHost, std::string& host, uint32_t& port) {
    size_t colon = a.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon > maxHost || colon + 1 >= a.size() ||
        a.size() - colon > 6)
        return false;
    uint32_t p = 0;
    for (size_t i = colon + 1; i < a.size(); ++i) {
        if (a[i] < '0' || a[i] > '9') return false;
        p = p * 10 + uint32_t(a[i] - '0');
    }
    if (p == 0 || p > 65535) return false;
    host = a.substr(0, colon);
    port = p;
    return true;
}

std::string addressText(uint32_t host) {
    const auto* b = reinterpret_cast<const uint8_t*>(&host);  // network order
    return std::to_string(b[0]) + "." + std::to_string(b[1]) + "." + std::to_string(b[2]) + "." +
           std::to_string(b[3]);
}

struct Room;

struct Client {
    uint32_t id = 0;
    ENetPeer* peer = nullptr;
    uint32_t host = 0;          // IPv4 address, network order
    Clock::time_point heardAt;  // its last message or datagram
    uint32_t incomingSeen = 0;  // ENet's bytes from it this second, at the last sweep
    Clock::time_point connectedAt;
    bool hello = false;
    bool kicked = false;
    std::string version, nickname;
    Room* room = nullptr;
    uint32_t actor = 0;
    Bucket messages, bytes;
    int malformed = 0;
    int rateDrops = 0;
    Clock::time_point lastWarning{};
    uint8_t sendRate = 0, streamRate = 0;
    uint64_t directoryTag = 0;  // its request to the room directory in flight, if any
    // Reliable messages for this client since the last flush: one packet.
    BundleWriter out;
};

struct Slot {
    uint32_t actor = 0;
    size_t objects = 0;  // networked objects this player owns
    std::string nickname;
    Client* client = nullptr;  // null while inactive
    uint64_t token = 0;
    Clock::time_point inactiveSince;
};

struct Object {
    uint32_t owner = 0;
    uint64_t seq = 0;
    std::vector<uint8_t> creation;  // encoded Instantiated message for later joiners
};

struct Room {
    uint64_t serial = 0;
    std::string name, version;
    uint8_t maxPlayers = 2;
    bool open = true, visible = true;
    std::vector<Slot> slots;  // in actor order
    uint32_t master = 0;
    uint32_t nextActor = 1;
    std::string scene;
    std::unordered_map<uint32_t, Object> objects;
    OwnerIndex owners;  // the same objects' owners, for the stream checks
    uint64_t nextSeq = 0;
    size_t cachedBytes = 0;  // creation messages kept for later joiners

    Slot* slot(uint32_t actor) {
        for (auto& s : slots)
            if (s.actor == actor) return &s;
        return nullptr;
    }
    size_t active() const {
        size_t n = 0;
        for (auto& s : slots) n += s.client != nullptr;
        return n;
    }
};

}  // namespace

struct Server::Impl {
    explicit Impl(ServerSettings s) : settings(std::move(s)), rng(std::random_device{}()) {}

    // --record: null unless asked for, so the loop pays one test per event.
    std::unique_ptr<RecordingWriter> recorder;
    Clock::time_point recordStart;
    void record(ENetPeer* peer, RecordedPacket::Kind kind, const ENetPacket* packet,
                uint8_t channel) {
        auto* c = static_cast<Client*>(peer->data);
        if (!c) return;
        uint64_t us = uint64_t(
            std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - recordStart)
                .count());
        bool ok = packet ? recorder->write(us, c->id, kind, channel,
                                           packet->flags & ENET_PACKET_FLAG_RELIABLE, packet->data,
                                           uint32_t(packet->dataLength))
                         : recorder->write(us, c->id, kind, 0, false, nullptr, 0);
        if (!ok) {
            log("recording to " + settings.recordPath + " failed (disk full?); it ends after " +
                std::to_string(recorder->records()) + " records, the server runs on");
            recorder.reset();
        }
    }

    ServerSettings settings;
    ENetHost* host = nullptr;
    uint16_t boundPort = 0;
    std::mt19937_64 rng;
    std::random_device entropy;

    uint32_t nextClientId = 1;
    std::unordered_map<uint32_t, std::unique_ptr<Client>> clients;
    std::unordered_map<std::string, std::unique_ptr<Room>> rooms;
    std::map<uint64_t, Room*> roomsByAge;  // fill order for random join
    uint64_t nextRoomSerial = 1;

    mutable std::mutex statsMutex;
    ServerStats totals;
    ServerStats lastPeriod;
    Clock::time_point lastStats, lastSweep;
    int64_t lastStatsCpu = 0;  // the loop thread's CPU time at the last stats line

    std::vector<uint8_t> scratch;
    StreamBatch streamBatch;  // onStream's, kept for its capacity
    std::vector<StreamAck> acksIn;  // onAcks', likewise
    std::vector<uint32_t> dirty;                         // clients with reliable messages to flush
    std::unordered_map<uint32_t, size_t> perAddress;     // connections by address
    std::unordered_map<uint32_t, Bucket> roomCreations;  // by address
    std::deque<uint32_t> silentOrder;  // client ids in connect order, until their hello
    size_t silentCount = 0;
    size_t cachedBytes = 0;
    size_t objectCount = 0;
    Clock::time_point lastAddressWarning{};
    uint64_t peakHeld = 0;  // most memory held (by the counters) since the last trim
    std::vector<std::span<const uint8_t>> bundled;

    // ---- pass timings (settings.loopTimings)
    LoopTimings timings;              // since the last reset; under statsMutex
    LoopTimings::Pass periodLongest;  // since the last stats line
    uint64_t periodPasses = 0;
    double periodBusy = 0;
    double sweepMs = 0, statsMs = 0;  // of the pass under way
    Clock::time_point loopStart;

    void notePass(const LoopTimings::Pass& p, double wallSeconds) {
        int b = 0;
        while (b < LoopTimings::kBuckets - 1 && p.busyMs >= LoopTimings::bucketLimitMs(b)) ++b;
        ++periodPasses;
        periodBusy += p.busyMs * 1e-3;
        if (p.busyMs > periodLongest.busyMs) periodLongest = p;
        std::lock_guard lk(statsMutex);
        ++timings.passes[size_t(b)];
        ++timings.count;
        timings.busySeconds += p.busyMs * 1e-3;
        timings.seconds += wallSeconds;
        auto& l = timings.longest;
        constexpr size_t kKeep = 8;
        if (l.size() < kKeep || p.busyMs > l.back().busyMs) {
            auto at = std::find_if(l.begin(), l.end(),
                                   [&](const LoopTimings::Pass& q) { return p.busyMs > q.busyMs; });
            l.insert(at, p);
            if (l.size() > kKeep) l.pop_back();
        }
    }

    // ---- the fleet's room directory (null without --directory)
    RoomDirectory* dir = nullptr;
    struct Pending {
        enum class Op { Random, ByName, Rejoin, Ticket } op = Op::Random;
        uint32_t client = 0;
        std::string room, ticket;
    };
    std::unordered_map<uint64_t, Pending> pendingDir;  // by tag
    uint64_t nextTag = 1;
    // Rooms to publish again, with the reservations (tickets) now in them.
    std::unordered_map<std::string, std::vector<std::string>> dirtyRooms;
    std::vector<DirectoryAnswer> answers;
    Clock::time_point lastLoad{}, lastDownWarning{};
    uint64_t redirects = 0, ticketJoins = 0, ticketsRefused = 0, localOnly = 0;
    // Good tickets whose room closed (its last player left) before their
    // player came: a race nobody can prevent, unlike the refusals above.
    uint64_t ticketsRoomGone = 0;

    // ---------------------------------------------------------------- logging
    void log(const std::string& line) {
        if (settings.log) {
            settings.log(line);
            return;
        }
        std::fprintf(stderr, "kelm-server: %s\n", line.c_str());
        std::fflush(stderr);
    }

    bool mayWarn(Client& c, Clock::time_point now) {
        if (secondsBetween(c.lastWarning, now) < 1.0 && c.lastWarning != Clock::time_point{})
            return false;
        c.lastWarning = now;
        return true;
    }

    std::string who(const Client& c) const {
        return "client " + std::to_string(c.id) + " '" + c.nickname + "'";
    }

    // ---------------------------------------------------------------- sending
    void countOut(size_t bytes, size_t n = 1) {
        std::lock_guard lk(statsMutex);
        totals.messagesOut += n;
        totals.bytesOut += bytes * n;
    }

    void sendPacket(Client& c, std::span<const uint8_t> bytes) {
        ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), ENET_PACKET_FLAG_RELIABLE);
        if (enet_peer_send(c.peer, kChannelReliable, p) != 0) enet_packet_destroy(p);
    }

    // Queues a reliable message; flushClients() sends each client's queue as
    // one packet (or a few, at the bundle size), in order.
    void sendRaw(Client& c, std::span<const uint8_t> bytes) {
        if (!c.peer || c.kicked) return;
        if (c.out.count() == 0) dirty.push_back(c.id);
        c.out.add(bytes, [&](std::span<const uint8_t> p) { sendPacket(c, p); });
        countOut(bytes.size());
    }

    void flushClients() {
        for (uint32_t id : dirty) {
            auto it = clients.find(id);
            if (it == clients.end()) continue;
            Client& c = *it->second;
            if (c.kicked || !c.peer) continue;
            c.out.finish([&](std::span<const uint8_t> p) { sendPacket(c, p); });
        }
        dirty.clear();
    }

    void send(Client& c, const ServerMessage& m) {
        scratch.clear();
        encode(m, scratch);
        sendRaw(c, scratch);
    }

    // Queues a reliable message for every active player of the room except `except`.
    void broadcastRaw(Room& room, std::span<const uint8_t> bytes, const Client* except) {
        for (auto& s : room.slots)
            if (s.client && s.client != except) sendRaw(*s.client, bytes);
    }

    // Sends one stream packet, shared, to every active player but `except`.
    void broadcastStream(Room& room, const std::vector<uint8_t>& bytes, const Client* except) {
        ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), 0);
        size_t sent = 0;
        for (auto& s : room.slots) {
            if (!s.client || s.client == except || s.client->kicked) continue;
            if (enet_peer_send(s.client->peer, kChannelStream, p) == 0) ++sent;
        }
        if (p->referenceCount == 0) enet_packet_destroy(p);
        if (sent) countOut(bytes.size(), sent);
    }

    void broadcast(Room& room, const ServerMessage& m, const Client* except) {
        scratch.clear();
        encode(m, scratch);
        broadcastRaw(room, scratch, except);
    }

    // ---------------------------------------------------------------- faults
    void kick(Client& c, const std::string& why) {
        if (c.kicked) return;
        log(who(c) + " disconnected: " + why);
        {
            std::lock_guard lk(statsMutex);
            ++totals.kicked;
        }
        if (c.room) leaveRoom(c, false);
        c.kicked = true;
        enet_peer_disconnect(c.peer, 0);
    }

    void malformed(Client& c, const char* why, Clock::time_point now) {
        {
            std::lock_guard lk(statsMutex);
            ++totals.malformed;
        }
        ++c.malformed;
        if (mayWarn(c, now)) log(who(c) + ": dropped malformed message (" + why + ")");
        if (c.malformed >= settings.maxMalformed) kick(c, "too many malformed messages");
    }

    void refused(Client& c, const std::string& what, Clock::time_point now) {
        {
            std::lock_guard lk(statsMutex);
            ++totals.refused;
        }
        if (mayWarn(c, now)) log(who(c) + ": refused " + what);
    }

    // ---------------------------------------------------------------- rooms
    // How many objects a player may own in the room (see masterObjectShare).
    size_t objectShare(const Room& room, uint32_t actor) const {
        size_t cap = settings.maxObjectsPerRoom;
        if (room.maxPlayers <= 1) return cap;
        double share = std::clamp(settings.masterObjectShare, 0.0, 1.0);
        size_t master = size_t(double(cap) * share);
        if (actor == room.master) return master;
        return (cap - master) / (room.maxPlayers - 1u);
    }

    void eraseObject(Room& room, std::unordered_map<uint32_t, Object>::iterator it) {
        if (Slot* s = room.slot(it->second.owner); s && s->objects > 0) --s->objects;
        room.cachedBytes -= it->second.creation.size();
        cachedBytes -= it->second.creation.size();
        --objectCount;
        room.owners.erase(it->first);
        room.objects.erase(it);
    }

    void eraseRoom(Room& room) {
        if (dir) {
            dir->remove(room.name, room.version);
            dirtyRooms.erase(room.name);
        }
        cachedBytes -= room.cachedBytes;
        objectCount -= room.objects.size();
        roomsByAge.erase(room.serial);
        rooms.erase(room.name);  // destroys `room`
    }

    // At the room cap: the oldest room whose every player is inactive makes
    // way for a new one (its players could only have rejoined it).
    bool closeAbandonedRoom() {
        for (auto& [serial, room] : roomsByAge) {
            if (room->active() > 0) continue;
            log("room " + room->name +
                ": closed to make way for a new room (every player inactive)");
            eraseRoom(*room);
            return true;
        }
        return false;
    }

    std::string generateRoomName() {
        static const char* hex = "0123456789abcdef";
        // Across a fleet a name must not meet another server's: 64 random
        // bits there, 32 on a server alone.
        int digits = dir ? 16 : 8;
        for (;;) {
            uint64_t r = dir ? newToken() : rng();
            std::string name = "room-";
            for (int i = 0; i < digits; ++i) name += hex[(r >> (4 * i)) & 0xF];
            if (!rooms.count(name)) return name;
        }
    }

    uint64_t newToken() {
        uint64_t t = (uint64_t(entropy()) << 32) ^ entropy();
        return t ? t : 1;
    }

    Joined joinedMessage(Room& room, const Slot& self) {
        Joined j;
        j.room = room.name;
        j.actor = self.actor;
        j.master = room.master;
        j.maxPlayers = room.maxPlayers;
        j.open = room.open;
        j.visible = room.visible;
        j.token = self.token;
        for (auto& s : room.slots) j.players.push_back({s.actor, s.nickname, s.client == nullptr});
        return j;
    }

    // Sends the joiner the room, its scene and its cached creations in order.
    void sendRoomState(Client& c, Room& room, const Slot& self) {
        send(c, joinedMessage(room, self));
        if (!room.scene.empty()) send(c, SceneLoad{room.scene});
        std::vector<const Object*> cached;
        cached.reserve(room.objects.size());
        for (auto& [id, o] : room.objects) cached.push_back(&o);
        std::sort(cached.begin(), cached.end(),
                  [](const Object* a, const Object* b) { return a->seq < b->seq; });
        for (const Object* o : cached) sendRaw(c, o->creation);
    }

    void joinRoom(Client& c, Room& room) {
        if (room.nextActor > kMaxActor) {
            send(c, JoinFailed{JoinError::Full, false});
            return;
        }
        Slot s;
        s.actor = room.nextActor++;
        s.nickname = c.nickname;
        s.client = &c;
        s.token = newToken();
        room.slots.push_back(s);
        c.room = &room;
        c.actor = s.actor;
        bool becameMaster = false;
        if (room.master == 0) {
            room.master = s.actor;
            becameMaster = true;
        }
        log("room " + room.name + ": player " + std::to_string(s.actor) + " '" + c.nickname +
            "' joined (" + std::to_string(room.active()) + "/" + std::to_string(room.maxPlayers) +
            ")" + (becameMaster ? ", master" : ""));
        sendRoomState(c, room, room.slots.back());
        broadcast(room, PlayerEntered{{s.actor, s.nickname, false}, false}, &c);
        markDirty(room);
    }

    void closeRoomIfEmpty(Room& room) {
        if (!room.slots.empty()) return;
        log("room " + room.name + ": closed");
        eraseRoom(room);
    }

    // Removes a player's objects, telling the remaining players.
    void destroyObjectsOf(Room& room, uint32_t actor) {
        std::vector<std::pair<uint64_t, uint32_t>> ids;
        for (auto& [id, o] : room.objects)
            if (o.owner == actor) ids.push_back({o.seq, id});
        std::sort(ids.begin(), ids.end());
        for (auto& [seq, id] : ids) {
            eraseObject(room, room.objects.find(id));
            broadcast(room, Destroyed{id}, nullptr);
        }
    }

    void pickMaster(Room& room, uint32_t leaving) {
        if (room.master != leaving) return;
        uint32_t next = 0;
        for (auto& s : room.slots)
            if (s.client && s.actor != leaving) {
                next = s.actor;
                break;
            }
        room.master = next;
        if (next) {
            log("room " + room.name + ": master is now player " + std::to_string(next));
            broadcast(room, MasterChanged{next}, nullptr);
        }
    }

    // Takes the client out of its room; an inactive player keeps its place
    // (and its objects) until the TTL runs out.
    void leaveRoom(Client& c, bool inactive) {
        Room* room = c.room;
        if (!room) return;
        uint32_t actor = c.actor;
        c.room = nullptr;
        c.actor = 0;
        Slot* s = room->slot(actor);
        if (!s) return;
        bool keep = inactive && settings.playerTtlSeconds > 0;
        if (keep) {
            s->client = nullptr;
            s->inactiveSince = Clock::now();
        } else {
            room->slots.erase(room->slots.begin() + (s - room->slots.data()));
        }
        log("room " + room->name + ": player " + std::to_string(actor) + " '" + c.nickname +
            (keep ? "' left as inactive" : "' left"));
        pickMaster(*room, actor);
        if (!keep) destroyObjectsOf(*room, actor);
        broadcast(*room, PlayerLeft{actor, keep}, nullptr);
        markDirty(*room);
        closeRoomIfEmpty(*room);
    }

    void expireInactive(Clock::time_point now) {
        std::vector<Room*> touched;
        for (auto& [name, room] : rooms) {
            for (size_t i = 0; i < room->slots.size();) {
                Slot& s = room->slots[i];
                if (!s.client &&
                    secondsBetween(s.inactiveSince, now) >= settings.playerTtlSeconds) {
                    uint32_t actor = s.actor;
                    log("room " + room->name + ": inactive player " + std::to_string(actor) + " '" +
                        s.nickname + "' expired");
                    room->slots.erase(room->slots.begin() + i);
                    destroyObjectsOf(*room, actor);
                    broadcast(*room, PlayerLeft{actor, false}, nullptr);
                    markDirty(*room);
                    if (std::find(touched.begin(), touched.end(), room.get()) == touched.end())
                        touched.push_back(room.get());
                    continue;
                }
                ++i;
            }
        }
        for (Room* r : touched)
            if (r->slots.empty()) closeRoomIfEmpty(*r);
    }

    // ---------------------------------------------------------------- messages
    void onHello(Client& c, const Hello& m, Clock::time_point now) {
        if (c.hello) return malformed(c, "second hello", now);
        if (m.version.empty()) return malformed(c, "empty version", now);
        c.hello = true;
        --silentCount;
        c.version = m.version;
        c.nickname = m.nickname;
        send(c, Welcome{c.id});
    }

    void onSetNickname(Client& c, const SetNickname& m) {
        c.nickname = m.nickname;
        if (c.room)
            if (Slot* s = c.room->slot(c.actor)) {
                s->nickname = m.nickname;
                broadcast(*c.room, PlayerRenamed{c.actor, m.nickname}, &c);
            }
    }

    void onJoinRandom(Client& c) {
        if (c.room) return send(c, JoinFailed{JoinError::AlreadyInRoom, true});
        if (c.directoryTag) return;  // its answer comes
        if (dir) {
            if (dir->up()) {
                uint64_t tag = ask(c, Pending::Op::Random, "", "");
                return dir->take(tag, c.version, "");
            }
            directoryDown(c, "random join served by this server's rooms only");
        }
        joinRandomHere(c);
    }

    void joinRandomHere(Client& c) {
        for (auto& [serial, room] : roomsByAge) {
            if (room->version != c.version || !room->open || !room->visible) continue;
            if (room->slots.size() >= room->maxPlayers || room->active() == 0) continue;
            return joinRoom(c, *room);
        }
        send(c, JoinFailed{JoinError::NoOpenRoom, true});
    }

    void onJoinRoom(Client& c, const JoinRoom& m) {
        if (c.room) return send(c, JoinFailed{JoinError::AlreadyInRoom, false});
        if (c.directoryTag) return;
        auto it = rooms.find(m.name);
        if (it == rooms.end() && dir) {
            if (dir->up()) {
                uint64_t tag = ask(c, Pending::Op::ByName, m.name, "");
                return dir->take(tag, c.version, m.name);
            }
            directoryDown(c, "join by name looks in this server's rooms only");
        }
        if (it == rooms.end() || it->second->version != c.version)
            return send(c, JoinFailed{JoinError::NotFound, false});
        Room& room = *it->second;
        if (!room.open) return send(c, JoinFailed{JoinError::Closed, false});
        if (room.slots.size() >= room.maxPlayers)
            return send(c, JoinFailed{JoinError::Full, false});
        joinRoom(c, room);
    }

    void onSetRoomOpen(Client& c, const SetRoomOpen& m, Clock::time_point now) {
        if (!c.room) return;
        Room& room = *c.room;
        if (room.master != c.actor) {
            refused(c, "room option set by a non-master", now);
            return send(c, Refused{RefusedOp::RoomOption, 0});
        }
        if (room.open == m.open) return;
        room.open = m.open;
        markDirty(room);
        log("room " + room.name + (m.open ? ": opened" : ": closed to new players"));
        broadcast(room, RoomChanged{m.open}, &c);
    }

    void onCreateRoom(Client& c, const CreateRoom& m) {
        if (c.room) return send(c, JoinFailed{JoinError::AlreadyInRoom, false});
        std::string name = m.name.empty() ? generateRoomName() : m.name;
        if (rooms.count(name)) return send(c, JoinFailed{JoinError::NameTaken, false});
        auto now = Clock::now();
        auto [bucket, fresh] = roomCreations.try_emplace(c.host);
        if (fresh) bucket->second.init(settings.maxRoomsPerAddressPerMinute / 60.0, 60.0, now);
        if (!bucket->second.take(1, now)) {
            if (mayWarn(c, now))
                log(who(c) + ": room creation refused, " + addressText(c.host) + " created " +
                    std::to_string(int(settings.maxRoomsPerAddressPerMinute)) +
                    " rooms within a minute");
            return send(c, JoinFailed{JoinError::RoomLimit, false});
        }
        if (rooms.size() >= settings.maxRooms && !closeAbandonedRoom()) {
            log(who(c) + ": room limit reached, creation refused");
            return send(c, JoinFailed{JoinError::RoomLimit, false});
        }
        auto room = std::make_unique<Room>();
        room->serial = nextRoomSerial++;
        room->name = name;
        room->version = c.version;
        uint8_t cap = settings.maxPlayersPerRoom;
        room->maxPlayers = (m.maxPlayers == 0 || m.maxPlayers > cap) ? cap : m.maxPlayers;
        room->open = m.open;
        room->visible = m.visible;
        Room* r = room.get();
        rooms.emplace(name, std::move(room));
        roomsByAge.emplace(r->serial, r);
        log("room " + name + ": created by " + who(c) + " (version " + c.version + ", max " +
            std::to_string(r->maxPlayers) + (r->open ? ", open" : ", closed") +
            (r->visible ? ", visible)" : ", hidden)"));
        joinRoom(c, *r);
    }

    void onRejoin(Client& c, const Rejoin& m) {
        if (c.room) return send(c, JoinFailed{JoinError::AlreadyInRoom, false});
        if (c.directoryTag) return;
        auto it = rooms.find(m.room);
        if (it == rooms.end() && dir) {
            if (dir->up()) {
                uint64_t tag = ask(c, Pending::Op::Rejoin, m.room, "");
                return dir->locate(tag, m.room);
            }
            directoryDown(c, "rejoin looks in this server's rooms only");
        }
        if (it == rooms.end() || it->second->version != c.version)
            return send(c, JoinFailed{JoinError::NotFound, false});
        Room& room = *it->second;
        Slot* s = room.slot(m.actor);
        if (!s || s->client || s->token != m.token) {
            log(who(c) + ": rejoin of room " + room.name + " refused");
            return send(c, JoinFailed{JoinError::RejoinRefused, false});
        }
        s->client = &c;
        s->nickname = c.nickname;
        c.room = &room;
        c.actor = s->actor;
        if (room.master == 0) room.master = s->actor;
        log("room " + room.name + ": player " + std::to_string(s->actor) + " '" + c.nickname +
            "' rejoined");
        sendRoomState(c, room, *s);
        broadcast(room, PlayerEntered{{s->actor, s->nickname, false}, true}, &c);
        markDirty(room);
    }

    // ---------------------------------------------------------------- directory
    uint64_t ask(Client& c, Pending::Op op, const std::string& room, const std::string& ticket) {
        uint64_t tag = nextTag++;
        c.directoryTag = tag;
        pendingDir[tag] = Pending{op, c.id, room, ticket};
        return tag;
    }

    void directoryDown(Client& c, const std::string& what) {
        ++localOnly;
        auto now = Clock::now();
        if (secondsBetween(lastDownWarning, now) < 2.0 && lastDownWarning != Clock::time_point{})
            return;
        lastDownWarning = now;
        log("directory down: " + who(c) + ": " + what +
            "; joins across servers are refused until it is back");
    }

    void markDirty(Room& room, const std::string& consumedTicket = {}) {
        if (!dir) return;
        auto& consumed = dirtyRooms[room.name];
        if (!consumedTicket.empty()) consumed.push_back(consumedTicket);
    }

    void onJoinTicket(Client& c, const JoinTicket& m) {
        if (c.room) return send(c, JoinFailed{JoinError::AlreadyInRoom, false});
        if (c.directoryTag) return;
        if (!dir) return refuseTicket(c, m.room, "this server has no room directory");
        if (!dir->up())
            return refuseTicket(c, m.room,
                                "the room directory is unreachable, so no ticket can be checked; "
                                "joins across servers are refused until it is back");
        std::string hex = ticketHex(m.ticketHi, m.ticketLo);
        uint64_t tag = ask(c, Pending::Op::Ticket, m.room, hex);
        dir->redeem(tag, m.room, hex);
    }

    void refuseTicket(Client& c, const std::string& room, const std::string& why,
                      bool roomGone = false) {
        ++(roomGone ? ticketsRoomGone : ticketsRefused);
        {
            std::lock_guard lk(statsMutex);
            ++totals.refused;
        }
        log(who(c) + ": redirected join of room " + room + " refused (" + why + ")");
        send(c, JoinFailed{JoinError::TicketRefused, false});
    }

    void redirect(Client& c, const DirectoryAnswer& a, bool rejoin) {
        std::string toHost;
        uint32_t port = 0;
        uint64_t hi = 0, lo = 0;
        if (!splitAddress(a.address, settings.limits.maxNameBytes, toHost, port) ||
            (!rejoin && !parseTicketHex(a.ticket, hi, lo))) {
            log("directory: server " + a.server + " publishes an unusable address; " + who(c) +
                " stays here");
            if (rejoin) return send(c, JoinFailed{JoinError::NotFound, false});
            return joinRandomHere(c);
        }
        ++redirects;
        log(who(c) + ": sent to server " + a.server + " (" + a.address + ") for room " + a.room +
            (rejoin ? " (rejoin)" : ""));
        send(c, Redirect{toHost, port, a.room, hi, lo, rejoin});
    }

    // A place of one of our rooms that its taker does not use: give it back.
    void releasePlace(const DirectoryAnswer& a) {
        if (a.room.empty() || a.ticket.empty() || a.server != dir->serverId()) return;
        if (auto it = rooms.find(a.room); it != rooms.end()) markDirty(*it->second, a.ticket);
    }

    // A room here that the client may enter now (a place was reserved for it).
    Room* roomForJoin(Client& c, const std::string& name, JoinError& why) {
        auto it = rooms.find(name);
        why = JoinError::NotFound;
        if (it == rooms.end() || it->second->version != c.version) return nullptr;
        Room& r = *it->second;
        why = JoinError::Closed;
        if (!r.open) return nullptr;
        why = JoinError::Full;
        if (r.slots.size() >= r.maxPlayers) return nullptr;
        return &r;
    }

    void onAnswer(const DirectoryAnswer& a) {
        using Kind = DirectoryAnswer::Kind;
        if (a.kind == Kind::Changed) {
            // Back (or our entry was lost): everything we hold goes in again.
            if (a.up)
                for (auto& [name, room] : rooms) markDirty(*room);
            return;
        }
        auto pit = pendingDir.find(a.tag);
        if (pit == pendingDir.end()) return;
        Pending p = std::move(pit->second);
        pendingDir.erase(pit);
        Client* c = nullptr;
        if (auto cit = clients.find(p.client); cit != clients.end()) c = cit->second.get();
        if (c && c->directoryTag == a.tag) c->directoryTag = 0;
        if (c && (c->kicked || c->room)) c = nullptr;
        if (!c) {  // it went away meanwhile
            if (a.kind == Kind::Take && a.ok) releasePlace(a);
            return;
        }
        switch (a.kind) {
            case Kind::Take: {
                bool random = p.op == Pending::Op::Random;
                if (!a.ok) {
                    directoryDown(*c, "no answer (" + a.error + "), matched on this server only");
                    if (random) return joinRandomHere(*c);
                    return send(*c, JoinFailed{JoinError::NotFound, false});
                }
                if (a.room.empty()) {
                    if (random) return send(*c, JoinFailed{JoinError::NoOpenRoom, true});
                    JoinError e = a.error == "full"     ? JoinError::Full
                                  : a.error == "closed" ? JoinError::Closed
                                                        : JoinError::NotFound;
                    return send(*c, JoinFailed{e, false});
                }
                if (a.server != dir->serverId()) return redirect(*c, a, false);
                JoinError why;
                if (Room* r = roomForJoin(*c, a.room, why)) {
                    joinRoom(*c, *r);
                    markDirty(*r, a.ticket);
                    return;
                }
                releasePlace(a);
                if (random) return joinRandomHere(*c);
                return send(*c, JoinFailed{why, false});
            }
            case Kind::Redeem: {
                if (!a.ok)
                    return refuseTicket(*c, p.room, "the directory did not answer: " + a.error);
                // Refused all the same (the game then makes a room of its own).
                const char* gone = "its room closed before the player came";
                if (a.error == "room closed") return refuseTicket(*c, p.room, gone, true);
                if (!a.error.empty()) return refuseTicket(*c, p.room, "ticket " + a.error);
                JoinError why;
                Room* r = roomForJoin(*c, p.room, why);
                if (!r) {
                    if (why == JoinError::NotFound) return refuseTicket(*c, p.room, gone, true);
                    if (auto it = rooms.find(p.room); it != rooms.end())
                        markDirty(*it->second, p.ticket);
                    return refuseTicket(*c, p.room, "the room cannot take the player now");
                }
                ++ticketJoins;
                joinRoom(*c, *r);
                markDirty(*r, p.ticket);
                return;
            }
            case Kind::Locate: {
                if (!a.ok) {
                    directoryDown(*c, "rejoin looks in this server's rooms only");
                    return send(*c, JoinFailed{JoinError::NotFound, false});
                }
                if (a.server.empty() || a.server == dir->serverId())
                    return send(*c, JoinFailed{JoinError::NotFound, false});
                return redirect(*c, a, true);
            }
            case Kind::Changed:
                break;
        }
    }

    // Once per loop pass: answers in, changed rooms out, the load each second.
    void pumpDirectory(Clock::time_point now) {
        answers.clear();
        dir->poll(answers);
        for (auto& a : answers) onAnswer(a);
        for (auto& [name, consumed] : dirtyRooms) {
            auto it = rooms.find(name);
            if (it == rooms.end()) continue;
            Room& r = *it->second;
            DirectoryRoom d;
            d.name = name;
            d.version = r.version;
            d.maxPlayers = r.maxPlayers;
            d.players = uint32_t(r.slots.size());
            d.open = r.open;
            d.listed = r.open && r.visible && r.active() > 0 && r.slots.size() < r.maxPlayers;
            d.consumed = std::move(consumed);
            dir->publish(std::move(d));
        }
        dirtyRooms.clear();
        if (secondsBetween(lastLoad, now) >= 0.5) {
            lastLoad = now;
            DirectoryLoad load;
            load.rooms = rooms.size();
            load.clients = clients.size();
            for (auto& [name, room] : rooms) load.players += room->active();
            dir->setLoad(load);
        }
    }

    void onLoadScene(Client& c, const LoadScene& m, Clock::time_point now) {
        if (!c.room) return;
        if (c.room->master != c.actor) {
            refused(c, "scene load by a non-master", now);
            return send(c, Refused{RefusedOp::LoadScene, 0});
        }
        c.room->scene = m.name;
        log("room " + c.room->name + ": scene '" + m.name + "'");
        broadcast(*c.room, SceneLoad{m.name}, &c);
    }

    void onInstantiate(Client& c, const Instantiate& m, Clock::time_point now) {
        if (!c.room) return;
        Room& room = *c.room;
        bool ownRange = m.id / kIdsPerActor == c.actor && m.id % kIdsPerActor != 0;
        Slot* self = room.slot(c.actor);
        if (!ownRange || !self || room.objects.count(m.id)) {
            refused(c, "creation of id " + std::to_string(m.id), now);
            return send(c, Refused{RefusedOp::Instantiate, m.id});
        }
        if (self->objects >= objectShare(room, c.actor) ||
            room.objects.size() >= settings.maxObjectsPerRoom) {
            refused(c,
                    "creation of id " + std::to_string(m.id) + ": its share of " +
                        std::to_string(objectShare(room, c.actor)) + " objects is full",
                    now);
            return send(c, Refused{RefusedOp::Instantiate, m.id});
        }
        Object o;
        o.owner = c.actor;
        o.seq = room.nextSeq++;
        encode(ServerMessage{Instantiated{m.id, c.actor, m.templateName, m.position, m.rotation,
                                          m.group, m.data}},
               o.creation);
        broadcastRaw(room, o.creation, &c);
        ++self->objects;
        room.cachedBytes += o.creation.size();
        cachedBytes += o.creation.size();
        ++objectCount;
        room.owners.set(m.id, c.actor);
        room.objects.emplace(m.id, std::move(o));
    }

    void onDestroy(Client& c, const Destroy& m, Clock::time_point now) {
        if (!c.room) return;
        Room& room = *c.room;
        auto it = room.objects.find(m.id);
        if (it == room.objects.end()) return;  // already gone: a harmless race
        if (it->second.owner != c.actor && room.master != c.actor) {
            refused(c, "destruction of object " + std::to_string(m.id) + " it does not own", now);
            return send(c, Refused{RefusedOp::Destroy, m.id});
        }
        eraseObject(room, it);
        broadcast(room, Destroyed{m.id}, &c);
    }

    void onRpc(Client& c, const Rpc& m, Clock::time_point now) {
        if (!c.room) return;
        Room& room = *c.room;
        if (m.viewId == 0 || (m.viewId >= kIdsPerActor && !room.objects.count(m.viewId))) {
            refused(c, "remote call on unknown object " + std::to_string(m.viewId), now);
            return;
        }
        ServerMessage ev = RpcEvent{c.actor, m.viewId, m.method, m.args};
        if (m.target == RpcTarget::MasterClient) {
            if (room.master == c.actor) return;  // the master ran it itself
            if (Slot* s = room.slot(room.master); s && s->client) send(*s->client, ev);
            return;
        }
        broadcast(room, ev, &c);
    }

    void onStream(Client& c, std::span<const uint8_t> packet, Clock::time_point now) {
        StreamBatch& batch = streamBatch;
        const char* err = "";
        if (!parseStreamBatch(packet, false, settings.limits, batch, &err))
            return malformed(c, err, now);
        if (!c.room) return;
        Room& room = *c.room;
        bool isMaster = room.master == c.actor;
        scratch.clear();
        StreamBatchWriter w;
        w.begin(scratch, c.actor);
        size_t refusedCount = 0;
        bool packed = false;
        for (const auto& e : batch.entries) {
            packed = packed || (e.size > 0 && (e.data[0] & kPackedEntryFlag));
            bool allowed;
            if (e.id < kIdsPerActor) {
                allowed = isMaster;
            } else {
                uint32_t owner = room.owners.owner(e.id);
                allowed = owner != 0 && (owner == c.actor || isMaster);
            }
            if (!allowed) {
                ++refusedCount;
                continue;
            }
            w.add(e.id, e.data, e.size);
        }
        if (refusedCount) refused(c, std::to_string(refusedCount) + " stream updates", now);
        // A packed packet goes whole or not at all: its readers acknowledge packets, and the
        // writer takes every update of an acknowledged one as held. An entry cut here (an
        // object whose creation has not reached us yet, on a lossy link) would break the next
        // change against it.
        if (packed && refusedCount) return;
        if (w.finish() > 0) broadcastStream(room, scratch, &c);
    }

    // Stream acknowledgements (StreamAck in wire_protocol.h): each goes to the
    // writer it names alone, stamped with the sender's actor, as unreliable as
    // it came. One for a writer that left or went inactive is dropped (they
    // cross on the way); one for itself or an actor the room never had is
    // refused.
    void onAcks(Client& c, std::span<const uint8_t> packet, Clock::time_point now) {
        const char* err = "";
        if (!parseAcks(packet, false, acksIn, &err)) return malformed(c, err, now);
        if (!c.room) return;  // it left the room while this was on the way
        Room& room = *c.room;
        size_t refusedCount = 0;
        for (StreamAck& a : acksIn) {
            if (a.actor == c.actor || a.actor >= room.nextActor) {
                ++refusedCount;
                continue;
            }
            Slot* to = room.slot(a.actor);
            if (!to || !to->client || to->client->kicked) continue;
            a.actor = c.actor;
            scratch.clear();
            encodeAcks(std::span<const StreamAck>(&a, 1), true, scratch);
            ENetPacket* p = enet_packet_create(scratch.data(), scratch.size(), ENET_PACKET_FLAG_UNSEQUENCED);
            if (enet_peer_send(to->client->peer, kChannelAck, p) != 0)
                enet_packet_destroy(p);
            else
                countOut(scratch.size());
        }
        if (refusedCount)
            refused(c, std::to_string(refusedCount) + " stream acknowledgements for no other player of its room",
                    now);
    }

    void onReceive(Client& c, ENetPacket* packet, uint8_t channel, Clock::time_point now) {
        {
            std::lock_guard lk(statsMutex);
            ++totals.messagesIn;
            totals.bytesIn += packet->dataLength;
        }
        c.heardAt = now;
        if (c.kicked) return;
        // The caps count packets: an honest client bundles each flush's
        // reliable messages into one, so it stays far below them.
        if (!c.messages.take(1, now) || !c.bytes.take(double(packet->dataLength), now)) {
            {
                std::lock_guard lk(statsMutex);
                ++totals.rateDrops;
            }
            // A reliable packet is never dropped: the sender goes instead.
            if (channel == kChannelReliable)
                return kick(c,
                            "over its rate (" + std::to_string(int(settings.maxMessagesPerSecond)) +
                                " packets or " + std::to_string(int(settings.maxBytesPerSecond)) +
                                " bytes per second); no message was dropped");
            ++c.rateDrops;
            if (mayWarn(c, now)) log(who(c) + ": over its rate, unreliable packet dropped");
            if (c.rateDrops > settings.maxRateDrops) kick(c, "flooding");
            return;
        }
        std::span<const uint8_t> bytes(packet->data, packet->dataLength);
        if (channel == kChannelStream) {
            if (!c.hello) return kick(c, "stream before hello");
            return onStream(c, bytes, now);
        }
        if (channel == kChannelAck) {
            if (!c.hello) return kick(c, "acknowledgement before hello");
            return onAcks(c, bytes, now);
        }
        if (isBundle(bytes, false)) {
            const char* err = "";
            if (!splitBundle(bytes, false, settings.limits, bundled, &err)) {
                if (!c.hello) return kick(c, std::string("bad first message (") + err + ")");
                return malformed(c, err, now);
            }
            for (auto m : bundled) {
                if (c.kicked) break;
                onMessage(c, m, now);
            }
            return;
        }
        onMessage(c, bytes, now);
    }

    void onMessage(Client& c, std::span<const uint8_t> bytes, Clock::time_point now) {
        const char* err = "";
        auto msg = decodeClient(bytes, settings.limits, &err);
        if (!msg) {
            if (!c.hello) return kick(c, std::string("bad first message (") + err + ")");
            return malformed(c, err, now);
        }
        if (!c.hello && !std::holds_alternative<Hello>(*msg)) return kick(c, "no hello");
        std::visit(
            [&](auto& m) {
                using T = std::decay_t<decltype(m)>;
                if constexpr (std::is_same_v<T, Hello>)
                    onHello(c, m, now);
                else if constexpr (std::is_same_v<T, SetNickname>)
                    onSetNickname(c, m);
                else if constexpr (std::is_same_v<T, JoinRandom>)
                    onJoinRandom(c);
                else if constexpr (std::is_same_v<T, CreateRoom>)
                    onCreateRoom(c, m);
                else if constexpr (std::is_same_v<T, Rejoin>)
                    onRejoin(c, m);
                else if constexpr (std::is_same_v<T, LeaveRoom>) {
                    if (c.room) {
                        leaveRoom(c, m.inactive);
                        send(c, Left{});
                    }
                } else if constexpr (std::is_same_v<T, LoadScene>)
                    onLoadScene(c, m, now);
                else if constexpr (std::is_same_v<T, Instantiate>)
                    onInstantiate(c, m, now);
                else if constexpr (std::is_same_v<T, Destroy>)
                    onDestroy(c, m, now);
                else if constexpr (std::is_same_v<T, Rpc>)
                    onRpc(c, m, now);
                else if constexpr (std::is_same_v<T, SetRates>) {
                    c.sendRate = std::clamp<uint8_t>(m.sendRate, 1, 60);
                    c.streamRate = std::clamp<uint8_t>(m.streamRate, 1, 30);
                } else if constexpr (std::is_same_v<T, SetRoomOpen>)
                    onSetRoomOpen(c, m, now);
                else if constexpr (std::is_same_v<T, JoinRoom>)
                    onJoinRoom(c, m);
                else if constexpr (std::is_same_v<T, JoinTicket>)
                    onJoinTicket(c, m);
                else
                    static_assert(sizeof(T) == 0, "a client message without a handler");
            },
            *msg);
    }

    // ---------------------------------------------------------------- events
    // Drops a client at once and frees what ENet holds for it (a graceful
    // disconnect would keep its queue until the peer answers or times out).
    void dropNow(Client& c, const std::string& why) {
        log(who(c) + " disconnected: " + why);
        {
            std::lock_guard lk(statsMutex);
            ++totals.kicked;
        }
        hangUp(c, false);
    }

    // A client that went silent: like a lost connection, its place is kept
    // as inactive.
    void loseNow(Client& c) {
        log(who(c) + " timed out (nothing heard for " + std::to_string(settings.peerTimeoutMs) +
            " ms)");
        hangUp(c, true);
    }

    // Leaves the room (the place kept as inactive when asked), forgets the
    // client and closes its peer at once.
    void hangUp(Client& c, bool keepPlace) {
        if (c.room) leaveRoom(c, keepPlace);
        forget(c);
        ENetPeer* peer = c.peer;
        peer->data = nullptr;
        enet_peer_disconnect_now(peer, 0);
        clients.erase(c.id);  // destroys `c`
    }

    // Bookkeeping of a client that goes away (but not its room place).
    void forget(Client& c) {
        if (!c.hello) --silentCount;
        c.hello = true;  // counted once
        if (auto it = perAddress.find(c.host); it != perAddress.end() && --it->second == 0)
            perAddress.erase(it);
    }

    void onConnect(ENetPeer* peer, Clock::time_point now) {
        uint32_t address = peer->address.host;
        size_t& fromHere = perAddress[address];
        if (fromHere >= settings.maxClientsPerAddress) {
            {
                std::lock_guard lk(statsMutex);
                ++totals.refusedConnections;
            }
            if (secondsBetween(lastAddressWarning, now) >= 1.0) {
                lastAddressWarning = now;
                log("refused a connection from " + addressText(address) + ": it holds " +
                    std::to_string(fromHere) + " connections, the most one address may");
            }
            peer->data = nullptr;
            enet_peer_disconnect_now(peer, 0);
            return;
        }
        // Silent connections may hold only their share of the slots: the
        // oldest silent one makes way, so a flood cannot lock players out.
        size_t silentCap =
            std::max<size_t>(1, size_t(double(settings.maxClients) *
                                       (1.0 - std::clamp(settings.helloReservedShare, 0.0, 0.95))));
        while (silentCount >= silentCap && !silentOrder.empty()) {
            uint32_t oldest = silentOrder.front();
            silentOrder.pop_front();
            auto it = clients.find(oldest);
            if (it == clients.end() || it->second->hello) continue;
            {
                std::lock_guard lk(statsMutex);
                ++totals.refusedConnections;
            }
            dropNow(*it->second, "silent, made way for a newer connection");
        }
        setPeerTimeout(peer, settings.peerTimeoutMs);
        auto c = std::make_unique<Client>();
        c->id = nextClientId++;
        c->peer = peer;
        c->host = address;
        ++perAddress[address];  // `fromHere` may dangle after dropNow
        ++silentCount;
        silentOrder.push_back(c->id);
        c->connectedAt = c->heardAt = now;
        c->out.begin(true, settings.limits.maxBundleBytes);
        c->messages.init(settings.maxMessagesPerSecond, settings.burstSeconds, now);
        c->bytes.init(settings.maxBytesPerSecond, settings.burstSeconds, now);
        peer->data = c.get();
        // Never let ENet's throttle drop stream packets on its own.
        enet_peer_throttle_configure(peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                     ENET_PEER_PACKET_THROTTLE_SCALE, 0);
        clients.emplace(c->id, std::move(c));
    }

    void onDisconnect(ENetPeer* peer) {
        auto* c = static_cast<Client*>(peer->data);
        if (!c) return;
        peer->data = nullptr;
        // A lost connection keeps the player's place like a leave as inactive.
        if (c->room) leaveRoom(*c, true);
        forget(*c);
        clients.erase(c->id);
    }

    void periodic(Clock::time_point now) {
        if (secondsBetween(lastSweep, now) >= 0.1) {
            Timer timer(settings.loopTimings, sweepMs);
            lastSweep = now;
            expireInactive(now);
            std::vector<std::pair<uint32_t, std::string>> drops;
            std::vector<uint32_t> lost;
            uint64_t queued = 0, incoming = 0;
            enet_uint32 enetNow = enet_time_get();
            for (auto& [id, c] : clients) {
                // ENet itself notices a dead peer only at its next backed-off
                // resend (up to twice the timeout); an idle live peer answers
                // the pings, so silence this long means it is gone. Any
                // datagram counts, not only messages and acknowledgements:
                // while a reliable command of ours waits for its resend ENet
                // sends no pings, so on a lossy link the peer's own packets
                // may be all there is to hear for seconds. (ENet restarts the
                // byte count every second; a change means something came.)
                if (c->peer->incomingDataTotal != c->incomingSeen) {
                    c->incomingSeen = c->peer->incomingDataTotal;
                    if (c->incomingSeen) c->heardAt = now;
                }
                if (c->hello && !c->kicked) {
                    double silent = secondsBetween(c->heardAt, now) * 1000;
                    if (c->peer->lastReceiveTime != 0)
                        silent = std::min(silent, double(ENET_TIME_DIFFERENCE(
                                                      enetNow, c->peer->lastReceiveTime)));
                    if (silent > settings.peerTimeoutMs) lost.push_back(id);
                }
                if (!c->hello && !c->kicked &&
                    secondsBetween(c->connectedAt, now) > settings.helloTimeoutSeconds)
                    drops.push_back({id, "no hello in time"});
                size_t q = c->out.size() + enetQueuedBytes(c->peer);
                queued += q;
                incoming += c->peer->totalWaitingData;
                if (q > settings.maxQueuedBytesPerClient)
                    drops.push_back({id, "its queue of " + std::to_string(q) +
                                             " bytes is over the " +
                                             std::to_string(settings.maxQueuedBytesPerClient) +
                                             "-byte cap (it does not read)"});
            }
            for (auto& [id, why] : drops)
                if (auto it = clients.find(id); it != clients.end()) dropNow(*it->second, why);
            for (uint32_t id : lost)
                if (auto it = clients.find(id); it != clients.end()) loseNow(*it->second);
            while (!silentOrder.empty()) {  // keep the order list short
                auto it = clients.find(silentOrder.front());
                if (it != clients.end() && !it->second->hello) break;
                silentOrder.pop_front();
            }
            // Bucket of an address that has refilled: forget it.
            for (auto it = roomCreations.begin(); it != roomCreations.end();)
                it = it->second.take(0, now) && it->second.tokens >= it->second.cap
                         ? roomCreations.erase(it)
                         : std::next(it);
            peakHeld = std::max<uint64_t>(peakHeld, queued + incoming + cachedBytes);
            std::lock_guard lk(statsMutex);
            totals.queuedBytes = queued;
            totals.incomingBytes = incoming;
            totals.cachedBytes = cachedBytes;
            totals.objects = objectCount;
            totals.silent = silentCount;
        }
        double dt = secondsBetween(lastStats, now);
        if (dt >= settings.statsIntervalSeconds) {
            Timer timer(settings.loopTimings, statsMs);
            ServerStats t = snapshot();
            char line[512];
            std::snprintf(line, sizeof line,
                          "stats rooms=%zu clients=%zu msg/s in=%.0f out=%.0f bytes/s in=%.0f "
                          "out=%.0f malformed=%llu refused=%llu queued=%llu incoming=%llu "
                          "cached=%llu objects=%llu silent=%llu",
                          rooms.size(), clients.size(), (t.messagesIn - lastPeriod.messagesIn) / dt,
                          (t.messagesOut - lastPeriod.messagesOut) / dt,
                          (t.bytesIn - lastPeriod.bytesIn) / dt,
                          (t.bytesOut - lastPeriod.bytesOut) / dt,
                          (unsigned long long)(t.malformed - lastPeriod.malformed),
                          (unsigned long long)(t.refused - lastPeriod.refused),
                          (unsigned long long)t.queuedBytes, (unsigned long long)t.incomingBytes,
                          (unsigned long long)t.cachedBytes, (unsigned long long)t.objects,
                          (unsigned long long)t.silent);
            std::string full = line;
            if (dir) {
                char more[160];
                std::snprintf(more, sizeof more,
                              " redirects=%llu ticket-joins=%llu tickets-refused=%llu "
                              "tickets-room-gone=%llu local-only=%llu directory=",
                              (unsigned long long)redirects, (unsigned long long)ticketJoins,
                              (unsigned long long)ticketsRefused,
                              (unsigned long long)ticketsRoomGone, (unsigned long long)localOnly);
                full += more + dir->describe();
            }
            log(full);
            if (settings.loopTimings && periodPasses) {
                const auto& p = periodLongest;
                std::snprintf(line, sizeof line,
                              "loop passes=%llu busy=%.1f%% longest=%.2fms (enet %.2f, events "
                              "%.2f x%u, sweep %.2f, stats %.2f, flush %.2f, off-cpu %.2f)",
                              (unsigned long long)periodPasses, 100 * periodBusy / dt, p.busyMs,
                              p.enetMs, p.eventsMs, p.events, p.sweepMs, p.statsMs, p.flushMs,
                              p.offCpuMs);
                log(line);
                periodLongest = {};
                periodPasses = 0;
                periodBusy = 0;
            }
            // Hand memory freed since the last period back to the system, so
            // the process size follows the counters above. Only after a real
            // drop, and only while the loop is not busy: the trim walks the
            // whole heap, 15-40 ms at 2,000 matches (a pass that long holds
            // every relay), and a busy server's queues swing by megabytes
            // within any period. A busy server reuses what it freed anyway.
            uint64_t held = t.queuedBytes + t.incomingBytes + t.cachedBytes;
            int64_t cpu = threadCpuNanos();
            double busyShare = double(cpu - lastStatsCpu) * 1e-9 / dt;
            lastStatsCpu = cpu;
#ifdef __GLIBC__
            if (peakHeld > held + std::max<uint64_t>(4u << 20, held / 2) && busyShare < 0.1)
                malloc_trim(0);
#endif
            peakHeld = held;
            lastPeriod = t;
            lastStats = now;
            for (auto& [id, c] : clients) c->rateDrops = 0;
        }
    }

    ServerStats snapshot() const {
        std::lock_guard lk(statsMutex);
        ServerStats s = totals;
        return s;
    }

    void publishCounts() {
        std::lock_guard lk(statsMutex);
        totals.rooms = rooms.size();
        totals.clients = clients.size();
        // ENet's counters are 32 bits: take them as they grow, then reset.
        totals.datagramsIn += host->totalReceivedPackets;
        totals.datagramsOut += host->totalSentPackets;
        host->totalReceivedPackets = host->totalSentPackets = 0;
    }
};

Server::Server(ServerSettings settings) : impl_(std::make_unique<Impl>(std::move(settings))) {}

Server::~Server() {
    stop();
    if (impl_->host) enet_host_destroy(impl_->host);
}

bool Server::open(std::string* error) {
    if (impl_->host) return true;
    initEnetOnce();
    auto& s = impl_->settings;
    ENetAddress addr{};
    if (enet_address_set_host(&addr, s.bindAddress.c_str()) != 0) {
        if (error) *error = "cannot resolve bind address " + s.bindAddress;
        return false;
    }
    addr.port = s.port;
    size_t peers = std::clamp<size_t>(s.maxClients, 1, ENET_PROTOCOL_MAXIMUM_PEER_ID);
    impl_->host = enet_host_create(&addr, peers, kChannelCount, 0, 0);
    if (!impl_->host) {
        if (error)
            *error = "cannot bind " + s.bindAddress + ":" + std::to_string(s.port) +
                     " (in use or not allowed)";
        return false;
    }
    // ENet refuses anything larger before reassembling it.
    impl_->host->maximumPacketSize = std::max({s.limits.maxMessageBytes, s.limits.maxBundleBytes,
                                               s.limits.maxStreamPacketBytes}) +
                                     64;
    impl_->host->maximumWaitingData = 1 << 20;
    enet_socket_set_option(impl_->host->socket, ENET_SOCKOPT_RCVBUF, s.socketBufferBytes);
    enet_socket_set_option(impl_->host->socket, ENET_SOCKOPT_SNDBUF, s.socketBufferBytes);
    // The kernel caps the request at net.core.rmem_max / wmem_max (and
    // reports twice what it grants, its own bookkeeping included): log what
    // the socket really has, so a silently capped buffer shows.
    int rcv = 0, snd = 0;
    socklen_t len = sizeof rcv;
    auto granted = [&] {
        len = sizeof rcv;
        getsockopt(impl_->host->socket, SOL_SOCKET, SO_RCVBUF, &rcv, &len);
        len = sizeof snd;
        getsockopt(impl_->host->socket, SOL_SOCKET, SO_SNDBUF, &snd, &len);
    };
    granted();
#ifdef SO_RCVBUFFORCE
    // Past rmem_max only with CAP_NET_ADMIN; without it this fails harmlessly.
    if (rcv / 2 < s.socketBufferBytes) {
        setsockopt(impl_->host->socket, SOL_SOCKET, SO_RCVBUFFORCE, &s.socketBufferBytes,
                   sizeof s.socketBufferBytes);
        setsockopt(impl_->host->socket, SOL_SOCKET, SO_SNDBUFFORCE, &s.socketBufferBytes,
                   sizeof s.socketBufferBytes);
        granted();
    }
#endif
    impl_->log("socket buffers: receive " + std::to_string(rcv / 2) + " bytes, send " +
               std::to_string(snd / 2) + " (asked " + std::to_string(s.socketBufferBytes) +
               (rcv / 2 < s.socketBufferBytes ? "; capped by net.core.rmem_max)" : ")"));
    if (!s.recordPath.empty()) {
        auto w = std::make_unique<RecordingWriter>();
        std::string why;
        if (!w->open(s.recordPath, &why)) {
            if (error) *error = why;
            enet_host_destroy(impl_->host);
            impl_->host = nullptr;
            return false;
        }
        impl_->recorder = std::move(w);
        impl_->recordStart = Clock::now();
        impl_->log("recording every datagram received to " + s.recordPath);
    }
    ENetAddress bound{};
    enet_socket_get_address(impl_->host->socket, &bound);
    impl_->boundPort = bound.port;
    impl_->log("listening on " + s.bindAddress + ":" + std::to_string(impl_->boundPort));
    return true;
}

uint16_t Server::port() const {
    return impl_->boundPort;
}

void Server::run() {
    if (!impl_->host && !open()) return;
    running_ = true;
    Impl& m = *impl_;
    m.dir = m.settings.directory.get();
    if (m.dir) m.dir->start([&m](std::string_view line) { m.log(std::string(line)); });
    auto now = Clock::now();
    m.lastStats = m.lastSweep = m.loopStart = now;
    int64_t cpuStart = threadCpuNanos();
    m.lastStatsCpu = cpuStart;
    const bool timed = m.settings.loopTimings;
    const auto gather = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double, std::milli>(std::clamp(m.settings.gatherMs, 0.0, 20.0)));
    auto msBetween = [](Clock::time_point a, Clock::time_point b) {
        return std::chrono::duration<double, std::milli>(b - a).count();
    };
    // A round of ENet (one enet_host_service call that finds no event
    // waiting) walks every peer slot twice, sending, and reads at most 256
    // datagrams. With thousands of peers the walks cost about as much as the
    // datagrams: a loop that starts a round for every few datagrams spends
    // its core walking. So a pass first gathers: it starts `gatherMs` after
    // the last one began (at once when the last round read a full batch, as
    // a backlog waits), and the datagrams of that time share one round.
    Clock::time_point lastPass = now;
    bool backlog = false;
    while (!stop_.load(std::memory_order_relaxed)) {
        // Pass timings: the wait for datagrams is left out of the busy time.
        Clock::time_point passStart, woke, eventsStart;
        int64_t cpu0 = 0, cpu1 = 0;
        LoopTimings::Pass pass;
        if (timed) {
            passStart = Clock::now();
            m.sweepMs = m.statsMs = 0;
        }
        ENetEvent ev;
        int r = 0;
        if (gather.count() == 0) {
            if (timed) cpu0 = threadCpuNanos();
            r = enet_host_service(m.host, &ev, 2);
            if (timed) {
                cpu1 = threadCpuNanos();
                pass.enetMs = (cpu1 - cpu0) * 1e-6;
            }
        } else {
            if (!backlog) {
                auto due = lastPass + gather;
                if (Clock::now() < due) std::this_thread::sleep_until(due);
                // Idle: wait for a datagram, but run the pass at least every
                // 2 ms for ENet's resends and pings and for the sweep.
                int waitMs = int(std::max<int64_t>(
                    0, 2 - std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() -
                                                                                  lastPass)
                               .count()));
                enet_uint32 cond = ENET_SOCKET_WAIT_RECEIVE;
                if (waitMs > 0) enet_socket_wait(m.host->socket, &cond, enet_uint32(waitMs));
            }
            lastPass = Clock::now();
            if (timed) {
                cpu0 = cpu1 = threadCpuNanos();
                woke = lastPass;
            }
        }
        if (timed && gather.count() == 0) woke = Clock::now();
        eventsStart = timed ? Clock::now() : Clock::time_point{};
        int handled = 0;
        const uint32_t receivedBefore = m.host->totalReceivedPackets;
        bool cutShort = false;  // a round stopped at a connection's event
        // One round, then what it left waiting; with gathering, a round
        // that read a full batch (a backlog) is followed by another.
        uint32_t received = m.host->totalReceivedPackets;
        if (gather.count() > 0) {
            auto before = timed ? Clock::now() : Clock::time_point{};
            r = enet_host_service(m.host, &ev, 0);
            if (timed) pass.enetMs += msBetween(before, Clock::now());
        }
        for (;;) {
            while (r > 0) {
                now = Clock::now();
                switch (ev.type) {
                    case ENET_EVENT_TYPE_CONNECT:
                        cutShort = true;
                        m.onConnect(ev.peer, now);
                        break;
                    case ENET_EVENT_TYPE_DISCONNECT:
                        cutShort = true;
                        if (m.recorder)
                            m.record(ev.peer, RecordedPacket::Kind::Disconnect, nullptr, 0);
                        m.onDisconnect(ev.peer);
                        break;
                    case ENET_EVENT_TYPE_RECEIVE:
                        if (m.recorder)
                            m.record(ev.peer, RecordedPacket::Kind::Receive, ev.packet,
                                     ev.channelID);
                        if (auto* c = static_cast<Client*>(ev.peer->data))
                            m.onReceive(*c, ev.packet, ev.channelID, now);
                        pass.streamPackets += ev.channelID == kChannelStream;
                        enet_packet_destroy(ev.packet);
                        break;
                    default:
                        break;
                }
                if (++handled >= 4096) break;
                // Under load one pass holds thousands of events: close the
                // bundles they relayed every few hundred, or the relay delay
                // grows with the pass (a bundle waits for the end of it).
                // ENet sends them with its next round.
                if (handled % 256 == 0) m.flushClients();
                auto before = timed ? Clock::now() : Clock::time_point{};
                // Gathering: take what the round delivered without starting
                // another (enet_host_check_events reads nothing); else ENet's
                // own loop, a round whenever the events run out.
                r = gather.count() > 0 ? enet_host_check_events(m.host, &ev)
                                       : enet_host_service(m.host, &ev, 0);
                if (timed) pass.enetMs += msBetween(before, Clock::now());
            }
            if (gather.count() == 0 || handled >= 4096) break;
            // A round reads at most 256 datagrams, and stops early at a
            // connection's event (ENet hands those out at once): after
            // either, more are likely waiting.
            uint32_t got = m.host->totalReceivedPackets - received;
            backlog = got >= 192 || cutShort;
            cutShort = false;
            if (!backlog) break;
            received = m.host->totalReceivedPackets;
            auto before = timed ? Clock::now() : Clock::time_point{};
            r = enet_host_service(m.host, &ev, 0);
            if (timed) pass.enetMs += msBetween(before, Clock::now());
        }
        if (handled >= 4096) backlog = true;
        now = Clock::now();
        if (timed) {
            pass.eventsMs += msBetween(eventsStart, now) - pass.enetMs + (cpu1 - cpu0) * 1e-6;
            pass.events = uint32_t(handled);
            pass.datagrams = m.host->totalReceivedPackets - receivedBefore;
        }
        m.periodic(now);
        if (m.dir) m.pumpDirectory(now);
        m.publishCounts();
        {
            Timer timer(timed, pass.flushMs);
            m.flushClients();
            // Without gathering, what the pass queued goes out at the start
            // of the next service call (ENet sends before it receives or
            // waits). With it, the next pass is a gather away: send now.
            if (gather.count() > 0) enet_host_flush(m.host);
        }
        int64_t cpuEnd = threadCpuNanos();
        cpuNanos_.store(cpuEnd - cpuStart, std::memory_order_relaxed);
        if (timed) {
            auto end = Clock::now();
            pass.sweepMs = m.sweepMs;
            pass.statsMs = m.statsMs;
            pass.busyMs = msBetween(woke, end) + (cpu1 - cpu0) * 1e-6;
            pass.offCpuMs = std::max(0.0, msBetween(woke, end) - (cpuEnd - cpu1) * 1e-6);
            pass.atSeconds = secondsBetween(m.loopStart, end);
            m.notePass(pass, secondsBetween(passStart, end));
        }
    }
    // Tell every client, then give the disconnects a moment to go out.
    for (auto& [id, c] : m.clients) enet_peer_disconnect(c->peer, 0);
    enet_host_flush(m.host);
    auto deadline = Clock::now() + std::chrono::milliseconds(300);
    while (!m.clients.empty() && Clock::now() < deadline) {
        ENetEvent ev;
        if (enet_host_service(m.host, &ev, 10) > 0) {
            if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                if (auto* c = static_cast<Client*>(ev.peer->data)) {
                    ev.peer->data = nullptr;
                    m.clients.erase(c->id);
                }
            } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(ev.packet);
            }
        }
    }
    size_t roomCount = m.rooms.size();
    if (m.dir) {
        // Our rooms leave the directory with us (stop() sends what is queued).
        for (auto& [name, room] : m.rooms) m.dir->remove(name, room->version);
        m.dir->stop();
        m.dir = nullptr;
    }
    m.roomsByAge.clear();
    m.rooms.clear();
    m.clients.clear();
    enet_host_destroy(m.host);
    m.host = nullptr;
    if (m.recorder) {
        m.log("recording closed: " + std::to_string(m.recorder->records()) + " records in " +
              m.settings.recordPath);
        m.recorder.reset();
    }
    m.log("stopped (" + std::to_string(roomCount) + " rooms closed)");
    running_ = false;
}

bool Server::start(std::string* error) {
    if (thread_.joinable()) return true;
    if (!open(error)) return false;
    stop_ = false;
    thread_ = std::thread([this] { run(); });
    return true;
}

void Server::stop() {
    requestStop();
    if (thread_.joinable()) thread_.join();
}

ServerStats Server::stats() const {
    return impl_->snapshot();
}

LoopTimings Server::loopTimings(bool reset) const {
    std::lock_guard lk(impl_->statsMutex);
    LoopTimings t = impl_->timings;
    if (reset) impl_->timings = {};
    return t;
}

}  // namespace kelm::server

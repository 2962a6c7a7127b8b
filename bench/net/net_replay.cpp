// kelm-net-replay: the room server's CPU per match, replaying a recorded
// real match against a real kelm-server process on 127.0.0.1.
//
// The recording (kelm-server --record, see server/recording.h) holds what the
// two peers of a match sent. Each copy of the match is two raw ENet clients
// that send those packets again at their recorded times, copy k starting
// k * spread / N later so that the copies do not tick in step. Only the room
// the match meets in is rewritten: the master's room is "replay-K" and the
// other peer joins it by that name (a random join would pair copies at
// random), a room that peer created before it found the master's is
// "replay-K-own"; the master's own join attempts before it created its room
// are left out. Everything else goes out byte for byte, so object ids, remote
// calls and the unit stream are the real match's.
//
// The server runs pinned to one core at real-time priority (it sleeps
// whenever idle), the drivers on the others, as in kelm-net-bench. Its CPU
// time (/proc/PID/stat) is measured while every copy plays the battle part
// of the recording: from `--from` seconds after the master's unit stream
// reached full strength (all units deployed) to the end. The first match count of the sweep is the
// same-run reference.
//
// What the server sends back is counted and thrown away: the replay checks
// that the relay happens (packets and bytes relayed per match and second,
// against the sending peer's), not what the peers would do with it.
#include <enet/enet.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "server/recording.h"
#include "wire/wire_protocol.h"
#include "server_core.h"

using namespace kelm;
using Clock = std::chrono::steady_clock;

namespace {

struct Packet {
    double at = 0;  // seconds after the copy's start
    uint8_t channel = 0;
    bool reliable = false;
    std::vector<uint8_t> data;
};

// One peer's part of the match, ready to send; the room name is patched in
// per copy (offsets of the packets that carry it).
struct Script {
    std::vector<Packet> packets;
    std::vector<size_t> roomPackets;  // indexes into packets that need the name
    bool master = false;
};

struct Match {
    Script master, client;
    double battleStart = 0, end = 0;  // seconds after the match's start
    double streamRate = 0;            // the master's unit stream at full strength, B/s
    uint64_t masterBytes = 0, clientBytes = 0, masterPackets = 0, clientPackets = 0;
};

const wire::Limits kLimits{};

// Rewrites one message for copy `room`; nullopt drops it.
std::optional<std::vector<uint8_t>> rewrite(std::span<const uint8_t> msg, bool master,
                                            const std::string& room, bool& touched) {
    auto m = wire::decodeClient(msg, kLimits);
    if (!m) return std::vector<uint8_t>(msg.begin(), msg.end());  // as it came
    std::vector<uint8_t> out;
    if (auto* c = std::get_if<wire::CreateRoom>(&*m)) {
        // The other peer's own room, before it found the master's.
        wire::CreateRoom r = *c;
        r.name = master ? room : room + "-own";
        wire::encode(wire::ClientMessage{r}, out);
        touched = true;
        return out;
    }
    if (std::holds_alternative<wire::JoinRandom>(*m) ||
        std::holds_alternative<wire::JoinRoom>(*m)) {
        touched = true;
        if (master) return std::nullopt;
        wire::encode(wire::ClientMessage{wire::JoinRoom{room}}, out);
        return out;
    }
    return std::vector<uint8_t>(msg.begin(), msg.end());
}

// The packet with the room messages of copy `room`; empty when all of it
// was dropped.
std::vector<uint8_t> rewritePacket(const std::vector<uint8_t>& data, bool master,
                                   const std::string& room) {
    std::span<const uint8_t> bytes(data);
    std::vector<std::vector<uint8_t>> msgs;
    bool touched = false;
    if (wire::isBundle(bytes, false)) {
        std::vector<std::span<const uint8_t>> parts;
        if (!wire::splitBundle(bytes, false, kLimits, parts)) return data;
        for (auto p : parts)
            if (auto r = rewrite(p, master, room, touched)) msgs.push_back(std::move(*r));
    } else if (auto r = rewrite(bytes, master, room, touched)) {
        msgs.push_back(std::move(*r));
    }
    if (!touched) return data;
    std::vector<uint8_t> out;
    wire::BundleWriter w;
    w.begin(false, kLimits.maxBundleBytes);
    for (auto& m : msgs)
        w.add(m, [&](std::span<const uint8_t> p) { out.assign(p.begin(), p.end()); });
    w.finish([&](std::span<const uint8_t> p) { out.assign(p.begin(), p.end()); });
    return out;
}

enum class RoomStep { None, Create, Join, Leave };

// The last room step of a reliable packet (a packet holds a few messages).
RoomStep lastRoomStep(const std::vector<uint8_t>& data) {
    std::span<const uint8_t> bytes(data);
    RoomStep last = RoomStep::None;
    auto look = [&](std::span<const uint8_t> msg) {
        auto m = wire::decodeClient(msg, kLimits);
        if (!m) return;
        if (std::holds_alternative<wire::CreateRoom>(*m)) last = RoomStep::Create;
        if (std::holds_alternative<wire::JoinRandom>(*m) ||
            std::holds_alternative<wire::JoinRoom>(*m))
            last = RoomStep::Join;
        if (std::holds_alternative<wire::LeaveRoom>(*m)) last = RoomStep::Leave;
    };
    if (wire::isBundle(bytes, false)) {
        std::vector<std::span<const uint8_t>> parts;
        if (!wire::splitBundle(bytes, false, kLimits, parts)) return last;
        for (auto p : parts) look(p);
    } else {
        look(bytes);
    }
    return last;
}

bool containsRoomMessage(const std::vector<uint8_t>& data) {
    std::span<const uint8_t> bytes(data);
    auto is = [&](std::span<const uint8_t> msg) {
        auto m = wire::decodeClient(msg, kLimits);
        return m && (std::holds_alternative<wire::CreateRoom>(*m) ||
                     std::holds_alternative<wire::JoinRandom>(*m) ||
                     std::holds_alternative<wire::JoinRoom>(*m));
    };
    if (wire::isBundle(bytes, false)) {
        std::vector<std::span<const uint8_t>> parts;
        if (!wire::splitBundle(bytes, false, kLimits, parts)) return false;
        for (auto p : parts)
            if (is(p)) return true;
        return false;
    }
    return is(bytes);
}

// Finds the match in a recording. Matchmaking may have both peers create a
// room first and one of them leave it for the other's: the master is the
// one whose last room step created its room, the other peer the one whose
// last step joined.
bool loadMatch(const std::string& path, Match& match, std::string& error) {
    std::vector<server::RecordedPacket> rec;
    if (!server::readRecording(path, rec, &error)) return false;
    std::map<uint32_t, std::vector<const server::RecordedPacket*>> byClient;
    for (auto& r : rec)
        if (r.kind == server::RecordedPacket::Kind::Receive) byClient[r.client].push_back(&r);
    uint32_t master = 0, client = 0;
    bool haveMaster = false, haveClient = false;
    for (auto& [id, ps] : byClient) {
        RoomStep last = RoomStep::None;
        for (auto* p : ps)
            if (p->channel == wire::kChannelReliable)
                if (RoomStep s = lastRoomStep(p->data); s != RoomStep::None) last = s;
        if (last == RoomStep::Create && !haveMaster)
            master = id, haveMaster = true;
        else if (last == RoomStep::Join && !haveClient)
            client = id, haveClient = true;
    }
    if (!haveMaster || !haveClient) {
        error = path + ": no match in it (a client that created a room and one that joined)";
        return false;
    }
    uint64_t t0 = std::min(byClient[master].front()->micros, byClient[client].front()->micros);
    uint64_t firstStream = 0;  // any stream at all
    auto fill = [&](uint32_t id, Script& s, bool isMaster, uint64_t& bytes, uint64_t& packets) {
        s.master = isMaster;
        for (auto* p : byClient[id]) {
            Packet q{double(p->micros - t0) * 1e-6, p->channel, p->reliable, p->data};
            if (p->channel == wire::kChannelReliable && containsRoomMessage(p->data))
                s.roomPackets.push_back(s.packets.size());
            if (p->channel == wire::kChannelStream && (!firstStream || p->micros < firstStream))
                firstStream = p->micros;
            bytes += p->data.size();
            ++packets;
            s.packets.push_back(std::move(q));
        }
    };
    fill(master, match.master, true, match.masterBytes, match.masterPackets);
    fill(client, match.client, false, match.clientBytes, match.clientPackets);
    if (!firstStream) {
        error = path + ": the match streamed no units";
        return false;
    }
    // The battle at full strength: from the first second in which the
    // master's unit stream reaches 90 % of its busiest second (the armies
    // are deployed by then).
    std::vector<double> perSecond;
    for (auto& p : match.master.packets)
        if (p.channel == wire::kChannelStream) {
            size_t sec = size_t(p.at);
            if (perSecond.size() <= sec) perSecond.resize(sec + 1);
            perSecond[sec] += double(p.data.size());
        }
    double busiest = *std::max_element(perSecond.begin(), perSecond.end());
    size_t full = 0;
    while (perSecond[full] < 0.9 * busiest) ++full;
    match.battleStart = double(full);
    match.streamRate = busiest;
    match.end = std::max(match.master.packets.back().at, match.client.packets.back().at);
    return true;
}

// ------------------------------------------------------------ the server

struct ServerProcess {
    pid_t pid = -1;
    uint16_t port = 0;
    int out = -1;

    bool start(const std::string& binary, int matches, std::string& error) {
        int pipeFd[2];
        if (pipe(pipeFd) != 0) return error = "pipe", false;
        std::string clients = std::to_string(std::min(4095, matches * 2 + 16));
        // The other peer's own room lives a few seconds beside the match's.
        std::string rooms = std::to_string(2 * matches + 16);
        std::vector<std::string> args{binary,      "--bind",
                                      "127.0.0.1", "--port",
                                      "0",         "--max-clients",
                                      clients,     "--max-rooms",
                                      rooms,       "--max-clients-per-address",
                                      clients,     "--hello-reserved-share",
                                      "0",         "--max-rooms-per-address-per-minute",
                                      "1000000",   "--stats-interval",
                                      "5"};
        pid = fork();
        if (pid == 0) {
            dup2(pipeFd[1], 1);
            dup2(pipeFd[1], 2);
            close(pipeFd[0]);
            close(pipeFd[1]);
            std::vector<char*> argv;
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(binary.c_str(), argv.data());
            _exit(127);
        }
        close(pipeFd[1]);
        out = pipeFd[0];
        // Read until the listening line (the port), then keep reading in
        // the background so the server never blocks on a full pipe.
        std::string seen;
        char buf[512];
        auto deadline = Clock::now() + std::chrono::seconds(10);
        while (Clock::now() < deadline) {
            ssize_t n = read(out, buf, sizeof buf);
            if (n <= 0) break;
            seen.append(buf, size_t(n));
            auto at = seen.find("listening on 127.0.0.1:");
            if (at != std::string::npos && seen.find('\n', at) != std::string::npos) {
                port = uint16_t(std::stoi(seen.substr(at + 23)));
                break;
            }
        }
        if (!port) {
            error = "kelm-server did not start: " + seen;
            stop();
            return false;
        }
        log = seen;
        reader = std::thread([this] {
            char b[4096];
            ssize_t n;
            while ((n = read(out, b, sizeof b)) > 0) {
                std::lock_guard lk(logMutex);
                log.append(b, size_t(n));
            }
        });
        return true;
    }

    // utime + stime of the process, in seconds.
    double cpuSeconds() const {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string s((std::istreambuf_iterator<char>(f)), {});
        auto close = s.rfind(')');
        if (close == std::string::npos) return 0;
        std::istringstream in(s.substr(close + 2));
        std::string field;
        unsigned long long utime = 0, stime = 0;
        for (int i = 3; i <= 15 && in >> field; ++i) {
            if (i == 14) utime = std::stoull(field);
            if (i == 15) stime = std::stoull(field);
        }
        return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }

    // The last stats line's counter `name` (malformed, refused, ...), or -1.
    long long lastStat(const std::string& name) {
        std::lock_guard lk(logMutex);
        auto at = log.rfind(" " + name + "=");
        if (at == std::string::npos) return -1;
        return std::atoll(log.c_str() + at + name.size() + 2);
    }

    void stop() {
        if (pid > 0) {
            kill(pid, SIGTERM);
            int status = 0;
            waitpid(pid, &status, 0);
            pid = -1;
        }
        if (reader.joinable()) reader.join();
        if (out >= 0) close(out);
        out = -1;
    }
    ~ServerProcess() { stop(); }

    std::string log;
    std::mutex logMutex;
    std::thread reader;
};

// ------------------------------------------------------------ the drivers

struct Peer {
    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    const Script* script = nullptr;
    std::vector<std::vector<uint8_t>> roomData;  // the rewritten room packets
    size_t next = 0, nextRoom = 0;
    bool connected = false, done = false;
    uint64_t packetsIn = 0, bytesIn = 0;
};

struct Copy {
    Peer master, client;
    double offset = 0;  // seconds after the replay's start
};

bool openPeer(Peer& p, uint16_t port) {
    p.host = enet_host_create(nullptr, 1, wire::kChannelCount, 0, 0);
    if (!p.host) return false;
    p.host->maximumPacketSize =
        std::max({kLimits.maxMessageBytes, kLimits.maxBundleBytes, kLimits.maxStreamPacketBytes}) +
        64;
    ENetAddress a{};
    enet_address_set_host(&a, "127.0.0.1");
    a.port = port;
    p.peer = enet_host_connect(p.host, &a, wire::kChannelCount, 0);
    return p.peer != nullptr;
}

void closePeer(Peer& p) {
    if (p.peer) enet_peer_disconnect_now(p.peer, 0);
    if (p.host) enet_host_destroy(p.host);
    p.host = nullptr;
    p.peer = nullptr;
}

// Receives what is there; sends what is due at `t` (seconds into the copy).
void pump(Peer& p, double t, bool play) {
    ENetEvent ev;
    while (p.host && enet_host_service(p.host, &ev, 0) > 0) {
        if (ev.type == ENET_EVENT_TYPE_CONNECT) {
            p.connected = true;
            enet_peer_throttle_configure(p.peer, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                         ENET_PEER_PACKET_THROTTLE_SCALE, 0);
        } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
            ++p.packetsIn;
            p.bytesIn += ev.packet->dataLength;
            enet_packet_destroy(ev.packet);
        } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
            p.connected = false;
            p.done = true;
        }
    }
    if (!play || !p.connected) return;
    const auto& pk = p.script->packets;
    while (p.next < pk.size() && pk[p.next].at <= t) {
        const Packet& q = pk[p.next];
        const std::vector<uint8_t>* data = &q.data;
        if (p.nextRoom < p.script->roomPackets.size() &&
            p.script->roomPackets[p.nextRoom] == p.next)
            data = &p.roomData[p.nextRoom++];
        if (!data->empty()) {
            ENetPacket* e = enet_packet_create(data->data(), data->size(),
                                               q.reliable ? ENET_PACKET_FLAG_RELIABLE : 0);
            if (enet_peer_send(p.peer, q.channel, e) != 0) enet_packet_destroy(e);
        }
        ++p.next;
    }
    if (p.next >= pk.size()) p.done = true;
    enet_host_flush(p.host);
}

struct Result {
    int matches = 0;
    double cpuPerMatch = 0;  // share of one core per match
    double load = 0;
    double relayedPerMatch = 0;  // bytes/s the server sent to a copy's two peers
    long long malformed = -1, refused = -1;
    bool ok = false;
};

Result runOnce(const Match& match, const std::string& binary, int matches, int threads,
               int serverCpu, bool realTime, const cpu_set_t& drivers, bool pinDrivers,
               double spread, double from, bool verbose) {
    Result res;
    res.matches = matches;
    ServerProcess srv;
    std::string err;
    if (!srv.start(binary, matches, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return res;
    }
    if (serverCpu >= 0) {
        // Every thread of the server: it runs its loop on the main thread.
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(serverCpu, &one);
        sched_setaffinity(srv.pid, sizeof one, &one);
    }
    if (realTime) {
        sched_param sp{};
        sp.sched_priority = 1;
        sched_setscheduler(srv.pid, SCHED_FIFO, &sp);
    }
    std::vector<Copy> copies(static_cast<size_t>(matches));
    for (int k = 0; k < matches; ++k) {
        Copy& c = copies[size_t(k)];
        std::string room = "replay-" + std::to_string(k);
        for (auto [peer, script] :
             {std::pair{&c.master, &match.master}, std::pair{&c.client, &match.client}}) {
            peer->script = script;
            for (size_t i : script->roomPackets)
                peer->roomData.push_back(
                    rewritePacket(script->packets[i].data, script->master, room));
            if (!openPeer(*peer, srv.port)) {
                std::fprintf(stderr, "cannot open a client socket\n");
                return res;
            }
        }
        c.offset = matches > 1 ? spread * k / matches : 0;
    }
    // Connect everyone first (the handshake is not the match's traffic).
    auto connectDeadline = Clock::now() + std::chrono::seconds(30 + matches / 20);
    while (Clock::now() < connectDeadline) {
        bool all = true;
        for (auto& c : copies) {
            pump(c.master, 0, false);
            pump(c.client, 0, false);
            all = all && c.master.connected && c.client.connected;
        }
        if (all) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    for (auto& c : copies)
        if (!c.master.connected || !c.client.connected) {
            std::fprintf(stderr, "connect timed out\n");
            for (auto& d : copies) closePeer(d.master), closePeer(d.client);
            return res;
        }

    auto start = Clock::now() + std::chrono::milliseconds(200);
    std::atomic<bool> stop{false};
    auto worker = [&](int t) {
        if (pinDrivers) pthread_setaffinity_np(pthread_self(), sizeof drivers, &drivers);
        std::this_thread::sleep_until(start);
        while (!stop.load()) {
            auto pass = Clock::now();
            double now = std::chrono::duration<double>(pass - start).count();
            for (size_t k = size_t(t); k < copies.size(); k += size_t(threads)) {
                Copy& c = copies[k];
                double local = now - c.offset;
                pump(c.master, local, local >= 0);
                pump(c.client, local, local >= 0);
            }
            // A pass every millisecond: the recording's times to within that.
            std::this_thread::sleep_until(pass + std::chrono::milliseconds(1));
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) pool.emplace_back(worker, t);

    // Measured: every copy inside the battle part, from `from` seconds after
    // its first unit update until the last copy's recording runs out.
    double lastOffset = copies.back().offset;
    double t0 = match.battleStart + from + lastOffset, t1 = match.end;
    if (t1 - t0 < 5) {
        std::fprintf(stderr, "the recording's battle is too short to measure (%.1f s)\n", t1 - t0);
        stop = true;
        for (auto& th : pool) th.join();
        for (auto& c : copies) closePeer(c.master), closePeer(c.client);
        return res;
    }
    auto at = [&](double s) { return start + std::chrono::microseconds(int64_t(s * 1e6)); };
    auto sumIn = [&] {
        uint64_t b = 0;
        for (auto& c : copies) b += c.master.bytesIn + c.client.bytesIn;
        return b;
    };
    std::this_thread::sleep_until(at(t0));
    double cpu0 = srv.cpuSeconds();
    uint64_t in0 = sumIn();
    auto w0 = Clock::now();
    std::this_thread::sleep_until(at(t1));
    double cpu1 = srv.cpuSeconds();
    uint64_t in1 = sumIn();
    double wall = std::chrono::duration<double>(Clock::now() - w0).count();
    // One more stats line, then stop.
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    stop = true;
    for (auto& th : pool) th.join();
    if (verbose) {
        std::lock_guard lk(srv.logMutex);
        std::fprintf(stderr, "%s", srv.log.c_str());
    }
    res.malformed = srv.lastStat("malformed");
    res.refused = srv.lastStat("refused");
    for (auto& c : copies) closePeer(c.master), closePeer(c.client);
    srv.stop();

    res.load = (cpu1 - cpu0) / wall;
    res.cpuPerMatch = res.load / matches;
    res.relayedPerMatch = double(in1 - in0) / wall / matches;
    res.ok = true;
    return res;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kelm-net-replay: server CPU per match, replaying a recorded match"};
    std::string recording, binary = KELM_SERVER_BINARY;
    std::vector<int> sweep{1, 250, 500, 1000};
    int runs = 3;
    int threads = int(std::max(2u, std::min(8u, std::thread::hardware_concurrency() / 2)));
    double spread = 1.0, from = 2.0;
    int serverCpu = -2;
    bool noRealTime = false, verbose = false;
    app.add_option("recording", recording, "a kelm-server --record file")->required();
    app.add_option("--server", binary, "the kelm-server binary")->capture_default_str();
    app.add_option("--matches", sweep,
                   "copies of the match to run at once, in order (the first "
                   "is the reference)")
        ->delimiter(',');
    app.add_option("--runs", runs, "runs of each count")->check(CLI::Range(1, 20));
    app.add_option("--threads", threads, "driver threads")->check(CLI::Range(1, 64));
    app.add_option("--spread", spread, "seconds over which the copies start")
        ->check(CLI::Range(0.0, 30.0));
    app.add_option("--from", from,
                   "seconds after the unit stream reaches full strength that measuring starts")
        ->check(CLI::Range(0.0, 600.0));
    app.add_option("--server-cpu", serverCpu,
                   "core the server is pinned to (-1: none; default: the last one)");
    app.add_flag("--no-real-time", noRealTime, "leave the server at normal priority");
    app.add_flag("--verbose", verbose, "print the server's log after each run");
    CLI11_PARSE(app, argc, argv);
    if (enet_initialize() != 0) return 1;

    Match match;
    std::string err;
    if (!loadMatch(recording, match, err)) {
        std::fprintf(stderr, "%s\n", err.c_str());
        return 2;
    }
    // The recording's own load, over its battle part.
    double battle = match.end - match.battleStart;
    std::printf(
        "recording: %.1f s, the unit stream at full strength (%.0f B/s) from %.0f s; over the "
        "whole match the master sent %llu packets (%.0f B/s), the other peer %llu (%.0f B/s)\n",
        match.end, match.streamRate, match.battleStart, (unsigned long long)match.masterPackets,
        match.masterBytes / match.end, (unsigned long long)match.clientPackets,
        match.clientBytes / match.end);
    double sent = 0;  // payload bytes/s both peers sent in the measured part
    for (const Script* sc : {&match.master, &match.client})
        for (auto& p : sc->packets)
            if (p.at >= match.battleStart + from) sent += double(p.data.size());
    sent /= std::max(1e-9, match.end - match.battleStart - from);
    std::printf(
        "in the measured part the two peers sent %.0f B/s; the server relays it to the "
        "other peer, so a copy's relayed B/s should come close\n",
        sent);
    if (battle - from < 5) {
        std::fprintf(stderr, "the battle part (%.1f s) is too short for --from %.1f\n", battle,
                     from);
        return 2;
    }

    cpu_set_t mask, drivers;
    CPU_ZERO(&mask);
    sched_getaffinity(0, sizeof mask, &mask);
    serverCpu = bench::serverCore(serverCpu, mask);
    drivers = mask;
    if (serverCpu >= 0) CPU_CLR(serverCpu, &drivers);
    bool pinDrivers = serverCpu >= 0 && CPU_COUNT(&drivers) > 0;
    bool realTime = false;
    if (!noRealTime) {
        sched_param sp{};
        sp.sched_priority = 1;
        realTime = sched_setscheduler(0, SCHED_FIFO, &sp) == 0;
        sp.sched_priority = 0;
        sched_setscheduler(0, SCHED_OTHER, &sp);
        if (!realTime) std::printf("no right to real-time priority: the server runs without\n");
    }
    std::printf(
        "server on core %d%s; %d driver threads; measured from %.0f s to %.0f s of the "
        "recording\n",
        serverCpu, realTime ? " at real-time priority" : "", threads, match.battleStart + from,
        match.end);
    std::printf("%8s %4s %14s %9s %16s %10s %9s\n", "matches", "run", "cpu ms/s/match", "load",
                "relayed B/s/match", "malformed", "refused");
    std::vector<std::pair<int, std::vector<double>>> table;
    for (int n : sweep) {
        std::vector<double> per;
        for (int r = 0; r < runs; ++r) {
            Result res = runOnce(match, binary, n, threads, serverCpu, realTime, drivers,
                                 pinDrivers, spread, from, verbose);
            if (!res.ok) {
                std::printf("%8d %4d  failed\n", n, r + 1);
                continue;
            }
            std::printf("%8d %4d %14.4f %8.1f%% %16.0f %10lld %9lld\n", n, r + 1,
                        res.cpuPerMatch * 1000, res.load * 100, res.relayedPerMatch, res.malformed,
                        res.refused);
            std::fflush(stdout);
            per.push_back(res.cpuPerMatch);
        }
        table.push_back({n, per});
    }
    std::printf(
        "\nCPU per match (ms of server CPU per second of match), min / median / max of "
        "%d runs, and the matches one core holds by CPU at the median:\n",
        runs);
    double reference = 0;
    for (auto& [n, per] : table) {
        if (per.empty()) continue;
        double mn = *std::min_element(per.begin(), per.end()),
               mx = *std::max_element(per.begin(), per.end()), md = median(per);
        if (reference == 0) reference = md;
        std::printf(
            "%8d matches: %.4f / %.4f / %.4f ms/s, %.0f matches per core, %.2f x the "
            "%d-match reference\n",
            n, mn * 1000, md * 1000, mx * 1000, 1 / md, md / reference, table.front().first);
    }
    enet_deinitialize();
    return 0;
}

// kelm-net-bench: many simulated matches on loopback at the game's rates.
//
// Each match is two NetSessions in one room: both send at 30 per second; the
// master owns `--objects` units and streams them at 3 per second (health,
// position, rotation, attacking: the unit stream), and the client sends a
// remote call to the master twice a second. The server runs embedded on its
// own thread; its thread CPU time gives the cost per match. Relay delay is
// measured end to end (send step to delivery) on a few probe matches that a
// thread of their own polls without pause, so the figure is the server's and
// the loopback's, not the load drivers' (which poll hundreds of sessions per
// pass). The relay delay comes from a timestamped unit of the stream: a stream
// packet leaves in the flush that writes it. The client's calls are timed
// too but reported apart: a call waits in the session for its next send step
// (up to 1/30 s) whenever the session sent anything else just before, the
// stream's acknowledgements included.
//
// The server loop gets a core of its own (see Placement): pinned, at
// real-time priority, the drivers on the other cores and paced to a pass
// every 2 ms. On a shared machine a loop without its own core waits in the
// run queue while datagrams pile up in its socket; the run reports that wait,
// the receive-buffer drops of each socket and what share of the asked unit
// updates the drivers really sent.
//
// The load must look like real matches, or the figures are the benchmark's:
// the matches start at random points of the stream interval (set up in one
// pump, they would all stream at once; --lockstep leaves them so), and the
// drivers run at a raised priority (--driver-nice) and count their passes
// that ran late (a late driver sends in a burst, which the probes would
// measure as server delay). --loop-timings adds the server's own view: how
// long its passes took and where the longest spent their time.
//
// For each match count of the sweep it prints: server CPU per match (share
// of one core), server load, delay percentiles, payload bytes per streamed
// object update, and whether that count holds (p99 < 10 ms, no receive-buffer
// drops at the server's or the drivers' sockets, load < 100 %,
// drivers sent at least 95 % of what was asked).
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/net/net_session.h"
#include "server/server.h"
#include "server_core.h"

using namespace kelm;
using namespace kelm::net;
using Clock = std::chrono::steady_clock;

namespace {

const Clock::time_point kEpoch = Clock::now();
int32_t nowMicros() {
    return int32_t(
        std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - kEpoch).count());
}

// Where the server's loop runs. "One core" means a core of its own: the
// loop is pinned to it and the drivers to the others, and it runs at a
// raised priority so that other work on the machine (the drivers are a
// dozen busy threads) does not keep it waiting for that core. Without a
// core of its own the loop waits in the run queue while datagrams pile up:
// that wait is the delay spikes and the receive-buffer drops of a loaded
// machine, so the run reports it (runWaitShare).
struct Placement {
    int serverCpu = -1;     // -1: not pinned
    int probeCpu = -1;      // the probe thread's core of its own (-1: it shares the drivers')
    bool realTime = false;  // SCHED_FIFO for the loop (it sleeps whenever idle)
    int serverNice = 0;     // otherwise applied to the loop thread when not 0
    cpu_set_t drivers{};    // the drivers' cores
    bool pinDrivers = false;
    int driverNice = 0;     // nice value of the load drivers (0: leave it)
};

// Scheduler figures of one thread: CPU time and time spent runnable but
// waiting for a core (/proc/self/task/TID/schedstat, nanoseconds).
struct SchedStat {
    uint64_t onCpu = 0, waiting = 0;
};
SchedStat readSchedStat(pid_t tid) {
    SchedStat s;
    std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/schedstat");
    f >> s.onCpu >> s.waiting;
    return s;
}

// Datagrams the kernel dropped because a socket's receive buffer was full:
// the system-wide counter (/proc/net/snmp Udp RcvbufErrors) and, per socket
// of this process (/proc/net/udp "drops"), the server's and the drivers'.
struct Drops {
    uint64_t system = 0, server = 0, drivers = 0;
};

Drops readDrops(uint16_t serverPort) {
    Drops d;
    {
        std::ifstream f("/proc/net/snmp");
        std::string line, header;
        while (std::getline(f, line)) {
            if (line.rfind("Udp: ", 0) != 0) continue;
            if (header.empty()) {
                header = line;
                continue;
            }
            std::istringstream h(header), v(line);
            std::string name, value;
            while (h >> name && v >> value)
                if (name == "RcvbufErrors") d.system = std::stoull(value);
            break;
        }
    }
    std::set<unsigned long> mine;  // socket inodes of this process
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        auto target = std::filesystem::read_symlink(e.path(), ec).string();
        if (!ec && target.rfind("socket:[", 0) == 0) mine.insert(std::stoul(target.substr(8)));
    }
    std::ifstream f("/proc/net/udp");
    std::string line;
    std::getline(f, line);
    while (std::getline(f, line)) {
        std::istringstream in(line);
        std::string sl, local, remote, st, queues, tr, retr, uid, timeout, inode, ref, ptr, drops;
        in >> sl >> local >> remote >> st >> queues >> tr >> retr >> uid >> timeout >> inode >>
            ref >> ptr >> drops;
        if (drops.empty() || !mine.count(std::stoul(inode))) continue;
        unsigned port = std::stoul(local.substr(local.find(':') + 1), nullptr, 16);
        (port == serverPort ? d.server : d.drivers) += std::stoull(drops);
    }
    return d;
}

struct Match {
    int index = 0;
    std::unique_ptr<NetSession> master, client;
    std::vector<float> delaysMs;  // stream relay delays, filled by the owning worker thread
    std::vector<int32_t> arrivals;  // when each of them arrived (nowMicros)
    std::vector<float> callDelaysMs;  // from the call to its arrival
    void sample(int32_t sentMicros) {
        int32_t at = nowMicros();
        delaysMs.push_back((at - sentMicros) / 1000.0f);
        arrivals.push_back(at);
    }
    Clock::time_point nextCall;
    Clock::time_point resumeAt;  // its sends start here (see the spread below)
    bool measuring = false;
};

SessionSettings quietSettings() {
    SessionSettings s;
    s.log = [](std::string_view) {};
    return s;
}

struct Result {
    int matches = 0;
    double cpuPerMatch = 0, load = 0, p50 = 0, p99 = 0, p999 = 0, max = 0;
    double callP50 = 0, callP99 = 0;  // the client's calls, send-step wait included
    double bytesPerObject = 0, wirePerObject = 0;
    uint64_t samples = 0, malformed = 0, refused = 0, rateDrops = 0;
    double datagramsIn = 0, datagramsOut = 0;  // per match and second, at the server
    double runWaitShare = 0;  // of the measured time, the loop waited for its core
    double streamShare = 0;   // unit updates sent, of the 3 per second and unit asked
    Drops drops;              // during the measured part of the run
    server::LoopTimings loop;  // the server's passes during the measured part (--loop-timings)
    // The largest delays and when they arrived, in seconds since the server loop started.
    std::vector<std::pair<float, double>> worst;
    // Passes of the load drivers and of the probe thread during the run
    // (a driver pass should take about 2 ms, a probe pass much less).
    struct Gaps {
        double longest = 0;
        uint64_t over10 = 0, passes = 0;
    } driverGaps, probeGaps;
    bool ok = false;
};

bool pumpAll(std::vector<std::unique_ptr<Match>>& ms, const std::function<bool()>& done, double s) {
    auto deadline = Clock::now() + std::chrono::milliseconds(int(s * 1000));
    while (Clock::now() < deadline) {
        for (auto& m : ms) {
            m->master->service();
            m->master->flush();
            m->client->service();
            m->client->flush();
        }
        if (done()) return true;
    }
    return false;
}

Result runOnce(int matches, int objects, double seconds, int threads, int probes, int socketBuffer,
               const Placement& place, bool loopTimings, bool lockstep, double gatherMs) {
    Result res;
    res.matches = matches;
    server::ServerSettings ss;
    ss.port = 0;
    ss.maxClients = std::min(4095, matches * 2 + 16);
    ss.maxRooms = matches + 16;
    // Every driver connects from 127.0.0.1, all at once.
    ss.maxClientsPerAddress = ss.maxClients;
    ss.maxRoomsPerAddressPerMinute = 1e6;
    ss.helloReservedShare = 0;
    if (socketBuffer > 0) ss.socketBufferBytes = socketBuffer;
    ss.loopTimings = loopTimings;
    if (gatherMs >= 0) ss.gatherMs = gatherMs;
    ss.log = [](std::string_view line) {
        if (line.find("socket buffers") != std::string_view::npos)
            std::printf("         server %.*s\n", int(line.size()), line.data());
    };
    server::Server srv(ss);
    std::string err;
    if (!srv.open(&err)) {
        std::fprintf(stderr, "server: %s\n", err.c_str());
        return res;
    }
    std::atomic<pid_t> serverTid{0};
    std::atomic<int32_t> loopStartMicros{0};
    std::thread serverThread([&] {
        if (place.serverCpu >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(place.serverCpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        }
        pthread_setname_np(pthread_self(), "server-loop");
        pid_t tid = pid_t(syscall(SYS_gettid));
        sched_param sp{};
        sp.sched_priority = 1;
        if (place.realTime)
            pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp);
        else if (place.serverNice != 0)
            setpriority(PRIO_PROCESS, id_t(tid), place.serverNice);
        loopStartMicros = nowMicros();
        serverTid = tid;
        srv.run();
    });
    struct Joiner {
        server::Server& srv;
        std::thread& t;
        ~Joiner() {
            srv.requestStop();
            if (t.joinable()) t.join();
        }
    } joiner{srv, serverThread};
    while (!serverTid.load()) std::this_thread::yield();
    ConnectSettings cs;
    cs.port = srv.port();
    cs.embedFallback = false;

    std::vector<std::unique_ptr<Match>> ms;
    for (int i = 0; i < matches; ++i) {
        auto m = std::make_unique<Match>();
        m->index = i;
        m->master = std::make_unique<NetSession>(quietSettings());
        m->client = std::make_unique<NetSession>(quietSettings());
        for (NetSession* s : {m->master.get(), m->client.get()}) {
            s->setSendRate(30);
            s->setStreamRate(3);
            s->connect(cs, "1");
        }
        ms.push_back(std::move(m));
    }
    auto all = [&](auto pred) {
        return [&ms, pred] {
            for (auto& m : ms)
                if (!pred(*m)) return false;
            return true;
        };
    };
    if (!pumpAll(ms,
                 all([](Match& m) { return m.master->isConnected() && m.client->isConnected(); }),
                 30)) {
        std::fprintf(stderr, "connect timed out\n");
        return res;
    }
    for (auto& m : ms) m->master->createRoom();
    if (!pumpAll(ms, all([](Match& m) { return m.master->inRoom(); }), 30)) {
        std::fprintf(stderr, "room creation timed out\n");
        return res;
    }
    for (auto& m : ms) m->client->joinRandomRoom();
    if (!pumpAll(ms,
                 all([](Match& m) { return m.client->inRoom() && m.master->playerCount() == 2; }),
                 30)) {
        std::fprintf(stderr, "matchmaking timed out\n");
        return res;
    }

    // The master's units; the first carries a timestamp for the delay.
    for (auto& mp : ms) {
        Match& m = *mp;
        for (int k = 0; k < objects; ++k) {
            NetView* v = m.master->instantiate("Unit", {float(k), 0, 0}, {}, 0);
            bool timed = k == 0;
            float health = 100;
            v->setStreamHandler([timed, health, k](NetView&, StateStream& s) mutable {
                health -= 0.25f;
                s.sendNext(health);
                s.sendNext(Vec3{float(k), 0, health * 0.1f});
                s.sendNext(Quat{0, 0.38f, 0, 0.92f});
                s.sendNext(k % 3 == 0);
                if (timed) s.sendNext(nowMicros());
            });
        }
        m.client->hooks.instantiate = [&m](NetView& v, const SpawnInfo& info) {
            if (info.id % wire::kIdsPerActor != 1) {
                v.setStreamHandler([](NetView&, StateStream& s) {
                    float h;
                    Vec3 p;
                    Quat q;
                    bool a;
                    s.receiveNext(h), s.receiveNext(p), s.receiveNext(q), s.receiveNext(a);
                });
                return;
            }
            v.setStreamHandler([&m](NetView&, StateStream& s) {
                float h;
                Vec3 p;
                Quat q;
                bool a;
                int32_t t = 0;
                if (s.receiveNext(h) && s.receiveNext(p) && s.receiveNext(q) && s.receiveNext(a) &&
                    s.receiveNext(t) && m.measuring)
                    m.sample(t);
            });
        };
        m.master->hooks.instantiate = [&m](NetView& v, const SpawnInfo&) {
            v.setRpcHandler([&m](NetView&, const RpcCall& c) {
                Vec3 p;
                int sel = 0;
                if (c.unpack(p, sel) && m.measuring)
                    m.callDelaysMs.push_back((nowMicros() - sel) / 1000.0f);
            });
        };
    }
    // The client's castle, whose calls go to the master.
    for (auto& m : ms) m->client->instantiate("Castle", {}, {});
    if (!pumpAll(ms, all([objects](Match& m) {
                     return m.client->view(m.master->localActor() * int(wire::kIdsPerActor) +
                                           objects) &&
                            m.master->view(m.client->localActor() * int(wire::kIdsPerActor) + 1);
                 }),
                 30 + 0.05 * matches)) {
        std::fprintf(stderr, "creation timed out\n");
        return res;
    }

    std::atomic<int> phase{0};  // 0 warm-up, 1 measuring, 2 stop
    std::mutex gapsMutex;
    probes = std::min(probes, matches);
    // Thread 0 drives the probe matches; the others share the rest.
    auto worker = [&](int t) {
        bool probe = t == 0;
        if (probe && place.probeCpu >= 0) {
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(place.probeCpu, &one);
            pthread_setaffinity_np(pthread_self(), sizeof one, &one);
        } else if (place.pinDrivers) {
            pthread_setaffinity_np(pthread_self(), sizeof place.drivers, &place.drivers);
        }
        std::vector<Match*> mine;
        // The probes measure the relay: their thread must not wait either.
        // On a core of its own at real-time priority, pausing 50 us between
        // passes so that the core is not lost to the rest of the machine; a
        // probe held back behind other work on a busy machine measured up to
        // 75 ms of its own lateness as relay delay. Otherwise a high share.
        bool probeRealTime = false;
        if (probe && place.realTime && place.probeCpu >= 0) {
            sched_param sp{};
            sp.sched_priority = 1;
            probeRealTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
        }
        if (probe && !probeRealTime && (place.realTime || place.serverNice < 0))
            setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), -20);
        else if (!probe && place.driverNice != 0)
            setpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)), place.driverNice);
        if (probe) {
            for (int i = 0; i < probes; ++i) mine.push_back(ms[i].get());
        } else {
            for (size_t i = probes + t - 1; i < ms.size(); i += threads)
                mine.push_back(ms[i].get());
        }
        // Matches set up in one pump send in step: their send and stream
        // timers all started within a few milliseconds, so every 333 ms each
        // master's stream lands on the server at once (thousands of
        // datagrams in one burst, a socket buffer's worth at 2,000 matches).
        // Real matches start at random moments: hold each match's sends for
        // long enough that its timers restart (past one stream interval
        // after its next due send) at a random point of the stream interval
        // (spread over anything longer, some phases would get twice the
        // matches: a load that swells and ebbs three times a second).
        if (!lockstep) {
            auto start = Clock::now();
            for (Match* m : mine) {
                std::mt19937 rng(uint32_t(m->index * 2654435761u + 1));
                auto phaseOf = [&](int periodMicros) {
                    return std::chrono::microseconds(
                        std::uniform_int_distribution<int>(0, periodMicros - 1)(rng));
                };
                m->resumeAt = start + std::chrono::milliseconds(700) + phaseOf(1000000 / 3);
                m->nextCall = m->resumeAt + phaseOf(500000);
            }
        }
        int seen = 0;
        while (phase.load() < 2) {
            auto passStart = Clock::now();
            int ph = phase.load();
            if (ph != seen) {
                for (Match* m : mine) m->measuring = probe && ph == 1;
                seen = ph;
            }
            for (Match* m : mine) {
                m->master->service();
                m->client->service();
                if (passStart < m->resumeAt) continue;
                if (passStart >= m->nextCall) {
                    m->nextCall = passStart + std::chrono::milliseconds(500);
                    if (NetView* v =
                            m->client->view(m->client->localActor() * int(wire::kIdsPerActor) + 1))
                        v->rpc("ClientSpawn", RpcTarget::MasterClient, Vec3{1, 0, 2}, nowMicros());
                }
                m->master->flush();
                m->client->flush();
            }
            // A pass every 2 ms is plenty for 30 sends a second; polling
            // idle sockets faster only takes cores from the server and the
            // probes on a busy machine.
            if (!probe) std::this_thread::sleep_until(passStart + std::chrono::milliseconds(2));
            if (probeRealTime) std::this_thread::sleep_for(std::chrono::microseconds(50));
            // A driver that falls behind sends late and then in a burst: its
            // share of the delay is not the server's, so count it.
            if (ph == 1) {
                double took =
                    std::chrono::duration<double, std::milli>(Clock::now() - passStart).count();
                std::lock_guard lk(gapsMutex);
                auto& g = probe ? res.probeGaps : res.driverGaps;
                g.longest = std::max(g.longest, took);
                g.over10 += took > 10;
                ++g.passes;
            }
        }
    };
    std::vector<std::thread> pool;
    for (int t = 0; t <= threads; ++t) pool.emplace_back(worker, t);
    std::this_thread::sleep_for(std::chrono::seconds(2));
    uint64_t entries0 = 0, bytes0 = 0, packets0 = 0;
    for (auto& m : ms) {
        entries0 += m->master->stats().streamEntriesSent;
        bytes0 += m->master->stats().streamBytesSent;
        packets0 += m->master->stats().streamPacketsSent;
    }
    auto st0 = srv.stats();
    Drops drops0 = readDrops(srv.port());
    double cpu0 = srv.cpuSeconds();
    SchedStat sched0 = readSchedStat(serverTid);
    srv.loopTimings(true);
    auto t0 = Clock::now();
    phase = 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(int(seconds * 1000)));
    phase = 2;
    double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    double cpu = srv.cpuSeconds() - cpu0;
    res.loop = srv.loopTimings();
    SchedStat sched1 = readSchedStat(serverTid);
    res.runWaitShare = (sched1.waiting - sched0.waiting) * 1e-9 / wall;
    Drops drops1 = readDrops(srv.port());
    res.drops = {drops1.system - drops0.system, drops1.server - drops0.server,
                 drops1.drivers - drops0.drivers};
    for (auto& th : pool) th.join();

    auto st1 = srv.stats();

    uint64_t entries = 0, bytes = 0, packets = 0;
    std::vector<float> delays, calls;
    for (auto& m : ms) {
        calls.insert(calls.end(), m->callDelaysMs.begin(), m->callDelaysMs.end());
        entries += m->master->stats().streamEntriesSent;
        bytes += m->master->stats().streamBytesSent;
        packets += m->master->stats().streamPacketsSent;
        delays.insert(delays.end(), m->delaysMs.begin(), m->delaysMs.end());
        for (size_t i = 0; i < m->delaysMs.size(); ++i)
            res.worst.push_back({m->delaysMs[i], (m->arrivals[i] - loopStartMicros) * 1e-6});
    }
    entries -= entries0;
    bytes -= bytes0;
    packets -= packets0;
    std::sort(delays.begin(), delays.end());
    std::sort(res.worst.begin(), res.worst.end(), [](auto& a, auto& b) { return a.first > b.first; });
    if (res.worst.size() > 8) res.worst.resize(8);
    auto pct = [&](double p) {
        return delays.empty() ? 0.0 : double(delays[size_t(p * (delays.size() - 1))]);
    };
    res.streamShare = double(entries) / (wall * matches * objects * 3.0);
    res.cpuPerMatch = cpu / wall / matches;
    res.load = cpu / wall;
    res.p50 = pct(0.50);
    res.p99 = pct(0.99);
    res.p999 = pct(0.999);
    std::sort(calls.begin(), calls.end());
    if (!calls.empty()) {
        res.callP50 = calls[size_t(0.5 * (calls.size() - 1))];
        res.callP99 = calls[size_t(0.99 * (calls.size() - 1))];
    }
    res.max = delays.empty() ? 0 : delays.back();
    res.samples = delays.size();
    // The timestamped unit adds 5 bytes once per match and tick.
    res.bytesPerObject = entries ? double(bytes - 5 * (entries / objects)) / entries : 0;
    // Per datagram: IPv4 + UDP 28 bytes, ENet header 4, unreliable command 8.
    res.wirePerObject = entries ? res.bytesPerObject + 40.0 * packets / entries : 0;
    res.datagramsIn = (st1.datagramsIn - st0.datagramsIn) / wall / matches;
    res.datagramsOut = (st1.datagramsOut - st0.datagramsOut) / wall / matches;
    res.malformed = st1.malformed - st0.malformed;
    res.refused = st1.refused - st0.refused;
    res.rateDrops = st1.rateDrops - st0.rateDrops;
    // A run whose drivers could not send what was asked measured a lighter
    // load than its match count: it does not count.
    // Drops count at this process's sockets (the system counter takes in the
    // rest of the machine too).
    res.ok = res.p99 < 10.0 && res.load < 1.0 && res.samples > 0 && res.streamShare >= 0.95 &&
             res.drops.server == 0 && res.drops.drivers == 0;
    ms.clear();
    return res;
}

// The burst case: one peer sends `count` reliable messages (creations and
// remote calls, alternating) within one second, at 60 frames per second and
// the game's send rate of 30; the other peer checks that every one arrives,
// in order. Returns false when any is missing or out of order.
struct BurstResult {
    int sent = 0, arrived = 0;
    bool inOrder = true, senderConnected = true;
    double lastArrivalMs = 0;
    uint64_t packets = 0;
};

BurstResult runBurst(int count) {
    BurstResult res;
    server::ServerSettings ss;
    ss.port = 0;
    ss.log = [](std::string_view) {};
    server::Server srv(ss);
    if (!srv.start()) return res;
    ConnectSettings cs;
    cs.port = srv.port();
    cs.embedFallback = false;
    NetSession a(quietSettings()), b(quietSettings());
    std::vector<int> got;  // sequence numbers in arrival order
    for (NetSession* s : {&a, &b}) {
        s->setSendRate(30);
        s->connect(cs, "1");
    }
    auto pump = [&](const std::function<bool()>& done, double seconds) {
        auto deadline = Clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (Clock::now() < deadline) {
            a.service(), a.flush(), b.service(), b.flush();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return false;
    };
    if (!pump([&] { return a.isConnected() && b.isConnected(); }, 10)) return res;
    a.createRoom();
    if (!pump([&] { return a.inRoom(); }, 10)) return res;
    b.joinRandomRoom();
    if (!pump([&] { return b.inRoom() && a.playerCount() == 2; }, 10)) return res;
    b.hooks.instantiate = [&](NetView& v, const SpawnInfo& info) {
        if (!info.data.empty())
            if (auto* seq = std::get_if<int32_t>(&info.data[0])) got.push_back(*seq);
        v.setRpcHandler([&](NetView&, const RpcCall& c) {
            int32_t seq = -1;
            if (c.unpack(seq)) got.push_back(seq);
        });
    };
    NetView* anchor = a.instantiate("Anchor", {}, {});
    if (!pump([&] { return b.view(anchor->id()) != nullptr; }, 10)) return res;

    auto start = Clock::now();
    constexpr int kFrames = 60;
    for (int f = 0; f < kFrames; ++f) {
        int until = count * (f + 1) / kFrames;
        for (; res.sent < until; ++res.sent) {
            if (res.sent % 2 == 0)
                a.instantiate("Unit", {}, {}, 0, {Value{int32_t(res.sent)}});
            else
                anchor->rpc("Seq", RpcTarget::Others, int32_t(res.sent));
        }
        auto frameEnd = start + std::chrono::microseconds(int64_t(1e6 * (f + 1) / kFrames));
        while (Clock::now() < frameEnd) {
            a.service(), a.flush(), b.service(), b.flush();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    pump([&] { return int(got.size()) >= count; }, 10);
    res.lastArrivalMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    res.arrived = int(got.size());
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != int(i)) res.inOrder = false;
    res.senderConnected = a.isConnected();
    res.packets = a.stats().packetsSent;
    srv.stop();
    return res;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kelm-net-bench: simulated matches against an embedded room server on loopback"};
    std::vector<int> sweep{100, 250, 500, 750, 1000};
    int objects = 200;
    double seconds = 8;
    // Every core but the server's and the probes', so that a driver thread the
    // machine holds back late carries few matches (its late sends arrive as
    // a burst).
    int threads = int(std::clamp(std::thread::hardware_concurrency(), 4u, 18u)) - 2;
    int probes = 64;
    app.add_option("--matches", sweep, "match counts to run, in order")->delimiter(',');
    app.add_option("--objects", objects, "units the master streams per match")
        ->check(CLI::Range(1, 1000));
    app.add_option("--seconds", seconds, "measuring time per run")->check(CLI::Range(1.0, 120.0));
    app.add_option("--threads", threads, "client driver threads (plus one for the probes)")
        ->check(CLI::Range(1, 64));
    app.add_option("--probes", probes, "matches whose delay is measured")->check(CLI::Range(1, 64));
    int burst = 2000, burstRuns = 3;
    std::vector<int> buffers{0};
    app.add_option("--socket-buffers", buffers,
                   "server socket buffer sizes to run each match count with (0: the default)")
        ->delimiter(',');
    app.add_option("--burst", burst, "reliable messages of the burst case (0: skip it)")
        ->check(CLI::Range(0, 20000));
    app.add_option("--burst-runs", burstRuns, "runs of the burst case")->check(CLI::Range(1, 20));
    int serverCpu = -2, serverNice = -20;
    std::string sched = "fifo";
    app.add_option("--server-sched", sched,
                   "how the server loop keeps its core: fifo (real-time priority 1; it sleeps "
                   "whenever idle), nice (--server-nice), none")
        ->check(CLI::IsMember({"fifo", "nice", "none"}));
    app.add_option("--server-cpu", serverCpu,
                   "core the server loop is pinned to, the drivers get the others (-1: no "
                   "pinning; default: the last core this process may use)");
    app.add_option("--server-nice", serverNice,
                   "nice value of the server loop (negative needs the right to raise priority; "
                   "0: leave it)")
        ->check(CLI::Range(-20, 19));
    int driverNice = -10;
    app.add_option("--driver-nice", driverNice,
                   "nice value of the load drivers: on a shared machine they fall behind and then "
                   "send in bursts (each run counts their late passes); 0: leave it")
        ->check(CLI::Range(-20, 19));
    bool loopTimings = false;
    app.add_flag("--loop-timings", loopTimings,
                 "time the server's loop passes: a histogram and the longest passes by part");
    double gatherMs = -1;
    app.add_option("--gather-ms", gatherMs,
                   "the server's gathering time before a pass (default: the server's own)")
        ->check(CLI::Range(0.0, 20.0));
    bool lockstep = false;
    app.add_flag("--lockstep", lockstep,
                 "leave the matches sending in step, as they come out of the set-up (every "
                 "stream tick of every match at once)");
    CLI11_PARSE(app, argc, argv);

    Placement place;
    place.serverNice = sched == "none" ? 0 : serverNice;
    if (sched == "fifo") {
        sched_param sp{};
        sp.sched_priority = 1;
        int policy = 0;
        sched_param before{};
        pthread_getschedparam(pthread_self(), &policy, &before);
        place.realTime = pthread_setschedparam(pthread_self(), SCHED_FIFO, &sp) == 0;
        pthread_setschedparam(pthread_self(), policy, &before);
        if (!place.realTime)
            std::printf("server loop: no right to real-time priority, uses nice instead\n");
    }
    {
        cpu_set_t mask;
        CPU_ZERO(&mask);
        sched_getaffinity(0, sizeof mask, &mask);
        serverCpu = bench::serverCore(serverCpu, mask);
        if (serverCpu >= 0) {
            if (serverCpu >= CPU_SETSIZE || !CPU_ISSET(serverCpu, &mask)) {
                std::fprintf(stderr, "--server-cpu %d: not a core this process may use\n",
                             serverCpu);
                return 2;
            }
            place.serverCpu = serverCpu;
            place.drivers = mask;
            CPU_CLR(serverCpu, &place.drivers);
            // The probes get the highest core left, when enough remain.
            if (CPU_COUNT(&place.drivers) >= 4)
                for (int c = CPU_SETSIZE - 1; c >= 0; --c)
                    if (CPU_ISSET(c, &place.drivers)) {
                        place.probeCpu = c;
                        CPU_CLR(c, &place.drivers);
                        break;
                    }
            place.pinDrivers = CPU_COUNT(&place.drivers) > 0;
        }
        place.driverNice = driverNice;
        if (driverNice < 0) {
            int before = getpriority(PRIO_PROCESS, 0);
            if (setpriority(PRIO_PROCESS, 0, driverNice) != 0) {
                std::printf("load drivers: no right to raise their priority, run at nice %d\n",
                            before);
                place.driverNice = 0;
            }
            setpriority(PRIO_PROCESS, 0, before);
        }
        // Check once that the priority can be raised, so the output says so.
        if (serverNice < 0) {
            int before = getpriority(PRIO_PROCESS, 0);
            if (setpriority(PRIO_PROCESS, 0, serverNice) != 0) {
                std::printf("server loop: no right to raise its priority, runs at nice %d\n",
                            before);
                place.serverNice = 0;
            }
            setpriority(PRIO_PROCESS, 0, before);
        }
        std::string how = place.realTime ? std::string("real-time priority 1")
                                         : "nice " + std::to_string(place.serverNice);
        if (place.serverCpu >= 0)
            std::printf(
                "server loop on core %d at %s, probes on core %d, %d driver cores, drivers at "
                "nice %d\n",
                place.serverCpu, how.c_str(), place.probeCpu, CPU_COUNT(&place.drivers),
                place.driverNice);
        else
            std::printf("server loop not pinned, %s\n", how.c_str());
    }

    if (burst > 0) {
        std::vector<double> ms;
        bool allOk = true;
        for (int i = 0; i < burstRuns; ++i) {
            BurstResult b = runBurst(burst);
            bool ok = b.arrived == burst && b.inOrder && b.senderConnected;
            allOk = allOk && ok;
            ms.push_back(b.lastArrivalMs);
            std::printf(
                "burst: %d reliable messages sent within 1 s, %d arrived, %s, sender %s, "
                "%llu packets, all in after %.0f ms: %s\n",
                b.sent, b.arrived, b.inOrder ? "in order" : "OUT OF ORDER",
                b.senderConnected ? "connected" : "DISCONNECTED", (unsigned long long)b.packets,
                b.lastArrivalMs, ok ? "holds" : "FAILS");
        }
        std::sort(ms.begin(), ms.end());
        std::printf("burst: completion min/median/max %.0f / %.0f / %.0f ms over %d runs: %s\n",
                    ms.front(), ms[ms.size() / 2], ms.back(), burstRuns,
                    allOk ? "every message arrived in order" : "FAILS");
        std::fflush(stdout);
    }

    std::printf(
        "%d objects per match at 3 updates/s, sends at 30/s, %.0f s per run, %d client threads\n",
        objects, seconds, threads);
    std::printf("%8s %12s %8s %9s %9s %9s %9s %11s %11s %6s\n", "matches", "cpu/match", "load",
                "p50 ms", "p99 ms", "p99.9 ms", "max ms", "B/obj upd", "wire B/obj", "holds");
    int best = 0;
    double cpuPerMatch = 0;
    for (int n : sweep)
        for (int buf : buffers) {
            Result r =
                runOnce(n, objects, seconds, threads, probes, buf, place, loopTimings, lockstep,
                        gatherMs);
            std::printf("%8d %11.5f%% %7.1f%% %9.2f %9.2f %9.2f %9.2f %11.2f %11.2f %6s\n",
                        r.matches, 100 * r.cpuPerMatch, 100 * r.load, r.p50, r.p99, r.p999, r.max,
                        r.bytesPerObject, r.wirePerObject, r.ok ? "yes" : "no");
            if (r.malformed || r.refused || r.rateDrops)
                std::printf(
                    "         (server dropped: malformed %llu, refused %llu, over rate %llu)\n",
                    (unsigned long long)r.malformed, (unsigned long long)r.refused,
                    (unsigned long long)r.rateDrops);
            std::printf(
                "         receive-buffer drops: system %llu, server socket %llu, driver sockets "
                "%llu; server loop waited for its core %.1f%% of the time; drivers sent %.1f%% of "
                "the unit updates asked; %llu delay samples; server datagrams per match and "
                "second: %.0f in, %.0f out\n",
                (unsigned long long)r.drops.system, (unsigned long long)r.drops.server,
                (unsigned long long)r.drops.drivers, 100 * r.runWaitShare, 100 * r.streamShare,
                (unsigned long long)r.samples, r.datagramsIn, r.datagramsOut);
            std::printf("         client calls: p50 %.2f ms, p99 %.2f ms (with the wait for the "
                        "session's send step)\n",
                        r.callP50, r.callP99);
            std::printf(
                "         driver passes over 10 ms: %llu of %llu, longest %.1f ms; probe passes "
                "over 10 ms: %llu of %llu, longest %.1f ms\n",
                (unsigned long long)r.driverGaps.over10, (unsigned long long)r.driverGaps.passes,
                r.driverGaps.longest, (unsigned long long)r.probeGaps.over10,
                (unsigned long long)r.probeGaps.passes, r.probeGaps.longest);
            if (loopTimings && r.loop.count) {
                const auto& L = r.loop;
                std::printf("         server passes: %llu, busy %.1f%% of the time; by busy time:",
                            (unsigned long long)L.count, 100 * L.busySeconds / L.seconds);
                for (int b = 0; b < server::LoopTimings::kBuckets; ++b)
                    if (L.passes[size_t(b)])
                        std::printf(" <%gms %llu", server::LoopTimings::bucketLimitMs(b),
                                    (unsigned long long)L.passes[size_t(b)]);
                std::printf("\n");
                std::printf("           largest delays (ms at s):");
                for (auto [d, at] : r.worst) std::printf(" %.1f@%.2f", d, at);
                std::printf("\n");
                for (const auto& p : L.longest)
                    std::printf(
                        "           pass at %.2f s: %.2f ms (enet %.2f, events %.2f x%u of which "
                        "%u stream, %u datagrams; sweep %.2f, stats %.2f, flush %.2f; off cpu "
                        "%.2f)\n",
                        p.atSeconds, p.busyMs, p.enetMs, p.eventsMs, p.events, p.streamPackets,
                        p.datagrams, p.sweepMs,
                        p.statsMs, p.flushMs, p.offCpuMs);
            }
            std::fflush(stdout);
            if (r.ok) {
                best = n;
                cpuPerMatch = r.cpuPerMatch;
            }
        }
    std::printf("most matches held by one server core in this sweep: %d", best);
    if (cpuPerMatch > 0)
        std::printf(" (CPU per match there: %.3f ms/s, about %.0f matches per core by CPU)",
                    cpuPerMatch * 1000, 1.0 / cpuPerMatch);
    std::printf("\n");
    return 0;
}

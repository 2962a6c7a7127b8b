// kelm-fleet-bench: matchmaking throughput of a fleet of three servers and
// one Redis on this machine, against one server alone in the same run.
//
// A round: --clients sessions connect (not timed), each to a random server
// of the set, then all ask for a random join at once; a client whose join
// fails creates a room of two, as the game does. The round ends when every
// client is in a room. Joins per second = clients / round time; the time
// from join request to room is taken per client (onJoinedRoom). Rounds
// alternate between the fleet and the lone server; each figure is reported
// as min / median / max over the rounds, and the fleet's as a ratio to the
// lone server's.
//
// The servers run in this process on threads of their own (the fleet's with
// a RedisDirectory each); redis-server runs as a child with a temporary
// folder. All clients are pumped by this thread, which shares the machine
// with the servers: both set-ups pay that equally.
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include "fleet/redis_directory.h"
#include "platform/net/net_session.h"
#include "server/server.h"

using namespace kelm;
using Clock = std::chrono::steady_clock;

namespace {

uint16_t freeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

struct Client {
    net::NetSession session;
    Clock::time_point askedAt, joinedAt;
    bool joined = false;
    explicit Client(net::SessionSettings s) : session(std::move(s)) {}
};

struct Round {
    double seconds = 0, joinsPerSecond = 0, medianMs = 0, p99Ms = 0;
    bool complete = false;
};

Round runRound(const std::vector<uint16_t>& ports, int clients, uint32_t seed) {
    std::mt19937 rng(seed);
    net::SessionSettings quiet;
    quiet.log = [](std::string_view) {};
    std::vector<std::unique_ptr<Client>> cs;
    for (int i = 0; i < clients; ++i) {
        auto c = std::make_unique<Client>(quiet);
        Client* p = c.get();
        p->session.hooks.onJoinRandomFailed = [p](net::JoinError) {
            net::RoomOptions o;
            o.maxPlayers = 2;
            p->session.createRoom("", o);
        };
        p->session.hooks.onJoinedRoom = [p] {
            p->joined = true;
            p->joinedAt = Clock::now();
        };
        net::ConnectSettings s;
        s.port = ports[rng() % ports.size()];
        s.embedFallback = false;
        p->session.connect(s, "1");
        cs.push_back(std::move(c));
    }
    auto pump = [&] {
        for (auto& c : cs) {
            c->session.service();
            c->session.flush();
        }
    };
    auto until = [&](auto done, double seconds) {
        auto deadline = Clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (!done() && Clock::now() < deadline) {
            pump();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        return done();
    };
    Round r;
    if (!until([&] { return std::all_of(cs.begin(), cs.end(), [](auto& c) { return c->session.isConnected(); }); }, 10))
        return r;
    auto t0 = Clock::now();
    for (auto& c : cs) {
        c->askedAt = Clock::now();
        c->session.joinRandomRoom();
    }
    r.complete = until([&] { return std::all_of(cs.begin(), cs.end(), [](auto& c) { return c->joined; }); }, 30);
    r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    std::vector<double> ms;
    for (auto& c : cs)
        if (c->joined) ms.push_back(std::chrono::duration<double, std::milli>(c->joinedAt - c->askedAt).count());
    std::sort(ms.begin(), ms.end());
    if (!ms.empty()) {
        r.medianMs = ms[ms.size() / 2];
        r.p99Ms = ms[std::min(ms.size() - 1, ms.size() * 99 / 100)];
    }
    r.joinsPerSecond = double(ms.size()) / r.seconds;
    for (auto& c : cs) c->session.disconnect();
    pump();
    return r;
}

server::ServerSettings serverSettings() {
    server::ServerSettings s;
    s.port = 0;
    s.maxClientsPerAddress = 4000;
    s.maxRoomsPerAddressPerMinute = 1e7;
    s.statsIntervalSeconds = 3600;
    s.log = [](std::string_view) {};
    return s;
}

struct Figures {
    std::vector<double> rate, median, p99;
    void add(const Round& r) {
        rate.push_back(r.joinsPerSecond);
        median.push_back(r.medianMs);
        p99.push_back(r.p99Ms);
    }
};

void line(const char* what, std::vector<double> v, const char* unit) {
    std::sort(v.begin(), v.end());
    std::printf("  %-28s min %9.1f  median %9.1f  max %9.1f %s\n", what, v.front(), v[v.size() / 2],
                v.back(), unit);
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"kelm-fleet-bench: fleet matchmaking throughput against one server"};
    int clients = 200, rounds = 5;
    std::string redisBinary = "/usr/bin/redis-server";
    app.add_option("--clients", clients, "clients per round")->check(CLI::Range(2, 2000));
    app.add_option("--rounds", rounds, "rounds of each set-up")->check(CLI::Range(1, 100));
    app.add_option("--redis-server", redisBinary, "the redis-server to start");
    CLI11_PARSE(app, argc, argv);
    if (access(redisBinary.c_str(), X_OK) != 0) {
        std::fprintf(stderr, "kelm-fleet-bench: %s not found (scripts/deps installs redis-server)\n",
                     redisBinary.c_str());
        return 1;
    }
    auto dir = std::filesystem::temp_directory_path() / ("kelm-fleet-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    uint16_t redisPort = freeTcpPort();
    pid_t redis = fork();
    if (redis == 0) {
        std::string port = std::to_string(redisPort);
        int null = open("/dev/null", O_WRONLY);
        dup2(null, STDOUT_FILENO);
        execl(redisBinary.c_str(), redisBinary.c_str(), "--port", port.c_str(), "--bind", "127.0.0.1",
              "--dir", dir.c_str(), "--save", "", "--appendonly", "no", static_cast<char*>(nullptr));
        _exit(127);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    // The lone server, and three of a fleet.
    server::Server lone(serverSettings());
    lone.start();
    std::vector<std::unique_ptr<server::Server>> fleet;
    std::vector<uint16_t> fleetPorts;
    std::vector<std::shared_ptr<fleet::RedisDirectory>> dirs;
    for (int i = 0; i < 3; ++i) {
        auto s = serverSettings();
        fleet::DirectorySettings ds;
        ds.url = *fleet::parseDirectoryUrl("redis://127.0.0.1:" + std::to_string(redisPort));
        ds.serverId = "b" + std::to_string(i + 1);
        auto d = std::make_shared<fleet::RedisDirectory>(ds);
        s.directory = d;
        auto srv = std::make_unique<server::Server>(s);
        srv->open();
        d->setPublicAddress("127.0.0.1:" + std::to_string(srv->port()));
        srv->start();
        fleetPorts.push_back(srv->port());
        dirs.push_back(d);
        fleet.push_back(std::move(srv));
    }
    auto deadline = Clock::now() + std::chrono::seconds(5);
    while (Clock::now() < deadline && !std::all_of(dirs.begin(), dirs.end(), [](auto& d) { return d->up(); }))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!std::all_of(dirs.begin(), dirs.end(), [](auto& d) { return d->up(); })) {
        std::fprintf(stderr, "kelm-fleet-bench: the fleet did not reach Redis\n");
        kill(redis, SIGKILL);
        return 1;
    }

    std::printf("kelm-fleet-bench: %d clients per round, %d rounds each, %u cores\n", clients, rounds,
                std::thread::hardware_concurrency());
    Figures one, three;
    bool complete = true;
    for (int r = 0; r < rounds; ++r) {
        Round a = runRound({lone.port()}, clients, 1000 + r);
        Round b = runRound(fleetPorts, clients, 2000 + r);
        complete = complete && a.complete && b.complete;
        one.add(a);
        three.add(b);
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    std::printf("one server (reference):\n");
    line("joins per second", one.rate, "/s");
    line("request to room, median", one.median, "ms");
    line("request to room, p99", one.p99, "ms");
    std::printf("fleet of 3 + Redis:\n");
    line("joins per second", three.rate, "/s");
    line("request to room, median", three.median, "ms");
    line("request to room, p99", three.p99, "ms");
    std::printf("fleet / one server (medians): throughput %.2f, median time %.2f, p99 time %.2f%s\n",
                median(three.rate) / median(one.rate), median(three.median) / median(one.median),
                median(three.p99) / median(one.p99), complete ? "" : "  (some rounds incomplete)");

    for (auto& s : fleet) s->stop();
    lone.stop();
    kill(redis, SIGTERM);
    waitpid(redis, nullptr, 0);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return complete ? 0 : 1;
}

// A real redis-server on a free loopback port with a temporary folder, and
// kelm-server processes that share it as their room directory.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "server_process.h"

namespace kelm::test {

inline bool redisInstalled() {
    // The path is fixed at compile time; this tells only that the file may be executed, not that
    // the server starts.
    return access(KELM_REDIS_SERVER, X_OK) == 0;
}

// A TCP port nobody listens on now (the kernel's pick, then let go).
inline uint16_t freeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still zero here, which asks the kernel to choose; getsockname then writes the
    // chosen port back into the same struct.
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

class RedisProcess {
public:
    RedisProcess() {
        // The pid keeps parallel test processes apart, the counter several instances within one
        // process.
        dir_ = std::filesystem::temp_directory_path() /
               ("kelm-redis-" + std::to_string(getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(dir_);
        // Chosen once and kept, so url() stays valid for servers already running when Redis is
        // killed and started again.
        port_ = freeTcpPort();
        // A failed start is not reported from here, so users check ping() before relying on the
        // instance.
        start();
    }
    ~RedisProcess() {
        kill(SIGKILL);
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    // Starts it again on the same port (after kill()).
    bool start() {
        pid_ = fork();
        if (pid_ == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            dup2(null, STDOUT_FILENO);
            dup2(null, STDERR_FILENO);
            std::string port = std::to_string(port_);
            // Staying in the foreground keeps pid_ the process that kill() and signal() act on. No
            // append-only log is written, so a restart does not replay earlier commands.
            execl(KELM_REDIS_SERVER, KELM_REDIS_SERVER, "--port", port.c_str(), "--bind",
                  "127.0.0.1", "--dir", dir_.c_str(), "--save", "", "--appendonly", "no",
                  "--daemonize", "no", static_cast<char*>(nullptr));
            // Reached only if execl failed. _exit skips the exit handlers and stdio buffers copied
            // from the test process; the parent notices through its unanswered pings.
            _exit(127);
        }
        // With connections refused at once, 500 tries 10 ms apart give the server about 5 s to
        // answer.
        for (int i = 0; i < 500; ++i) {
            if (ping()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    void kill(int sig = SIGKILL) {
        // The guard matters beyond a repeated call: passing -1 to ::kill would signal every
        // process the user may signal.
        if (pid_ <= 0) return;
        ::kill(pid_, sig);
        // Blocks until the child has exited, so sig must be one that ends it. Reaping it here
        // means the old process is gone before start() binds the same port.
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }
    // SIGSTOP / SIGCONT: a Redis that hangs without closing its connections.
    void signal(int sig) {
        if (pid_ > 0) ::kill(pid_, sig);
    }
    bool ping() {
        auto c = connect();
        if (!c) return false;
        auto* r = static_cast<redisReply*>(redisCommand(c.get(), "PING"));
        // Only a status reply counts; an error reply, or none at all, means the server is not
        // ready.
        bool ok = r && r->type == REDIS_REPLY_STATUS;
        if (r) freeReplyObject(r);
        return ok;
    }
    struct Free {
        void operator()(redisContext* c) const { redisFree(c); }
    };
    std::unique_ptr<redisContext, Free> connect() {
        // 200 ms bounds the connecting, not the wait for a reply, so a query() to a Redis held by
        // SIGSTOP can block until SIGCONT.
        timeval tv{0, 200000};
        redisContext* c = redisConnectWithTimeout("127.0.0.1", port_, tv);
        // hiredis can report failure through a context with err set, which still has to be freed.
        if (!c || c->err) {
            if (c) redisFree(c);
            return nullptr;
        }
        return std::unique_ptr<redisContext, Free>(c);
    }
    // One command's reply as text (integers too); "" for nil or no answer.
    std::string query(const std::vector<std::string>& args) {
        auto c = connect();
        if (!c) return "";
        // Passing lengths along with the pointers lets arguments hold spaces or zero bytes. The
        // pointers borrow from args, which outlives the call.
        std::vector<const char*> argv;
        std::vector<size_t> lens;
        for (auto& a : args) {
            argv.push_back(a.data());
            lens.push_back(a.size());
        }
        auto* r = static_cast<redisReply*>(
            redisCommandArgv(c.get(), int(argv.size()), argv.data(), lens.data()));
        std::string out;
        if (r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS))
            out.assign(r->str, r->len);
        if (r && r->type == REDIS_REPLY_INTEGER) out = std::to_string(r->integer);
        // An array is reduced to its element count, so three elements give "3". An error reply
        // matches none of these types and yields "", just like nil.
        if (r && r->type == REDIS_REPLY_ARRAY) out = std::to_string(r->elements);
        if (r) freeReplyObject(r);
        return out;
    }
    uint16_t port() const { return port_; }
    std::string url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path dir_;
    uint16_t port_ = 0;
    pid_t pid_ = -1;
};

// kelm-server with the directory, its public address its bound port.
inline std::unique_ptr<ServerProcess> fleetServer(const RedisProcess& redis, const std::string& id,
                                                  std::vector<std::string> extra = {}) {
    std::vector<std::string> args{"--directory", redis.url(), "--public-address", "127.0.0.1",
                                  "--server-id", id,          "--stats-interval", "0.5"};
    // Extra options go after the common ones, for example a shorter --ticket-ms for one server.
    args.insert(args.end(), extra.begin(), extra.end());
    auto s = std::make_unique<ServerProcess>(args);
    // Registered once its first heartbeat went through.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // Reaching the deadline is not reported: the server is returned either way, and a test that
    // needs it registered finds out from its own checks.
    while (s->output().find("as server " + id) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return s;
}

// A macro because GTEST_SKIP returns from the function it is expanded in; inside a helper it would
// leave only the helper and the test would run on. KELM_REDIS_SERVER must be a string literal,
// since it is joined to the text around it.
#define KELM_NEED_REDIS()                                                                  \
    do {                                                                                   \
        if (!redisInstalled())                                                             \
            GTEST_SKIP() << "redis-server is not installed (" KELM_REDIS_SERVER            \
                            "); scripts/deps installs it";                                 \
    } while (0)

}  // namespace kelm::test

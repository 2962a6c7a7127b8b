// Starts a real kelm-server on a free loopback port for a test and stops it.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelm::test {

// Forks and execs the server binary with its stderr on a pipe; a reader thread gathers that text,
// and the port, the counters and the log lines the tests ask for are all parsed out of it. The
// constructor blocks until the port line has been read or five seconds have passed, so a test
// checks that port() is not 0 before it connects. stop() ends and reaps the process, and the
// destructor calls it before it joins the reader.
class ServerProcess {
public:
    // Extra arguments, e.g. {"--player-ttl", "1"}.
    explicit ServerProcess(std::vector<std::string> args = {}) {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], STDERR_FILENO);
            close(fds[0]);
            close(fds[1]);
            std::vector<std::string> all{KELM_SERVER_BINARY, "--bind", "127.0.0.1", "--port", "0"};
            all.insert(all.end(), args.begin(), args.end());
            std::vector<char*> argv;
            for (auto& a : all) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(KELM_SERVER_BINARY, argv.data());
            _exit(127);
        }
        // The parent must drop its copy of the write end: while it is open, read() sees no end of
        // file after the server exits, and the join in the destructor would hang.
        close(fds[1]);
        fd_ = fds[0];
        reader_ = std::thread([this] { readLoop(); });
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (port_ == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }

    ~ServerProcess() {
        stop();
        if (reader_.joinable()) reader_.join();
        if (fd_ >= 0) close(fd_);
    }

    uint16_t port() const { return port_; }
    pid_t pid() const { return pid_; }
    // The last "stats" line's counter `key` (see ServerStats), or -1.
    long long statValue(const std::string& key) {
        std::string out = output();
        size_t line = out.rfind("stats rooms=");
        if (line == std::string::npos) return -1;
        size_t at = out.find(" " + key + "=", line);
        size_t end = out.find('\n', line);
        // The search for the key runs on past the stats line, so a hit beyond its newline belongs
        // to later text and counts as not found.
        if (at == std::string::npos || (end != std::string::npos && at > end)) return -1;
        return std::stoll(out.substr(at + key.size() + 2));
    }
    // How many stats lines have been printed so far.
    size_t statLines() {
        std::string out = output();
        size_t n = 0;
        for (size_t at = out.find("stats rooms="); at != std::string::npos;
             at = out.find("stats rooms=", at + 1))
            ++n;
        return n;
    }
    // SIGSTOP / SIGCONT: a server that stops answering without closing.
    void signal(int sig) {
        if (pid_ > 0) kill(pid_, sig);
    }
    bool alive() {
        if (pid_ <= 0) return false;
        int status;
        return waitpid(pid_, &status, WNOHANG) == 0;
    }

    // SIGTERM and wait; returns the exit status (-1 if it had to be killed).
    int stop() {
        // A repeated call, such as the destructor's after a test's own stop(), returns the stored
        // status.
        if (pid_ <= 0) return exitStatus_;
        kill(pid_, SIGTERM);
        int status = 0;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline) {
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
                pid_ = -1;
                return exitStatus_;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        kill(pid_, SIGKILL);
        waitpid(pid_, &status, 0);
        pid_ = -1;
        exitStatus_ = -1;
        return exitStatus_;
    }

    std::string output() {
        std::lock_guard lk(mu_);
        return out_;
    }

private:
    void readLoop() {
        char buf[4096];
        std::string line;
        for (;;) {
            ssize_t n = read(fd_, buf, sizeof buf);
            if (n <= 0) break;
            std::lock_guard lk(mu_);
            out_.append(buf, size_t(n));
            if (port_ == 0) {
                auto pos = out_.find("listening on 127.0.0.1:");
                if (pos != std::string::npos) {
                    // A read may end in the middle of the line, so the number is taken only once
                    // the newline is in. 23 is the length of the text searched for, which leaves
                    // just the digits.
                    auto end = out_.find('\n', pos);
                    if (end != std::string::npos)
                        port_ = uint16_t(std::stoi(out_.substr(pos + 23, end - pos - 23)));
                }
            }
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mu_;
    std::string out_;
    volatile uint16_t port_ = 0;
    int exitStatus_ = -1;
};

}  // namespace kelm::test

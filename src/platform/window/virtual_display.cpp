/*
 * Runs a private Xvfb server as a child process and points DISPLAY at it, so that windows can open
 * where no display exists. The start call forks the server, waits on a pipe until it reports its
 * display number, then changes the environment. The returned object owns the process and the old
 * DISPLAY value; its destructor ends both, so it must outlive whatever uses the display.
 */
#include "platform/window/virtual_display.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace kelm {

// Looks only at the environment and opens no connection. A variable that is set but empty counts
// as absent.
bool displayConfigured() {
    const char* d = std::getenv("DISPLAY");
    const char* w = std::getenv("WAYLAND_DISPLAY");
    return (d && *d) || (w && *w);
}

std::unique_ptr<VirtualDisplay> VirtualDisplay::start(int width, int height, std::string* err,
                                                      double timeoutSeconds) {
    auto fail = [err](std::string why) -> std::unique_ptr<VirtualDisplay> {
        if (err) *err = std::move(why);
        return nullptr;
    };
    if (width < 64 || height < 64 || width > 16384 || height > 16384)
        return fail("bad screen size");
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return fail(std::string("pipe: ") + std::strerror(errno));
    const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
    pid_t pid = fork();
    if (pid < 0) {
        close(fds[0]);
        close(fds[1]);
        return fail(std::string("fork: ") + std::strerror(errno));
    }
    if (pid == 0) {
        // The server must not outlive a test that crashed.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        int wfd = dup(fds[1]);  // without O_CLOEXEC: handed to Xvfb
        int devnull = open("/dev/null", O_RDWR);
        if (devnull >= 0) {
            dup2(devnull, STDIN_FILENO);
            dup2(devnull, STDOUT_FILENO);
            dup2(devnull, STDERR_FILENO);
        }
        const std::string fd = std::to_string(wfd);
        execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(),
               "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
        _exit(127);
    }
    // With the parent's copy closed, only the child holds a write end, so read returns 0 as soon
    // as the child dies instead of the loop waiting out its timeout.
    close(fds[1]);
    // Xvfb writes the display number and a newline once it accepts clients.
    std::string got;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::duration<double>(timeoutSeconds);
    while (got.find('\n') == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fds[0], POLLIN, 0};
        int r = poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[32];
        ssize_t n = read(fds[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // Xvfb exited (not installed, or failed)
        got.append(buf, static_cast<size_t>(n));
    }
    close(fds[0]);
    if (got.find('\n') == std::string::npos) {
        kill(pid, SIGTERM);
        int status = 0;
        // Reaping also yields the exit status: 127 comes from the child's own _exit after a failed
        // execlp.
        waitpid(pid, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) return fail("Xvfb is not installed");
        return fail("Xvfb did not start");
    }
    std::unique_ptr<VirtualDisplay> d(new VirtualDisplay());
    d->pid_ = pid;
    // Output of "99" and a newline becomes ":99".
    d->name_ = ":" + got.substr(0, got.find('\n'));
    // An empty DISPLAY still counts as a previous value. The text is copied before setenv replaces
    // it.
    if (const char* prev = std::getenv("DISPLAY")) {
        d->hadPrevious_ = true;
        d->previous_ = prev;
    }
    setenv("DISPLAY", d->name_.c_str(), 1);
    return d;
}

// Waiting after the signal reaps the child, which would otherwise stay a zombie. Objects that
// overlap must be destroyed in reverse order, since each restores the value it found.
VirtualDisplay::~VirtualDisplay() {
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        int status = 0;
        waitpid(pid_, &status, 0);
    }
    if (hadPrevious_)
        setenv("DISPLAY", previous_.c_str(), 1);
    else
        unsetenv("DISPLAY");
}

}  // namespace kelm

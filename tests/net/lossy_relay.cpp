#include "lossy_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <map>
#include <random>
#include <vector>

namespace kelm::test {

namespace {
sockaddr_in loopback(uint16_t port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}
int boundSocket(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(port);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}
}  // namespace

LossyRelay::LossyRelay(uint16_t targetPort, double dropRate, int delayMs, uint32_t seed)
    : targetPort_(targetPort), drop_(dropRate), delayMs_(delayMs), seed_(seed) {
    listenFd_ = boundSocket(0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
}

LossyRelay::~LossyRelay() {
    stop_ = true;
    thread_.join();
    close(listenFd_);
}

void LossyRelay::run() {
    using Clock = std::chrono::steady_clock;
    struct Pending {
        Clock::time_point due;
        int fd;
        sockaddr_in to;
        std::vector<uint8_t> data;
    };
    std::mt19937 rng(seed_);
    std::uniform_real_distribution<double> coin(0, 1);
    // One queue per direction, each with a constant delay: arrival order is due order.
    std::deque<Pending> queues[2];     // to the server, to the clients
    std::map<uint64_t, int> upstream;  // client address -> socket towards the server
    std::map<int, sockaddr_in> clientOf;
    std::vector<uint8_t> buf(65536);

    while (!stop_) {
        std::vector<pollfd> fds{{listenFd_, POLLIN, 0}};
        for (auto& [key, fd] : upstream) fds.push_back({fd, POLLIN, 0});
        poll(fds.data(), fds.size(), 1);
        auto now = Clock::now();
        for (auto& p : fds) {
            if (!(p.revents & POLLIN)) continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            ssize_t n = recvfrom(p.fd, buf.data(), buf.size(), MSG_DONTWAIT,
                                 reinterpret_cast<sockaddr*>(&from), &len);
            if (n < 0) continue;
            const bool down = p.fd != listenFd_;
            const int delay = down && downDelayMs_ >= 0 ? downDelayMs_.load() : delayMs_;
            Pending out{now + std::chrono::milliseconds(delay),
                        0,
                        {},
                        std::vector<uint8_t>(buf.begin(), buf.begin() + n)};
            if (!down) {
                uint64_t key = (uint64_t(from.sin_addr.s_addr) << 16) | from.sin_port;
                auto it = upstream.find(key);
                if (it == upstream.end()) {
                    int fd = boundSocket(0);
                    it = upstream.emplace(key, fd).first;
                    clientOf[fd] = from;
                }
                out.fd = it->second;
                out.to = loopback(targetPort_);
            } else {
                out.fd = listenFd_;
                out.to = clientOf[p.fd];
            }
            if (coin(rng) < drop_) {
                ++dropped_;
                continue;
            }
            queues[down].push_back(std::move(out));
        }
        for (auto& queue : queues)
            while (!queue.empty() && queue.front().due <= now) {
                auto& q = queue.front();
                sendto(q.fd, q.data.data(), q.data.size(), 0, reinterpret_cast<sockaddr*>(&q.to),
                       sizeof q.to);
                ++forwarded_;
                queue.pop_front();
            }
    }
    for (auto& [key, fd] : upstream) close(fd);
}

}  // namespace kelm::test

/*
 * Moves UDP datagrams between clients and one target port on a single background thread, which the
 * constructor starts and the destructor stops. Each pass polls the sockets, takes at most one
 * datagram from each ready one, stamps it with a due time and queues it by direction, then sends
 * what is due. Random loss takes whole datagrams either way, while the filter cuts single ENet
 * commands on the way to the target. Callers reach the running thread through atomics and the
 * mutex-guarded filter.
 */
#include "lossy_relay.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <enet/protocol.h>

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
// Port 0 lets the kernel pick a free port. The caller owns the descriptor and has to close it.
int boundSocket(uint16_t port) {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a = loopback(port);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    return fd;
}
// Cuts the data commands `drop` chooses out of an ENet datagram (no checksum, no
// compression: how the game's hosts run). False when nothing is left to send. A datagram
// it cannot read goes on untouched.
bool cutCommands(std::vector<uint8_t>& d, const LossyRelay::Filter& drop, std::atomic<uint64_t>& cut) {
    if (d.size() < 2) return true;
    const uint16_t peerId = uint16_t((d[0] << 8) | d[1]);
    if (peerId & ENET_PROTOCOL_HEADER_FLAG_COMPRESSED) return true;
    // The flags sit in the top bits of the peer id: 0x8001 has the sent-time bit, so commands
    // start at byte 4, while 0x0001 has none and they start at byte 2.
    const size_t start = (peerId & ENET_PROTOCOL_HEADER_FLAG_SENT_TIME) ? sizeof(ENetProtocolHeader)
                                                                         : offsetof(ENetProtocolHeader, sentTime);
    auto be16 = [&](size_t at) { return size_t((d[at] << 8) | d[at + 1]); };
    // Kept commands gather in a copy, so each early return leaves d as it came. The min covers a
    // datagram of 2 or 3 bytes whose flag promises a 4-byte header.
    std::vector<uint8_t> out(d.begin(), d.begin() + long(std::min(start, d.size())));
    size_t at = start, kept = 0;
    while (at + sizeof(ENetProtocolCommandHeader) <= d.size()) {
        const uint8_t command = d[at] & ENET_PROTOCOL_COMMAND_MASK;
        const uint8_t channel = d[at + 1];
        size_t size = 0, data = 0;  // the command's fixed part, and where its data length is
        switch (command) {
            case ENET_PROTOCOL_COMMAND_ACKNOWLEDGE: size = sizeof(ENetProtocolAcknowledge); break;
            case ENET_PROTOCOL_COMMAND_CONNECT: size = sizeof(ENetProtocolConnect); break;
            case ENET_PROTOCOL_COMMAND_VERIFY_CONNECT: size = sizeof(ENetProtocolVerifyConnect); break;
            case ENET_PROTOCOL_COMMAND_DISCONNECT: size = sizeof(ENetProtocolDisconnect); break;
            case ENET_PROTOCOL_COMMAND_PING: size = sizeof(ENetProtocolPing); break;
            case ENET_PROTOCOL_COMMAND_BANDWIDTH_LIMIT: size = sizeof(ENetProtocolBandwidthLimit); break;
            case ENET_PROTOCOL_COMMAND_THROTTLE_CONFIGURE: size = sizeof(ENetProtocolThrottleConfigure); break;
            case ENET_PROTOCOL_COMMAND_SEND_RELIABLE:
                size = sizeof(ENetProtocolSendReliable);
                data = offsetof(ENetProtocolSendReliable, dataLength);
                break;
            case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE:
                size = sizeof(ENetProtocolSendUnreliable);
                data = offsetof(ENetProtocolSendUnreliable, dataLength);
                break;
            case ENET_PROTOCOL_COMMAND_SEND_UNSEQUENCED:
                size = sizeof(ENetProtocolSendUnsequenced);
                data = offsetof(ENetProtocolSendUnsequenced, dataLength);
                break;
            case ENET_PROTOCOL_COMMAND_SEND_FRAGMENT:
            // Both kinds share one layout. The filter sees the bytes of one fragment, not the
            // reassembled message.
            case ENET_PROTOCOL_COMMAND_SEND_UNRELIABLE_FRAGMENT:
                size = sizeof(ENetProtocolSendFragment);
                data = offsetof(ENetProtocolSendFragment, dataLength);
                break;
            // Without a known size the next command cannot be found, so the walk ends here.
            default: return true;
        }
        if (at + size > d.size()) return true;
        size_t payload = data ? be16(at + data) : 0;
        if (at + size + payload > d.size()) return true;
        // Commands without a data length, such as acknowledgements and pings, are not offered to
        // the filter.
        const bool lose = data && drop(channel, std::span<const uint8_t>(d.data() + at + size, payload));
        if (lose) {
            ++cut;
        } else {
            out.insert(out.end(), d.begin() + long(at), d.begin() + long(at + size + payload));
            ++kept;
        }
        at += size + payload;
    }
    if (at != d.size()) return true;
    d.swap(out);
    // A datagram with a header and no commands keeps nothing either, so it also counts as empty.
    return kept > 0;
}

}  // namespace

LossyRelay::LossyRelay(uint16_t targetPort, double dropRate, int delayMs, uint32_t seed)
    : targetPort_(targetPort), drop_(dropRate), delayMs_(delayMs), seed_(seed) {
    listenFd_ = boundSocket(0);
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Started last, because run() uses the listening socket from its first pass and port() must
    // answer once the constructor returns.
    thread_ = std::thread([this] { run(); });
}

LossyRelay::~LossyRelay() {
    // The thread sees the flag within about one poll timeout. The socket is closed after the join
    // because run() still uses it; datagrams still queued are discarded.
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
        // The 1 ms timeout bounds how late a due datagram leaves when no traffic arrives.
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
            // A down delay of 0 is a real zero; a negative value falls back to the common delay.
            const int delay = down && downDelayMs_ >= 0 ? downDelayMs_.load() : delayMs_;
            Pending out{now + std::chrono::milliseconds(delay),
                        0,
                        {},
                        std::vector<uint8_t>(buf.begin(), buf.begin() + n)};
            if (!down) {
                uint64_t key = (uint64_t(from.sin_addr.s_addr) << 16) | from.sin_port;
                auto it = upstream.find(key);
                if (it == upstream.end()) {
                    // The new socket's port is what tells this client from the others at the
                    // server. It is polled from the next pass on.
                    int fd = boundSocket(0);
                    it = upstream.emplace(key, fd).first;
                    clientOf[fd] = from;
                }
                out.fd = it->second;
                out.to = loopback(targetPort_);
            } else {
                out.fd = listenFd_;
                // Replies leave through the listening socket, so the client sees them come from
                // the address it sent to.
                out.to = clientOf[p.fd];
            }
            // The draw lies in [0, 1), so a rate of 0 drops nothing and a rate of 1 drops
            // everything.
            if (coin(rng) < drop_) {
                ++dropped_;
                continue;
            }
            if (!down) {
                // The filter runs with this lock held, so it must not call setUpFilter on the same
                // relay.
                std::lock_guard lk(filterMutex_);
                if (upFilter_ && !cutCommands(out.data, upFilter_, cut_)) continue;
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

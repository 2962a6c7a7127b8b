// A UDP relay on 127.0.0.1 that drops and delays datagrams, for fault tests.
// Each client address gets its own upstream socket, so the server sees one
// peer per client. Loopback only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <thread>

namespace kelm::test {

class LossyRelay {
public:
    LossyRelay(uint16_t targetPort, double dropRate, int delayMs, uint32_t seed = 1);
    ~LossyRelay();
    uint16_t port() const { return port_; }
    uint64_t dropped() const { return dropped_; }
    uint64_t forwarded() const { return forwarded_; }
    // Before any traffic: where datagrams go (a relay made before its server,
    // whose address it is), and a delay of the server's datagrams to the
    // client that differs from the other way.
    void setTarget(uint16_t port) { targetPort_ = port; }
    void setDownDelay(int ms) { downDelayMs_ = ms; }
    // Loses chosen messages from the clients: each ENet data command on its
    // way to the server whose channel and payload make `drop` true is cut
    // out of its datagram (a reliable one is resent by its sender, and cut
    // again). The rest of the datagram goes on. Empty: nothing is chosen.
    using Filter = std::function<bool(uint8_t channel, std::span<const uint8_t> payload)>;
    void setUpFilter(Filter drop) {
        std::lock_guard lk(filterMutex_);
        upFilter_ = std::move(drop);
    }
    uint64_t cut() const { return cut_; }

private:
    void run();
    std::atomic<uint16_t> targetPort_;
    double drop_;
    int delayMs_;
    std::atomic<int> downDelayMs_{-1};  // -1: delayMs_
    uint32_t seed_;
    int listenFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> dropped_{0}, forwarded_{0}, cut_{0};
    std::mutex filterMutex_;
    Filter upFilter_;
    std::thread thread_;
};

}  // namespace kelm::test

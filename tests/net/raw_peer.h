// A bare ENet peer that sends whatever bytes a test gives it.
#pragma once

#include <enet/enet.h>

#include <chrono>
#include <cstdint>
#include <span>
#include <thread>
#include <vector>

#include "wire/wire_protocol.h"

namespace kelm::test {

// Network events are handled only inside poll(), which the wait functions repeat. A test has to
// call one of them before connected, disconnected or received can change.
struct RawPeer {
    explicit RawPeer(uint16_t port) {
        enet_initialize();
        host = enet_host_create(nullptr, 1, wire::kChannelCount, 0, 0);
        ENetAddress addr{};
        enet_address_set_host(&addr, "127.0.0.1");
        addr.port = port;
        peer = enet_host_connect(host, &addr, wire::kChannelCount, 0);
        // Do not let ENet time out quickly on its own: the test decides.
        enet_peer_timeout(peer, 0, 10000, 20000);
    }
    ~RawPeer() { close(); }
    // Leaves at once (the server is told; nothing waits for an answer).
    void close() {
        if (!host) return;
        // Only a peer that is still connected is told. This must come before the host is
        // destroyed, since the peer belongs to it.
        if (connected && !disconnected) enet_peer_disconnect_now(peer, 0);
        enet_host_destroy(host);
        // Turns later calls of close, poll and send into no-ops, the destructor's close included.
        host = nullptr;
    }

    void poll(int ms) {
        if (!host) return;
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        // Runs at least one pass, so poll(0) still picks up waiting events.
        do {
            ENetEvent ev;
            while (enet_host_service(host, &ev, 1) > 0) {
                if (ev.type == ENET_EVENT_TYPE_CONNECT) connected = true;
                if (ev.type == ENET_EVENT_TYPE_DISCONNECT) disconnected = true;
                if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                    std::span<const uint8_t> bytes(ev.packet->data, ev.packet->dataLength);
                    std::vector<std::span<const uint8_t>> parts;
                    // A bundle is kept as its messages, in order.
                    if (wire::splitBundle(bytes, true, wire::Limits{}, parts))
                        for (auto m : parts) received.emplace_back(m.begin(), m.end());
                    else
                        received.emplace_back(bytes.begin(), bytes.end());
                    // The spans above point into this packet, so it can go only after their bytes
                    // are copied into received.
                    enet_packet_destroy(ev.packet);
                }
            }
        } while (std::chrono::steady_clock::now() < deadline);
    }
    bool waitConnected() {
        // Gives up after 200 polls of 10 ms, about two seconds.
        for (int i = 0; i < 200 && !connected; ++i) poll(10);
        return connected;
    }
    bool waitDisconnected(int ms) {
        for (int t = 0; t < ms && !disconnected; t += 10) poll(10);
        return disconnected;
    }

    void send(const std::vector<uint8_t>& bytes, uint8_t channel = wire::kChannelReliable) {
        if (disconnected || !host) return;
        // Other channels send with no flags, which ENet treats as unreliable but sequenced.
        uint32_t flags = channel == wire::kChannelReliable ? ENET_PACKET_FLAG_RELIABLE : 0;
        ENetPacket* p = enet_packet_create(bytes.data(), bytes.size(), flags);
        // ENet takes over the packet only when the send succeeds; after a failure it is still ours
        // to free.
        if (enet_peer_send(peer, channel, p) != 0) enet_packet_destroy(p);
        // Puts the packet on the wire now instead of at the next poll.
        enet_host_flush(host);
    }
    void send(const wire::ClientMessage& m) {
        std::vector<uint8_t> b;
        wire::encode(m, b);
        send(b);
    }

    // Decoded server messages of a type received so far.
    template <class T>
    std::vector<T> got() const {
        // Messages that do not decode, or that hold another type, are skipped without an error, so
        // an empty result can mean either.
        std::vector<T> out;
        wire::Limits lim;
        for (auto& b : received)
            if (auto m = wire::decodeServer(b, lim))
                if (auto* x = std::get_if<T>(&*m)) out.push_back(*x);
        return out;
    }

    ENetHost* host = nullptr;
    ENetPeer* peer = nullptr;
    bool connected = false, disconnected = false;
    std::vector<std::vector<uint8_t>> received;
};

}  // namespace kelm::test

// Remote calls over a lossy, slow link (10 % loss, 100 ms delay each way), and over one
// that loses chosen messages.
#include "lossy_relay.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "server_process.h"
#include "test_peer.h"

namespace kelm::test {
namespace {

TEST(LossyLink, ThousandRemoteCallsArriveCompleteAndInOrder) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    LossyRelay relay(server.port(), 0.10, 100, 7);
    TestPeer a("Ann"), b("Bob");
    a.session.setSendRate(30);
    ASSERT_TRUE(connectAndMatch(a, relay.port()));
    ASSERT_TRUE(connectAndMatch(b, relay.port()));
    ASSERT_EQ(a.session.roomName(), b.session.roomName());
    NetView* v = a.session.instantiate("Castle", {}, {});
    ASSERT_TRUE(pumpUntil(
        {&a, &b}, [&] { return b.session.view(v->id()) != nullptr; }, 10));

    // 200 calls per second: busy for a game, within the server's per-client cap.
    const int total = 1000;
    int sent = 0;
    auto start = std::chrono::steady_clock::now();
    bool done = pumpUntil(
        {&a, &b},
        [&] {
            double t =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            while (sent < total && sent < int(t * 200))
                v->rpc("ClientKillNotification", RpcTarget::Others, sent++, "knight");
            return b.calls.size() >= size_t(total);
        },
        // About 8 s on a quiet machine. A packet lost several times in a row waits out ENet's
        // doubling resend timer while every later call queues behind it, and a loaded machine
        // stretches that further: the deadline only catches a link that stopped for good.
        90);
    ASSERT_TRUE(done) << b.calls.size() << " of " << total << " arrived (" << sent << " sent; Ann "
                      << (a.session.isConnected() ? "connected" : "disconnected") << ", Bob "
                      << (b.session.isConnected() ? "connected" : "disconnected") << ", relay dropped "
                      << relay.dropped() << " of " << relay.forwarded() + relay.dropped() << ")";
    ASSERT_EQ(b.calls.size(), size_t(total));
    for (int i = 0; i < total; ++i) {
        int n = -1;
        std::string type;
        ASSERT_TRUE((RpcCall{"", b.calls[i].args, 0, false}.unpack(n, type)));
        ASSERT_EQ(n, i);
        ASSERT_EQ(type, "knight");
    }
    EXPECT_GT(relay.dropped(), 0u) << "the link did lose packets";
}

// A reader's stream acknowledgements are lost on the way, again and again (every resend of a
// reliable one too), while the rest of its link is fine: a call it makes later still arrives.
// Acknowledgements that shared the reliable channel with the calls held every later call until
// one of them got through.
TEST(LossyLink, LostStreamAcknowledgementsHoldNoCallBack) {
    ServerProcess server;
    ASSERT_NE(server.port(), 0);
    LossyRelay relay(server.port(), 0.0, 20);
    TestPeer writer("Ann"), reader("Bob");
    ASSERT_TRUE(connectAndMatch(writer, server.port()));
    ASSERT_TRUE(connectAndMatch(reader, relay.port()));
    ASSERT_TRUE(pumpUntil({&writer, &reader}, [&] { return writer.session.playerCount() == 2; }));
    NetView* unit = writer.session.instantiate("Unit", {}, {});
    ASSERT_NE(unit, nullptr);
    float x = 0;
    unit->setStreamHandler([&](NetView&, StateStream& s) { s.sendNext(x += 1); });
    int reads = 0;
    ASSERT_TRUE(pumpUntil({&writer, &reader}, [&] { return reader.session.view(unit->id()) != nullptr; }));
    reader.session.view(unit->id())->setStreamHandler([&](NetView&, StateStream&) { ++reads; });
    ASSERT_TRUE(pumpUntil({&writer, &reader}, [&] { return reads >= 3; }));

    // From here on the reader loses whatever it sends but the call below.
    const std::string probe = "ClientBombProbe";
    relay.setUpFilter([&](uint8_t, std::span<const uint8_t> payload) {
        return std::search(payload.begin(), payload.end(), probe.begin(), probe.end()) == payload.end();
    });
    const uint64_t acks = reader.session.stats().streamAcksSent;
    ASSERT_TRUE(pumpUntil({&writer, &reader}, [&] {
        return reader.session.stats().streamAcksSent >= acks + 3 && relay.cut() >= 3;
    })) << "the reader acknowledges the stream, and the relay loses them";
    ASSERT_TRUE(reader.session.view(unit->id())->rpc(probe, RpcTarget::Others));
    EXPECT_TRUE(pumpUntil(
        {&writer, &reader},
        [&] {
            return std::any_of(writer.calls.begin(), writer.calls.end(),
                               [&](const TestPeer::Call& c) { return c.method == probe; });
        },
        3))
        << "the call waits behind lost acknowledgements (" << relay.cut() << " cut)";
    EXPECT_TRUE(reader.session.isConnected());
}

}  // namespace
}  // namespace kelm::test

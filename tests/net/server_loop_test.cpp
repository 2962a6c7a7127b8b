// The room server's loop: relays with and without gathering datagrams
// before a pass, and the pass timings it reports (kelm-server --loop-timings).
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <string>

#include "server_process.h"
#include "test_peer.h"

namespace kelm::test {
namespace {

struct LoopCase {
    const char* name;
    const char* gatherMs;
};

void PrintTo(const LoopCase& c, std::ostream* os) {
    *os << c.name;
}

class ServerLoop : public ::testing::TestWithParam<LoopCase> {};

// Calls and stream updates both ways, several passes' worth, arrive whole and
// in order whether the loop gathers or runs a pass per arrival; the timing
// line that comes with each stats line adds up.
TEST_P(ServerLoop, RelaysEverythingAndReportsItsPasses) {
    ServerProcess srv({"--gather-ms", GetParam().gatherMs, "--loop-timings", "--stats-interval",
                       "0.3"});
    ASSERT_NE(srv.port(), 0) << srv.output();
    TwoPeerRoom room;
    ASSERT_TRUE(room.meet(srv.port()));
    TestPeer &a = room.a, &b = room.b;
    NetView* anchor = room.anchor;
    std::vector<int> streamed;
    int next = 0;
    anchor->setStreamHandler([&next](NetView&, StateStream& s) { s.sendNext(next++); });
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] {
        NetView* v = b.session.view(anchor->id());
        if (v && !v->hasStreamHandler())
            v->setStreamHandler([&streamed](NetView&, StateStream& s) {
                int n = -1;
                if (s.receiveNext(n)) streamed.push_back(n);
            });
        return v != nullptr;
    }));
    constexpr int kCalls = 60;
    for (int i = 0; i < kCalls; ++i) ASSERT_TRUE(anchor->rpc("Seq", RpcTarget::Others, i));
    size_t lines = srv.statLines();
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] {
        return b.calls.size() >= size_t(kCalls) && streamed.size() >= 3 &&
               srv.statLines() >= lines + 2;
    })) << srv.output();
    for (int i = 0; i < kCalls; ++i) {
        ASSERT_EQ(b.calls[size_t(i)].method, "Seq");
        int32_t seq = -1;
        ASSERT_TRUE(b.calls[size_t(i)].args.size() == 1);
        if (auto* v = std::get_if<int32_t>(&b.calls[size_t(i)].args[0])) seq = *v;
        EXPECT_EQ(seq, i);
    }
    for (size_t i = 1; i < streamed.size(); ++i) EXPECT_GT(streamed[i], streamed[i - 1]);

    std::string out = srv.output();
    size_t at = out.rfind("loop passes=");
    ASSERT_NE(at, std::string::npos) << out;
    unsigned long long passes = 0;
    double busy = -1, longest = -1, enet = -1, events = -1;
    ASSERT_EQ(std::sscanf(out.c_str() + at, "loop passes=%llu busy=%lf%% longest=%lfms (enet %lf, events %lf",
                          &passes, &busy, &longest, &enet, &events),
              5)
        << out.substr(at, 200);
    // 0.3 s of a loop that runs a pass at least every 2 ms when it has the core; on a loaded
    // machine its sleeps overrun, so ask only for far more passes than stats lines.
    EXPECT_GE(passes, 30u);
    EXPECT_GE(busy, 0);
    EXPECT_LT(busy, 100);
    EXPECT_GT(longest, 0);
    EXPECT_LE(enet + events, longest + 0.01);
}

INSTANTIATE_TEST_SUITE_P(Gathering, ServerLoop,
                         ::testing::Values(LoopCase{"Gathers", "1"}, LoopCase{"PassPerArrival", "0"}),
                         [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace kelm::test

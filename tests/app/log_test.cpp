/*
 * Checks the log's default output to stderr, its replaceable sink, the Capture helper and the
 * escaping done by printable. One sink serves the whole process, so a test that installs one also
 * puts the former or the default one back before it ends.
 */
#include "platform/app/log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace kelm {
namespace {

TEST(Log, InfoLinesReachStderrAsThePlainText) {
    testing::internal::CaptureStderr();
    log::info("Second player entered (Bob)");
    log::warn("low disk");
    log::error("store broken");
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "Second player entered (Bob)\nwarning: low disk\nerror: store broken\n");
}

TEST(Log, SinkGetsLevelAndBareTextAndCanBeRemoved) {
    std::vector<log::Line> got;
    log::Sink old = log::setSink([&](log::Level l, std::string_view t) {
        got.push_back({l, std::string(t)});
    });
    // An empty sink stands for the default output to stderr, so nothing may be installed when this
    // test starts.
    EXPECT_FALSE(old);
    log::info("a");
    log::warn("b");
    log::error("c");
    log::Sink mine = log::setSink({});
    ASSERT_TRUE(mine);
    log::info("after removal");  // goes to stderr, not to `got`

    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].level, log::Level::Info);
    EXPECT_EQ(got[0].text, "a");
    EXPECT_EQ(got[1].level, log::Level::Warning);
    EXPECT_EQ(got[1].text, "b");
    EXPECT_EQ(got[2].level, log::Level::Error);
    EXPECT_EQ(got[2].text, "c");
}

TEST(Log, CapturesNestAndRestoreTheDefault) {
    log::Capture outer(false);
    {
        log::Capture inner(true);  // forwards to outer
        log::info("both");
        EXPECT_TRUE(inner.contains("both", log::Level::Info));
    }
    log::warn("outer only");
    // "both" got here through inner, which was the installed sink at the time. "outer only" then
    // shows that destroying inner put outer back.
    EXPECT_TRUE(outer.contains("both"));
    EXPECT_TRUE(outer.contains("outer only", log::Level::Warning));
    EXPECT_FALSE(outer.contains("outer only", log::Level::Error));
    outer.clear();
    EXPECT_TRUE(outer.lines().empty());
}

// The sink below is not thread-safe on its own; the log must serialise the calls so that every
// line arrives whole and none is lost.
TEST(Log, LinesFromManyThreadsArriveWhole) {
    std::string joined;
    int calls = 0;
    log::setSink([&](log::Level, std::string_view t) {
        ++calls;
        joined.append(t);
        joined += '|';
    });
    constexpr int kThreads = 4, kLines = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            // Each thread writes 32 copies of its own letter, so a piece of another length or with
            // mixed letters reveals interleaved writes.
            std::string line(32, static_cast<char>('a' + t));
            for (int i = 0; i < kLines; ++i) log::info(line);
        });
    }
    for (auto& th : threads) th.join();
    // The sink refers to locals of this test, so it is removed only after the threads have been
    // joined.
    log::setSink({});

    EXPECT_EQ(calls, kThreads * kLines);
    std::size_t pos = 0;
    int whole = 0;
    // Walks the pieces between bars: the first fills 0 to 31 with its bar at 32, so the next
    // starts at 33.
    while (pos < joined.size()) {
        std::size_t bar = joined.find('|', pos);
        ASSERT_NE(bar, std::string::npos);
        std::string_view piece(joined.data() + pos, bar - pos);
        ASSERT_EQ(piece.size(), 32u);
        ASSERT_EQ(piece.find_first_not_of(piece[0]), std::string_view::npos);
        ++whole;
        pos = bar + 1;
    }
    EXPECT_EQ(whole, kThreads * kLines);
}

TEST(Log, SinkMayLogWithoutDeadlock) {
    log::Capture cap(false);
    int depth = 0;
    log::Sink prev = log::setSink([&](log::Level, std::string_view) {
        // The sink runs for "outer" with depth 0 and logs "nested", which re-enters it with depth
        // 1 and stops there, leaving 2. The serialising of calls must not block a thread that is
        // already inside the sink.
        if (depth++ == 0) log::info("nested");
    });
    log::info("outer");
    log::setSink(std::move(prev));
    EXPECT_EQ(depth, 2);
}

TEST(Log, PrintableEscapesControlsAndCuts) {
    struct Case {
        std::string in;
        std::size_t max;
        std::string out;
    };
    // The nul row passes its length, because the literal alone would end at the nul. In the cut
    // row the limit of 3 counts the kept text, and the dots come on top.
    const Case cases[] = {
        {"plain text", 200, "plain text"},
        {"line\nbreak\r\t", 200, "line\\x0abreak\\x0d\\x09"},
        {std::string("nul\0x", 5), 200, "nul\\x00x"},
        {"abcdef", 3, "abc..."},
        {"caf\xc3\xa9", 200, "caf\xc3\xa9"},  // UTF-8 passes through
    };
    for (const Case& c : cases) EXPECT_EQ(log::printable(c.in, c.max), c.out) << c.in;
}

}  // namespace
}  // namespace kelm

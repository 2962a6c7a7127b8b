// The server's recording (kelm-server --record): the file format on its own,
// and a real kelm-server process recording two peers on loopback.
#include "server/recording.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "server_process.h"
#include "test_peer.h"
#include "wire/wire_protocol.h"

namespace kelm::test {
namespace {

using server::readRecording;
using server::RecordedPacket;
using server::RecordingWriter;
using Kind = RecordedPacket::Kind;

// The process id keeps test processes that run side by side from sharing a file.
std::string tempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("kelm-rec-" + std::to_string(getpid()) + "-" + name))
        .string();
}

// Only reserves a name; whoever opens the path creates the file. Removing a file that was not
// created is no error.
struct TempFile {
    explicit TempFile(const std::string& name) : path(tempPath(name)) {}
    ~TempFile() { std::filesystem::remove(path); }
    std::string path;
};

std::vector<uint8_t> fileBytes(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

void writeBytes(const std::string& path, const std::vector<uint8_t>& b) {
    // Truncates, because the broken-file cases reuse one path and a shorter case must not keep the
    // tail of a longer one.
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(b.data()), std::streamsize(b.size()));
}

TEST(RecordingFile, RoundTripKeepsEveryField) {
    TempFile file("roundtrip");
    // Times may repeat but not fall. The values reach past narrower fields: 1 << 40 does not fit
    // 32 bits, 4000000000 does not fit a signed 32-bit integer, and 70000 bytes do not fit a
    // 16-bit length.
    std::vector<RecordedPacket> in{
        {0, 1, Kind::Receive, 0, true, {1, 2, 3}},
        {5, 1, Kind::Receive, 1, false, {}},                   // an empty payload
        {5, 4000000000u, Kind::Receive, 1, false, {0xff, 0}},  // same time, a large client
        {uint64_t(1) << 40, 2, Kind::Disconnect, 0, false, {}},
        {(uint64_t(1) << 40) + 1, 3, Kind::Receive, 0, true, std::vector<uint8_t>(70000, 7)},
    };
    {
        // No close is called: the end of this block destroys the writer, and the file has to be
        // complete by then for the read below.
        RecordingWriter w;
        std::string err;
        ASSERT_TRUE(w.open(file.path, &err)) << err;
        for (auto& r : in)
            ASSERT_TRUE(w.write(r.micros, r.client, r.kind, r.channel, r.reliable, r.data.data(),
                                uint32_t(r.data.size())));
        EXPECT_EQ(w.records(), in.size());
    }
    std::vector<RecordedPacket> out;
    std::string err;
    ASSERT_TRUE(readRecording(file.path, out, &err)) << err;
    ASSERT_EQ(out.size(), in.size());
    for (size_t i = 0; i < in.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(out[i].micros, in[i].micros);
        EXPECT_EQ(out[i].client, in[i].client);
        EXPECT_EQ(out[i].kind, in[i].kind);
        EXPECT_EQ(out[i].channel, in[i].channel);
        EXPECT_EQ(out[i].reliable, in[i].reliable);
        EXPECT_EQ(out[i].data, in[i].data);
    }
}

TEST(RecordingFile, BrokenFilesAreRefusedWhole) {
    TempFile good("good"), bad("bad");
    {
        RecordingWriter w;
        ASSERT_TRUE(w.open(good.path, nullptr));
        uint8_t payload[4] = {9, 8, 7, 6};
        w.write(10, 1, Kind::Receive, 0, true, payload, 4);
        w.write(20, 1, Kind::Receive, 1, false, payload, 4);
    }
    const std::vector<uint8_t> valid = fileBytes(good.path);
    // An 8-byte file header, then two records of 19 header bytes and 4 payload bytes, 54 in all.
    // The offsets poked below depend on this layout, so a changed format stops the test here.
    ASSERT_EQ(valid.size(), 8u + 2 * (19u + 4u));
    const size_t second = 8 + 23;  // start of the second record
    // Works on a fresh copy, so each case differs from the valid file in one byte only.
    auto with = [&](size_t at, uint8_t v) {
        auto b = valid;
        b[at] = v;
        return b;
    };
    struct Case {
        const char* what;
        std::vector<uint8_t> bytes;
    };
    // Within a record, the time starts at byte 0, the kind is at 12, the flags at 14, and the
    // length ends at 18 with its highest byte. So 0x7f there turns a length of 4 into 0x7f000004,
    // and zeroing the low time byte turns 20 into 0, before the first record's 10. Setting the
    // kind to 1 makes a disconnect that still has its 4 payload bytes.
    std::vector<Case> cases{
        {"empty file", {}},
        {"wrong header", with(7, '2')},
        {"cut inside a record's header", {valid.begin(), valid.begin() + long(second + 10)}},
        {"cut inside a payload", {valid.begin(), valid.end() - 1}},
        {"unknown kind", with(second + 12, 7)},
        {"unknown flags", with(second + 14, 2)},
        {"payload over the limit", with(second + 18, 0x7f)},
        {"time going backwards", with(second, 0)},
        {"a disconnect with a payload", with(second + 12, 1)},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        writeBytes(bad.path, c.bytes);
        // Starts with one entry, so the emptiness check shows that a refused file also clears what
        // the caller passed in.
        std::vector<RecordedPacket> out{RecordedPacket{}};
        std::string err;
        EXPECT_FALSE(readRecording(bad.path, out, &err));
        EXPECT_TRUE(out.empty());
        EXPECT_NE(err.find(bad.path), std::string::npos) << err;
    }
    std::vector<RecordedPacket> out;
    std::string err;
    EXPECT_FALSE(readRecording(tempPath("missing"), out, &err));
    EXPECT_FALSE(err.empty());
    // The unchanged file still reads, into the same out and err that a failure has just used, so
    // the refusals above come from the altered bytes.
    EXPECT_TRUE(readRecording(good.path, out, &err)) << err;
    EXPECT_EQ(out.size(), 2u);
}

// Two peers meet, create objects, call and stream through a recording
// server: the file holds what each of them sent, in order.
TEST(RecordingServer, RecordsWhatEveryPeerSent) {
    TempFile file("server");
    auto srv = std::make_unique<ServerProcess>(std::vector<std::string>{"--record", file.path});
    ASSERT_NE(srv->port(), 0) << srv->output();
    TwoPeerRoom room;
    ASSERT_TRUE(room.meet(srv->port(), "Unit", {1, 2, 3}));
    TestPeer &a = room.a, &b = room.b;
    NetView* unit = room.anchor;
    a.session.setStreamRate(10);
    int written = 0;
    // Counts the writes for the wait below, and gives each one a new value.
    unit->setStreamHandler([&](NetView&, StateStream& s) { s.sendNext(float(++written)); });
    NetView* seen = b.session.view(unit->id());
    ASSERT_TRUE(seen->rpc("ClientSpawn", RpcTarget::MasterClient, Vec3{4, 0, 2}, 1));
    // Waits for both directions of evidence: the call from b has reached a, and a has written its
    // stream at least five times.
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] { return !a.calls.empty() && written >= 5; }));
    // The server has to exit before the file is read, so that the recording is closed and
    // complete.
    EXPECT_EQ(srv->stop(), 0);
    EXPECT_NE(srv->output().find("recording closed"), std::string::npos) << srv->output();

    std::vector<RecordedPacket> rec;
    std::string err;
    ASSERT_TRUE(readRecording(file.path, rec, &err)) << err;
    // Per client, the messages of its reliable packets (bundles split).
    std::map<uint32_t, std::vector<wire::ClientMessage>> msgs;
    std::map<uint32_t, int> streams, acks;
    const wire::Limits lim;
    for (auto& r : rec) {
        if (r.kind != Kind::Receive) continue;
        // Stream packets are only counted; their contents are not decoded here.
        if (r.channel == wire::kChannelStream) {
            EXPECT_FALSE(r.reliable);
            ++streams[r.client];
            continue;
        }
        if (r.channel == wire::kChannelAck) {
            EXPECT_FALSE(r.reliable);
            std::vector<wire::StreamAck> parsed;
            EXPECT_TRUE(wire::parseAcks(r.data, false, parsed));
            // One packet can carry several acknowledgements, so the parsed entries are counted,
            // not the packets.
            acks[r.client] += int(parsed.size());
            continue;
        }
        EXPECT_TRUE(r.reliable);
        // These spans point into r.data, which stays in rec while they are decoded.
        std::vector<std::span<const uint8_t>> parts;
        if (wire::isBundle(r.data, false))
            ASSERT_TRUE(wire::splitBundle(r.data, false, lim, parts));
        else
            parts.push_back(r.data);
        for (auto p : parts) {
            auto m = wire::decodeClient(p, lim);
            ASSERT_TRUE(m.has_value());
            msgs[r.client].push_back(*m);
        }
    }
    ASSERT_EQ(msgs.size(), 2u);
    auto has = [](const std::vector<wire::ClientMessage>& ms, auto pred) {
        return std::any_of(ms.begin(), ms.end(), pred);
    };
    // The test does not know which client number each peer got, so it tells them apart by what
    // they sent: the one that created the room is the master.
    int masters = 0, callers = 0;
    for (auto& [client, ms] : msgs) {
        // front() is valid because a client gets an entry in msgs only together with its first
        // message.
        EXPECT_TRUE(std::holds_alternative<wire::Hello>(ms.front())) << "the hello comes first";
        bool created = has(ms, [](auto& m) { return std::holds_alternative<wire::CreateRoom>(m); });
        masters += created;
        if (created) {
            EXPECT_TRUE(
                has(ms, [](auto& m) { return std::holds_alternative<wire::Instantiate>(m); }));
            // One fewer than the five writes waited for, since the last may not have reached the
            // server when it stopped.
            EXPECT_GE(streams[client], 4) << "the unit stream";
        } else {
            EXPECT_GE(acks[client], 1) << "its reader acknowledges it";
        }
        callers += has(ms, [](auto& m) {
            auto* r = std::get_if<wire::Rpc>(&m);
            return r && r->method == "ClientSpawn";
        });
    }
    EXPECT_EQ(masters, 1);
    EXPECT_EQ(callers, 1);
}

// A recording that cannot be written ends; the server and its rooms go on.
TEST(RecordingServer, FullDiskEndsTheRecordingNotTheServer) {
    // On Linux this device opens normally but fails each write with a disk-full error, so the
    // failure comes while the server is running, not at its start.
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    ServerProcess srv({"--record", "/dev/full"});
    ASSERT_NE(srv.port(), 0) << srv.output();
    TwoPeerRoom room;
    ASSERT_TRUE(room.meet(srv.port()));
    TestPeer &a = room.a, &b = room.b;
    NetView* anchor = room.anchor;
    // Calls until the writer has had to write (its buffer holds 64 KiB).
    std::string filler(200, 'x');
    int sent = 0;  // one call per pump pass stays under the server's byte rate
    ASSERT_TRUE(pumpUntil(
        {&a, &b},
        [&] {
            // 600 calls of 200 characters make 120000 bytes, well past the 65536 the buffer holds;
            // about 328 would fill it.
            if (sent++ < 600) anchor->rpc("Filler", RpcTarget::Others, filler);
            return srv.output().find("recording to /dev/full failed") != std::string::npos;
        },
        20))
        << srv.output();
    // Taken once the failure is in the log. Leftover filler calls may still arrive, so the wait
    // below looks for the new method name, and the size check keeps back() off an empty list.
    size_t before = b.calls.size();
    ASSERT_TRUE(anchor->rpc("AfterTheFailure", RpcTarget::Others, 1));
    ASSERT_TRUE(pumpUntil({&a, &b}, [&] {
        return b.calls.size() > before && b.calls.back().method == "AfterTheFailure";
    }));
    EXPECT_TRUE(srv.alive());
}

TEST(RecordingServer, UnwritablePathStopsTheStartWithAReason) {
    // The parent folder does not exist, so the file cannot be created. A port of 0 then shows that
    // the server did not come up.
    ServerProcess srv({"--record", tempPath("no-such-folder") + "/x.rec"});
    EXPECT_EQ(srv.port(), 0);
    EXPECT_NE(srv.stop(), 0);
    EXPECT_NE(srv.output().find("cannot write"), std::string::npos) << srv.output();
}

}  // namespace
}  // namespace kelm::test

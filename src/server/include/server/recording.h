// A recording of the datagrams a room server received: what every client
// sent, when, on which channel. kelm-server --record FILE writes one; the
// replay benchmark (bench/net) plays copies of it back against a server.
//
// The server writes each packet as ENet hands it over, before any check, so
// a recording holds exactly what arrived (bad input included). It records
// nothing it sends: a replay gets the answers from the server it drives.
//
// File layout (little endian): the 8 bytes "KELMREC1", then one record per
// event: u64 microseconds since the server opened its socket, u32 client
// (the server's connection number, unique for the run), u8 kind (Receive,
// Disconnect), u8 channel, u8 flags (bit 0: reliable), u32 size, then size
// bytes of payload (Receive only; 0 otherwise).
//
// What it cannot do: record a server that runs a fleet's redirects as one
// match (each server records its own clients), or stay small: a match of
// 200 streamed units is about 25 KB per second.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace kelm::server {

struct RecordedPacket {
    enum class Kind : uint8_t { Receive = 0, Disconnect = 1 };
    uint64_t micros = 0;
    uint32_t client = 0;
    Kind kind = Kind::Receive;
    uint8_t channel = 0;
    bool reliable = false;
    std::vector<uint8_t> data;
};

// Appends records to a file. A write that fails (full disk, gone folder)
// closes the file: the recording ends there, the server runs on.
class RecordingWriter {
public:
    RecordingWriter() = default;
    ~RecordingWriter() { close(); }
    RecordingWriter(const RecordingWriter&) = delete;
    RecordingWriter& operator=(const RecordingWriter&) = delete;

    // Creates (or truncates) `path`. False with a reason when it cannot.
    bool open(const std::string& path, std::string* error);
    bool isOpen() const { return file_ != nullptr; }
    // False when this write failed (the file is closed then).
    bool write(uint64_t micros, uint32_t client, RecordedPacket::Kind kind, uint8_t channel,
               bool reliable, const uint8_t* data, uint32_t size);
    void close();
    uint64_t records() const { return records_; }

private:
    std::FILE* file_ = nullptr;
    uint64_t records_ = 0;
};

// Reads a whole recording. False with a reason on a missing file, a wrong
// header or a truncated or impossible record (nothing is returned then).
// Payloads over maxPacketBytes count as impossible.
bool readRecording(const std::string& path, std::vector<RecordedPacket>& out, std::string* error,
                   uint32_t maxPacketBytes = 1 << 20);

}  // namespace kelm::server

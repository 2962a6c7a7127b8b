/*
 * Stores timed client events as a flat binary file and loads such a file back into memory. The
 * writer emits a magic, then a fixed header and payload per event; open() must succeed before
 * write() accepts anything. The reader walks the same layout and yields either the whole list or
 * an error with an empty one. A layout change must be made on both sides together.
 */
#include "server/recording.h"

#include <cerrno>
#include <cstring>

namespace kelm::server {

namespace {

constexpr char kMagic[8] = {'K', 'E', 'L', 'M', 'R', 'E', 'C', '1'};
// Time, client, kind, channel, reliable flag and payload size: 19 bytes, in the order write() puts
// them.
constexpr size_t kHeaderBytes = 8 + 4 + 1 + 1 + 1 + 4;

// Low byte first whatever the host's byte order, advancing p: 300 in 4 bytes becomes 2C 01 00 00.
void put(uint8_t*& p, uint64_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) *p++ = uint8_t(v >> (8 * i));
}

uint64_t get(const uint8_t*& p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v |= uint64_t(*p++) << (8 * i);
    return v;
}

}  // namespace

bool RecordingWriter::open(const std::string& path, std::string* error) {
    close();
    file_ = std::fopen(path.c_str(), "wb");
    // Writes go out in large blocks: the loop must not wait on the disk.
    if (file_) std::setvbuf(file_, nullptr, _IOFBF, 64 * 1024);
    if (!file_ || std::fwrite(kMagic, 1, sizeof kMagic, file_) != sizeof kMagic) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        close();
        return false;
    }
    return true;
}

bool RecordingWriter::write(uint64_t micros, uint32_t client, RecordedPacket::Kind kind,
                            uint8_t channel, bool reliable, const uint8_t* data, uint32_t size) {
    if (!file_) return false;
    uint8_t head[kHeaderBytes];
    uint8_t* p = head;
    put(p, micros, 8);
    put(p, client, 4);
    put(p, uint8_t(kind), 1);
    put(p, channel, 1);
    put(p, reliable ? 1 : 0, 1);
    put(p, size, 4);
    // A failure closes the file, so later calls return false at the top and nothing follows a
    // half-written record.
    if (std::fwrite(head, 1, sizeof head, file_) != sizeof head ||
        (size && std::fwrite(data, 1, size, file_) != size)) {
        close();
        return false;
    }
    ++records_;
    return true;
}

void RecordingWriter::close() {
    if (file_) std::fclose(file_);
    file_ = nullptr;
}

bool readRecording(const std::string& path, std::vector<RecordedPacket>& out, std::string* error,
                   uint32_t maxPacketBytes) {
    out.clear();
    auto fail = [&](const std::string& why) {
        if (error) *error = path + ": " + why;
        out.clear();
        return false;
    };
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return fail(std::strerror(errno));
    // Declared only after the null check, so each return below closes an open file.
    struct Closer {
        std::FILE* f;
        ~Closer() { std::fclose(f); }
    } closer{f};
    char magic[8];
    if (std::fread(magic, 1, 8, f) != 8 || std::memcmp(magic, kMagic, 8) != 0)
        return fail("not a server recording (header)");
    uint8_t head[kHeaderBytes];
    uint64_t last = 0;
    for (size_t n = 0;; ++n) {
        size_t got = std::fread(head, 1, sizeof head, f);
        // Zero bytes here means the file ended between records; 1 to 18 means inside a header.
        if (got == 0) break;
        if (got != sizeof head)
            return fail("record " + std::to_string(n) + " is cut off (a server still writing?)");
        const uint8_t* p = head;
        RecordedPacket r;
        r.micros = get(p, 8);
        r.client = uint32_t(get(p, 4));
        uint8_t kind = uint8_t(get(p, 1));
        r.channel = uint8_t(get(p, 1));
        uint8_t flags = uint8_t(get(p, 1));
        uint32_t size = uint32_t(get(p, 4));
        // Checked before the resize below, so a damaged size cannot allocate more than
        // maxPacketBytes. Equal times pass, and only Receive may carry a payload.
        if (kind > uint8_t(RecordedPacket::Kind::Disconnect) || flags > 1 ||
            size > maxPacketBytes || r.micros < last ||
            (kind != uint8_t(RecordedPacket::Kind::Receive) && size != 0))
            return fail("record " + std::to_string(n) + " is not a valid record");
        last = r.micros;
        r.kind = RecordedPacket::Kind(kind);
        r.reliable = flags & 1;
        r.data.resize(size);
        if (size && std::fread(r.data.data(), 1, size, f) != size)
            return fail("record " + std::to_string(n) + " is cut off (a server still writing?)");
        out.push_back(std::move(r));
    }
    return true;
}

}  // namespace kelm::server

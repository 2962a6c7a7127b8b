// libFuzzer target: every decoder of the wire format on arbitrary bytes.
// Besides not crashing, whatever decodes must encode back to the same bytes
// (one canonical form), so a decoder cannot accept more than the writer makes.
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "wire/wire_protocol.h"

using namespace kelm::wire;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Limits lim;
    std::span<const uint8_t> in(data, size);
    if (auto m = decodeClient(in, lim)) {
        std::vector<uint8_t> out;
        encode(*m, out);
        if (out.size() != size || !std::equal(out.begin(), out.end(), data)) std::abort();
    }
    if (auto m = decodeServer(in, lim)) {
        std::vector<uint8_t> out;
        encode(*m, out);
        if (out.size() != size || !std::equal(out.begin(), out.end(), data)) std::abort();
    }
    for (bool fromServer : {false, true}) {
        // A bundle that splits is rebuilt byte for byte from its messages.
        std::vector<std::span<const uint8_t>> parts;
        if (splitBundle(in, fromServer, lim, parts)) {
            std::vector<uint8_t> out;
            BundleWriter w;
            w.begin(fromServer, SIZE_MAX);  // one packet, as received
            auto send = [&](std::span<const uint8_t> p) {
                out.insert(out.end(), p.begin(), p.end());
            };
            for (auto m : parts) w.add(m, send);
            w.finish(send);
            if (out.size() != size || !std::equal(out.begin(), out.end(), data)) std::abort();
        }
    }
    for (bool fromServer : {false, true}) {
        StreamBatch b;
        if (parseStreamBatch(in, fromServer, lim, b)) {
            std::vector<uint8_t> out;
            StreamBatchWriter w;
            w.begin(out, b.sender);
            for (auto& e : b.entries) {
                if (countStreamValues(e.data, e.size, lim) <= 0) std::abort();
                w.add(e.id, e.data, e.size);
            }
            w.finish();
            // A server event's sender is never 0, so the writer picks the same type.
            if (!(fromServer && b.sender == 0) &&
                (out.size() != size || !std::equal(out.begin(), out.end(), data)))
                std::abort();
        }
    }
    for (bool fromServer : {false, true}) {
        std::vector<StreamAck> acks;
        if (parseAcks(in, fromServer, acks)) {
            std::vector<uint8_t> out;
            encodeAcks(acks, fromServer, out);
            if (out.size() != size || !std::equal(out.begin(), out.end(), data)) std::abort();
        }
    }
    Reader r(data, size);
    std::vector<Value> vs;
    r.values(vs, lim.maxValues, lim);
    return 0;
}

// StateStream: what a networked object's periodic state handler gets.
//
// Writing (on the peer that controls the object, at the stream rate): call
// sendNext() for each value in a fixed order. Reading (on the other peers):
// receiveNext() in the same order. A value of the wrong type, or reading past
// the end, ends the reading of that update: that read and every later one in
// the same update return false/nullopt, and failed() turns true. Values the
// handler read before the fault stay read; the engine should treat the
// update as partial.
//
// How the values travel is the session's business (stream_delta.h): the
// writer collects them, the session packs them without tags and sends only
// what changed; the reader gets them back as written, typed by the schema
// both sides share.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/net/net_types.h"

namespace kelm::net {

class StateStream {
public:
    // A writing stream appends to `out` (values only, no framing).
    static StateStream writer(std::vector<uint8_t>& out, const wire::Limits& lim);
    // A reading stream over one update's bytes (checked by the decoder already).
    static StateStream reader(const uint8_t* data, size_t size, const wire::Limits& lim,
                              int senderActor);
    // A writing stream that collects the values into `out`.
    static StateStream collector(std::vector<Value>& out, const wire::Limits& lim);
    // A reading stream over decoded values (a packed update).
    static StateStream reader(const std::vector<Value>& values, const wire::Limits& lim,
                              int senderActor);

    bool isWriting() const { return writing_; }
    bool isReading() const { return !writing_; }
    int senderActor() const { return sender_; }

    // Writing. More than Limits::maxStreamValues values, a NaN or infinite
    // float, or a string/array over the limits drops this object's update
    // for this tick (logged); the other objects' updates still go out.
    template <class T>
    void sendNext(T&& v) {
        sendValue(toValue(std::forward<T>(v)));
    }
    void sendValue(const Value& v);
    size_t count() const { return count_; }
    bool overflowed() const { return overflow_; }

    // Reading.
    std::optional<Value> receiveNext();
    template <class T>
    bool receiveNext(T& out) {
        auto v = receiveNext();
        if (!v) return false;
        if (!fromValue(*v, out)) {
            failed_ = true;
            return false;
        }
        return true;
    }
    template <class T>
    std::optional<T> receiveAs() {
        T out{};
        if (!receiveNext(out)) return std::nullopt;
        return out;
    }
    bool failed() const { return failed_; }
    bool atEnd() const {
        if (writing_) return false;
        return valuesIn_ ? next_ == valuesIn_->size() : reader_.atEnd();
    }

private:
    StateStream(std::vector<uint8_t>* out, const uint8_t* data, size_t size,
                const wire::Limits& lim)
        : out_(out), reader_(data, size), lim_(&lim), writing_(out != nullptr) {}

    std::vector<uint8_t>* out_;
    std::vector<Value>* valuesOut_ = nullptr;
    const std::vector<Value>* valuesIn_ = nullptr;
    size_t next_ = 0;
    wire::Reader reader_;
    const wire::Limits* lim_;
    bool writing_;
    bool failed_ = false;
    bool overflow_ = false;
    size_t count_ = 0;
    int sender_ = 0;
};

}  // namespace kelm::net

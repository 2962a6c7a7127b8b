/*
 * Carries an object's state in either direction, as encoded bytes or as a plain list of values.
 * Writer and collector take values through sendValue, the readers hand them back in order through
 * receiveNext, and a call against the stream's direction has no effect. Overflow and read failure
 * both stick, so nothing more passes after the first one.
 */
#include "platform/net/state_stream.h"

namespace kelm::net {

StateStream StateStream::writer(std::vector<uint8_t>& out, const wire::Limits& lim) {
    return StateStream(&out, nullptr, 0, lim);
}

StateStream StateStream::reader(const uint8_t* data, size_t size, const wire::Limits& lim,
                                int senderActor) {
    StateStream s(nullptr, data, size, lim);
    s.sender_ = senderActor;
    return s;
}

StateStream StateStream::collector(std::vector<Value>& out, const wire::Limits& lim) {
    StateStream s(nullptr, nullptr, 0, lim);
    // No byte buffer was given, so the direction is set by hand.
    s.writing_ = true;
    s.valuesOut_ = &out;
    return s;
}

StateStream StateStream::reader(const std::vector<Value>& values, const wire::Limits& lim,
                                int senderActor) {
    StateStream s(nullptr, nullptr, 0, lim);
    s.valuesIn_ = &values;
    s.sender_ = senderActor;
    return s;
}

void StateStream::sendValue(const Value& v) {
    if (!writing_ || overflow_) return;
    // With a limit of 3, the fourth value sets overflow_ and is not stored.
    if (++count_ > lim_->maxStreamValues) {
        overflow_ = true;
        return;
    }
    if (valuesOut_)
        valuesOut_->push_back(v);
    else
        wire::Writer(*out_).value(v);
}

std::optional<Value> StateStream::receiveNext() {
    if (writing_ || failed_) return std::nullopt;
    if (valuesIn_) {
        if (next_ < valuesIn_->size()) return (*valuesIn_)[next_++];
        failed_ = true;
        return std::nullopt;
    }
    if (reader_.atEnd()) {
        failed_ = true;
        return std::nullopt;
    }
    Value v;
    if (!reader_.value(v, *lim_)) {
        failed_ = true;
        return std::nullopt;
    }
    return v;
}

}  // namespace kelm::net

#include "platform/net/net_session.h"

#include <enet/enet.h>
#include <enet/time.h>

#include <algorithm>
#include <cstdio>
#include <mutex>

#include "server/server.h"

namespace kelm::net {

using namespace kelm::wire;

namespace {

// A server that answers nothing is dropped after about `ms` by the silence
// check in service(); ENet pings an idle peer so a live one is never silent.
// ENet's own give-up on one unacknowledged command is set much later: on a
// lossy link a command and its resends can all be lost for a few seconds
// while the server is plainly alive (see the server's twin of this).
void setPeerTimeout(ENetPeer* peer, int ms) {
    ms = std::max(ms, 200);
    uint32_t ping = uint32_t(std::min(500, ms / 5));
    enet_peer_ping_interval(peer, ping);
    enet_peer_timeout(peer, 0, uint32_t(ms) * 4, uint32_t(ms) * 8);
}

void initEnetOnce() {
    static std::once_flag once;
    std::call_once(once, [] { enet_initialize(); });
}

std::string truncateUtf8(std::string_view s, size_t maxBytes) {
    if (s.size() <= maxBytes) return std::string(s);
    size_t n = maxBytes;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return std::string(s.substr(0, n));
}

template <class... Ts>
struct Overload : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overload(Ts...) -> Overload<Ts...>;

}  // namespace

NetSession::NetSession(SessionSettings settings) : settings_(std::move(settings)) {
    initEnetOnce();
}

NetSession::~NetSession() {
    finishLeaving();
    if (leavingPeer_) enet_peer_disconnect_now(leavingPeer_, 0);
    if (redirectPeer_) enet_peer_disconnect_now(redirectPeer_, 0);
    if (peer_) enet_peer_disconnect_now(peer_, 0);
    if (host_) enet_host_destroy(host_);
    if (embedded_) embedded_->stop();
}

void NetSession::log(const std::string& line) {
    if (settings_.log) {
        settings_.log(line);
        return;
    }
    std::fprintf(stderr, "kelm-net: %s\n", line.c_str());
}

// ------------------------------------------------------------------ connection

bool NetSession::startConnect(const std::string& host, uint16_t port, int timeoutMs) {
    ENetAddress addr{};
    if (enet_address_set_host(&addr, host.c_str()) != 0) {
        log("cannot resolve " + host);
        return false;
    }
    addr.port = port;
    // Room for the server, the one a redirect sends us to while the first
    // connection is still up, a redirect given up on and a previous one
    // still saying goodbye.
    host_ = enet_host_create(nullptr, 4, kChannelCount, 0, 0);
    if (!host_) {
        log("cannot create a client socket");
        return false;
    }
    const auto& lim = settings_.limits;
    host_->maximumPacketSize =
        std::max({lim.maxMessageBytes, lim.maxBundleBytes, lim.maxStreamPacketBytes}) + 64;
    peer_ = enet_host_connect(host_, &addr, kChannelCount, 0);
    if (!peer_) {
        enet_host_destroy(host_);
        host_ = nullptr;
        log("cannot start connecting to " + host);
        return false;
    }
    setPeerTimeout(peer_, target_.peerTimeoutMs);
    incomingSeen_ = 0;
    deadline_ = Clock::now() + std::chrono::milliseconds(timeoutMs);
    return true;
}

bool NetSession::connect(const ConnectSettings& settings, std::string_view gameVersion) {
    if (state_ != State::Idle) return false;
    if (gameVersion.empty() || gameVersion.size() > settings_.limits.maxVersionBytes) {
        log("game version must be 1.." + std::to_string(settings_.limits.maxVersionBytes) +
            " bytes");
        return false;
    }
    version_ = std::string(gameVersion);
    target_ = settings;
    if (!startConnect(settings.host, settings.port, settings.connectTimeoutMs)) return false;
    state_ = State::Connecting;
    return true;
}

bool NetSession::connectOrEmbed(const ConnectSettings& settings, std::string_view gameVersion) {
    if (!settings.embedFallback) return connect(settings, gameVersion);
    ConnectSettings probe = settings;
    probe.connectTimeoutMs = settings.probeTimeoutMs;
    if (!connect(probe, gameVersion)) return false;
    target_ = settings;
    state_ = State::Probing;
    return true;
}

bool NetSession::tryEmbed() {
    if (peer_) enet_peer_reset(peer_);
    if (host_) enet_host_destroy(host_);
    peer_ = nullptr;
    host_ = nullptr;
    server::ServerSettings ss;
    ss.bindAddress = kLocalHost;
    ss.port = target_.port;
    ss.limits = settings_.limits;
    ss.peerTimeoutMs = target_.peerTimeoutMs;
    ss.log = [this](std::string_view line) { log("embedded server: " + std::string(line)); };
    auto srv = std::make_unique<server::Server>(ss);
    std::string err;
    uint16_t port = target_.port;
    if (srv->start(&err)) {
        port = srv->port();
        embedded_ = std::move(srv);
        log("no server answered on " + target_.host + ":" + std::to_string(target_.port) +
            "; started an embedded one");
    } else {
        // Another process holds the port: its server is probably just starting.
        log("embedded server not started (" + err + "); connecting to the local port");
    }
    if (!startConnect(kLocalHost, port, target_.connectTimeoutMs)) return false;
    state_ = State::Connecting;
    return true;
}

void NetSession::disconnect() {
    if (state_ == State::Idle) return;
    if (peer_) {
        enet_peer_disconnect(peer_, 0);
        enet_host_flush(host_);
    }
    finishLeaving();
    transportDown(DisconnectReason::Local);
}

// Shutting down in the middle of a redirect: the other server may have seated
// us already, or may yet. A hang-up alone would keep that seat as an inactive
// player's place until the player's timeout, so leave first, as a redirect
// given up on does, and wait a moment for the answer (not the five seconds a
// running session waits: the game is closing). Whatever else arrives
// meanwhile is dropped.
void NetSession::finishLeaving() {
    if (!host_) return;
    if (redirect_ && redirectPeer_ && redirectPeer_->state == ENET_PEER_STATE_CONNECTED)
        startLeaving(redirect_->kind);
    redirect_.reset();
    const auto until = Clock::now() + std::chrono::milliseconds(kShutdownLeaveMs);
    while (leavingPeer_ && Clock::now() < until) {
        ENetEvent ev;
        if (enet_host_service(host_, &ev, 5) <= 0) continue;
        if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
            if (ev.peer == leavingPeer_) onReceive(ev.packet->data, ev.packet->dataLength, ev.channelID, ev.peer);
            enet_packet_destroy(ev.packet);
        } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT && ev.peer == leavingPeer_) {
            leavingPeer_ = nullptr;
        }
    }
}

void NetSession::transportDown(DisconnectReason reason) {
    // No time to wait for their answers: at least tell them we are gone.
    if (leavingPeer_) enet_peer_disconnect_now(leavingPeer_, 0);
    if (redirectPeer_) enet_peer_disconnect_now(redirectPeer_, 0);
    leavingPeer_ = redirectPeer_ = nullptr;
    redirect_.reset();
    if (peer_) enet_peer_reset(peer_);
    if (host_) enet_host_destroy(host_);
    peer_ = nullptr;
    host_ = nullptr;
    state_ = State::Idle;
    outbox_.clear();
    acks_.clear();
    inbox_.push_back(TransportDown{reason});
}

void NetSession::pollTransport() {
    if (!host_) return;
    ENetEvent ev;
    while (host_ && enet_host_service(host_, &ev, 0) > 0) {
        if (ev.peer != peer_) {
            // The server a redirect sends us to, or the one we left for it.
            if (ev.peer == redirectPeer_ && redirectPeer_) {
                onRedirectEvent(ev);
            } else if (ev.peer == leavingPeer_ && leavingPeer_) {
                if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                    onReceive(ev.packet->data, ev.packet->dataLength, ev.channelID, ev.peer);
                    enet_packet_destroy(ev.packet);
                } else if (ev.type == ENET_EVENT_TYPE_DISCONNECT) {
                    leavingPeer_ = nullptr;
                }
            } else if (ev.type == ENET_EVENT_TYPE_RECEIVE) {
                enet_packet_destroy(ev.packet);
            }
            continue;
        }
        switch (ev.type) {
            case ENET_EVENT_TYPE_CONNECT:
                state_ = State::Handshake;
                heardAt_ = Clock::now();
                enet_peer_throttle_configure(peer_, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                             ENET_PEER_PACKET_THROTTLE_SCALE, 0);
                sendNow(Hello{version_, nickname_});
                enet_host_flush(host_);
                break;
            case ENET_EVENT_TYPE_RECEIVE:
                onReceive(ev.packet->data, ev.packet->dataLength, ev.channelID, ev.peer);
                enet_packet_destroy(ev.packet);
                break;
            case ENET_EVENT_TYPE_DISCONNECT: {
                bool wasUp = state_ == State::Ready || state_ == State::Handshake;
                if (state_ == State::Probing) {
                    if (!tryEmbed()) transportDown(DisconnectReason::ConnectFailed);
                    return;
                }
                transportDown(wasUp ? DisconnectReason::ConnectionLost
                                    : DisconnectReason::ConnectFailed);
                return;
            }
            default:
                break;
        }
    }
    // Any datagram from the server counts as hearing it, not only its
    // messages and ENet's acknowledgements: while a reliable command of ours
    // (the hello, say) waits for its resend ENet sends no pings, so on a lossy
    // link the server's own packets may be all there is to hear for seconds.
    // (ENet restarts the byte count every second; a change means something came.)
    if (host_ && peer_ && peer_->incomingDataTotal != incomingSeen_) {
        incomingSeen_ = peer_->incomingDataTotal;
        if (incomingSeen_) heardAt_ = Clock::now();
    }
    // ENet notices a dead server only at its next backed-off resend (up to
    // twice the timeout); a live one answers the pings, so this much silence
    // means it is gone.
    if (host_ && peer_ && (state_ == State::Ready || state_ == State::Handshake) &&
        silentMs() > std::max(target_.peerTimeoutMs, 200)) {
        log("no answer from the server for " + std::to_string(target_.peerTimeoutMs) + " ms");
        transportDown(DisconnectReason::ConnectionLost);
        return;
    }
    if (leavingPeer_ && Clock::now() > leavingUntil_) letGo(leavingPeer_);
    if (redirect_ && Clock::now() > redirect_->deadline)
        abortRedirect("no answer from " + redirect_->to.host + ":" +
                      std::to_string(redirect_->to.port) + " in time");
    bool waiting = state_ == State::Probing || state_ == State::Connecting;
    if (waiting && Clock::now() > deadline_) {
        if (state_ == State::Probing) {
            if (!tryEmbed()) transportDown(DisconnectReason::ConnectFailed);
        } else {
            log("no answer from " + target_.host + ":" + std::to_string(target_.port));
            transportDown(DisconnectReason::ConnectFailed);
        }
    }
}

// Time since the server was last heard: its last message, or ENet's last
// acknowledgement from it (its answers to our pings while idle).
int NetSession::silentMs() const {
    auto ours = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - heardAt_);
    int ms = int(ours.count());
    if (peer_ && peer_->lastReceiveTime != 0)
        ms = std::min(ms, int(ENET_TIME_DIFFERENCE(enet_time_get(), peer_->lastReceiveTime)));
    return ms;
}

void NetSession::onReceive(const uint8_t* data, size_t size, uint8_t channel, _ENetPeer* from) {
    if (from == peer_) heardAt_ = Clock::now();
    ++stats_.messagesReceived;
    stats_.bytesReceived += size;
    const char* err = "";
    if (channel == kChannelAck) {
        if (from == peer_) receiveAcks(std::span<const uint8_t>(data, size));
        return;
    }
    if (channel == kChannelStream) {
        if (from != peer_) return;  // not our server (yet)
        StreamPacket p;
        p.bytes.assign(data, data + size);
        if (!parseStreamBatch(p.bytes, true, settings_.limits, p.batch, &err)) {
            ++stats_.dropped;
            log(std::string("dropped malformed stream packet (") + err + ")");
            return;
        }
        inbox_.push_back(std::move(p));
        return;
    }
    std::span<const uint8_t> packet(data, size);
    if (isBundle(packet, true)) {
        if (!splitBundle(packet, true, settings_.limits, bundled_, &err)) {
            ++stats_.dropped;
            log(std::string("dropped malformed bundle (") + err + ")");
            return;
        }
        for (auto m : bundled_) receiveMessage(m, from);
        return;
    }
    receiveMessage(packet, from);
}

void NetSession::receiveMessage(std::span<const uint8_t> bytes, _ENetPeer* from) {
    const char* err = "";
    auto m = decodeServer(bytes, settings_.limits, &err);
    if (!m) {
        ++stats_.dropped;
        log(std::string("dropped malformed message (") + err + ")");
        return;
    }
    // A bundle may switch servers half-way (Joined from the redirect target).
    if (redirectPeer_ && from == redirectPeer_) return onRedirectMessage(*m);
    if (leavingPeer_ && from == leavingPeer_) return onLeavingMessage(*m);
    if (from != peer_) return;
    if (auto* r = std::get_if<Redirect>(&*m)) return startRedirect(*r);
    inbox_.push_back(std::move(*m));
}

// ------------------------------------------------------------------ redirects

void NetSession::startRedirect(const Redirect& r) {
    if (redirect_ || inRoom_ || state_ != State::Ready) {
        log("ignored a redirect while busy");
        return;
    }
    JoinKind kind = r.rejoin ? JoinKind::Rejoin : lastJoin_;
    ENetAddress addr{};
    if (r.port == 0 || r.port > 65535 || r.host.empty() || r.room.empty() ||
        enet_address_set_host(&addr, r.host.c_str()) != 0) {
        log("unusable redirect to '" + r.host + ":" + std::to_string(r.port) + "'");
        return failJoin(kind, JoinError::NotFound);
    }
    addr.port = uint16_t(r.port);
    redirectPeer_ = enet_host_connect(host_, &addr, kChannelCount, 0);
    if (!redirectPeer_) {
        log("cannot connect for a redirect");
        return failJoin(kind, JoinError::NotFound);
    }
    setPeerTimeout(redirectPeer_, target_.peerTimeoutMs);
    Redirecting st;
    st.to = r;
    st.kind = kind;
    // The ticket lasts a few seconds: waiting longer is pointless.
    st.deadline = Clock::now() + std::chrono::milliseconds(std::min(target_.connectTimeoutMs, 4000));
    redirect_ = st;
    ++stats_.redirects;
    log("room " + r.room + " is on " + r.host + ":" + std::to_string(r.port) + "; moving there");
}

void NetSession::onRedirectEvent(const _ENetEvent& ev) {
    switch (ev.type) {
        case ENET_EVENT_TYPE_CONNECT: {
            enet_peer_throttle_configure(redirectPeer_, ENET_PEER_PACKET_THROTTLE_INTERVAL,
                                         ENET_PEER_PACKET_THROTTLE_SCALE, 0);
            // Hello, rates and the join go in one go: the server reads them in order.
            sendTo(redirectPeer_, Hello{version_, nickname_});
            sendTo(redirectPeer_, SetRates{uint8_t(sendRate_), uint8_t(streamRate_)});
            const Redirect& r = redirect_->to;
            if (r.rejoin && lastRoom_)
                sendTo(redirectPeer_, Rejoin{lastRoom_->name, lastRoom_->actor, lastRoom_->token});
            else
                sendTo(redirectPeer_, JoinTicket{r.room, r.ticketHi, r.ticketLo});
            enet_host_flush(host_);
            break;
        }
        case ENET_EVENT_TYPE_RECEIVE:
            onReceive(ev.packet->data, ev.packet->dataLength, ev.channelID, ev.peer);
            enet_packet_destroy(ev.packet);
            break;
        case ENET_EVENT_TYPE_DISCONNECT:
            redirectPeer_ = nullptr;  // ENet has let it go
            abortRedirect("the other server closed the connection");
            break;
        default:
            break;
    }
}

void NetSession::onRedirectMessage(ServerMessage& m) {
    if (std::holds_alternative<Welcome>(m)) return;  // the game saw its connection already
    if (std::holds_alternative<Joined>(m)) {
        // In: this server is ours now; the one we came from is let go.
        _ENetPeer* old = peer_;
        peer_ = redirectPeer_;
        redirectPeer_ = nullptr;
        redirect_.reset();
        heardAt_ = Clock::now();
        if (old) enet_peer_disconnect(old, 0);
        inbox_.push_back(std::move(m));
        return;
    }
    if (auto* f = std::get_if<JoinFailed>(&m)) {
        JoinError e = f->error;
        log("the other server refused the join (error " + std::to_string(int(e)) + ")");
        JoinKind kind = redirect_->kind;
        dropRedirect();
        return failJoin(kind, e);
    }
    ++stats_.dropped;  // nothing else comes before the room
}

// The other server refused us: nothing of ours is held there.
void NetSession::dropRedirect() {
    letGo(redirectPeer_);
    redirect_.reset();
}

// A graceful ENet disconnect: the server forgets the connection at once.
void NetSession::letGo(_ENetPeer*& peer) {
    if (!peer) return;
    enet_peer_disconnect(peer, 0);
    if (host_) enet_host_flush(host_);
    peer = nullptr;
}

void NetSession::abortRedirect(const std::string& why) {
    if (!redirect_) return;
    log("redirect to room " + redirect_->to.room + " failed: " + why);
    JoinKind kind = redirect_->kind;
    redirect_.reset();
    if (redirectPeer_ && redirectPeer_->state == ENET_PEER_STATE_CONNECTED)
        startLeaving(kind);
    else
        letGo(redirectPeer_);  // never got as far as the ticket
    failJoin(kind, JoinError::NotFound);
}

// The ticket went out: the seat may be ours already, or come later. A
// disconnect alone would keep it as an inactive player's place, so leave for
// good and wait for the server's answer to the ticket (onLeavingMessage).
void NetSession::startLeaving(JoinKind kind) {
    letGo(leavingPeer_);
    leavingPeer_ = redirectPeer_;
    redirectPeer_ = nullptr;
    leavingUntil_ = Clock::now() + std::chrono::seconds(5);
    // A rejoin's place stays as it was (inactive) for a later try.
    leavingKeepsPlace_ = kind == JoinKind::Rejoin;
    sendTo(leavingPeer_, LeaveRoom{leavingKeepsPlace_});
    enet_host_flush(host_);
}

// The answer to a ticket given up on. A seat is handed back; once the server
// has nothing of ours (it refused, or took the place back) we hang up.
void NetSession::onLeavingMessage(ServerMessage& m) {
    if (std::holds_alternative<Joined>(m)) {
        sendTo(leavingPeer_, LeaveRoom{leavingKeepsPlace_});
        enet_host_flush(host_);
    } else if (std::holds_alternative<Left>(m) || std::holds_alternative<JoinFailed>(m)) {
        letGo(leavingPeer_);
    }
}

// The join ends as a failed one of its kind: a random join that cannot
// follow its redirect reports no open room, so the game creates one here.
void NetSession::failJoin(JoinKind kind, JoinError e) {
    if (kind == JoinKind::Random)
        inbox_.push_back(ServerMessage{JoinFailed{JoinError::NoOpenRoom, true}});
    else
        inbox_.push_back(ServerMessage{JoinFailed{e, false}});
}

void NetSession::sendTo(_ENetPeer* peer, const ClientMessage& m) {
    scratch_.clear();
    encode(m, scratch_);
    ENetPacket* p = enet_packet_create(scratch_.data(), scratch_.size(), ENET_PACKET_FLAG_RELIABLE);
    if (enet_peer_send(peer, kChannelReliable, p) != 0) enet_packet_destroy(p);
    ++stats_.messagesSent;
    stats_.bytesSent += scratch_.size();
}

// ------------------------------------------------------------------ sending

void NetSession::sendNow(const ClientMessage& m) {
    if (!peer_) return;
    scratch_.clear();
    encode(m, scratch_);
    ENetPacket* p = enet_packet_create(scratch_.data(), scratch_.size(), ENET_PACKET_FLAG_RELIABLE);
    if (enet_peer_send(peer_, kChannelReliable, p) != 0) enet_packet_destroy(p);
    ++stats_.messagesSent;
    stats_.bytesSent += scratch_.size();
}

void NetSession::queue(const ClientMessage& m) {
    std::vector<uint8_t> bytes;
    encode(m, bytes);
    outbox_.push_back(std::move(bytes));
}

void NetSession::flush() {
    if (!delivering_) graveyard_.clear();
    if (!host_ || !peer_) return;
    auto now = Clock::now();
    auto advance = [&](Clock::time_point& next, int rate) {
        auto interval =
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / rate));
        // Keep the average rate exact, but do not burst to catch up after a stall.
        next = (next + interval < now) ? now + interval : next + interval;
    };
    if (state_ == State::Ready) {
        if (now >= nextStream_) {
            advance(nextStream_, streamRate_);
            writeStreams();
        }
        if (now >= nextSend_) queueStreamAcks();
        if (now >= nextSend_ && (!outbox_.empty() || !acks_.empty())) {
            advance(nextSend_, sendRate_);
            if (!acks_.empty()) sendStreamAcks();
            // One packet per flush (split at the bundle size): the server's
            // per-client cap counts packets.
            auto send = [&](std::span<const uint8_t> b) {
                ENetPacket* p = enet_packet_create(b.data(), b.size(), ENET_PACKET_FLAG_RELIABLE);
                if (enet_peer_send(peer_, kChannelReliable, p) != 0) enet_packet_destroy(p);
                ++stats_.packetsSent;
            };
            bundle_.begin(false, settings_.limits.maxBundleBytes);
            for (auto& b : outbox_) {
                bundle_.add(b, send);
                ++stats_.messagesSent;
                stats_.bytesSent += b.size();
            }
            bundle_.finish(send);
            outbox_.clear();
        }
    }
    enet_host_flush(host_);
}

void NetSession::writeStreams() {
    if (!inRoom_ || leaving_) return;
    const auto& lim = settings_.limits;
    scratch_.clear();
    StreamBatchWriter w;
    bool open = false;
    auto sendBatch = [&] {
        if (!open) return;
        uint32_t n = w.finish();
        open = false;
        if (n == 0) return;
        ENetPacket* p = enet_packet_create(scratch_.data(), scratch_.size(), 0);
        if (enet_peer_send(peer_, kChannelStream, p) != 0) enet_packet_destroy(p);
        ++stats_.streamPacketsSent;
        stats_.streamEntriesSent += n;
        stats_.streamBytesSent += scratch_.size();
        scratch_.clear();
    };
    // Handlers may create or destroy objects: walk a copy of the ids.
    std::vector<int> ids;
    ids.reserve(views_.size());
    for (auto& [id, v] : views_)
        if (v->streamHandler_ && v->isMine()) ids.push_back(id);
    const bool packed = settings_.packedStreams;
    if (packed) {
        readers_.clear();
        for (auto& [a, p] : players_)
            if (a != actor_ && !p.inactive) readers_.push_back(a);
        encoder_.beginTick(readers_);
    }
    for (int id : ids) {
        NetView* v = view(id);
        if (!v || !v->streamHandler_) continue;
        // Both forms make the same checks before an update goes out: the server counts a bad
        // batch against the sender. Packed, the values are collected and checked, then encoded;
        // typed, they are written as they come and the bytes checked.
        bool overflowed = false, valid = true, change = false;
        if (packed) {
            values_.clear();
            StateStream s = StateStream::collector(values_, lim);
            v->streamHandler_(*v, s);
            overflowed = s.overflowed();
            if (values_.empty() && !overflowed) continue;
            valid = overflowed || delta::validValues(values_, lim);
        } else {
            entry_.clear();
            StateStream s = StateStream::writer(entry_, lim);
            v->streamHandler_(*v, s);
            overflowed = s.overflowed();
            if (entry_.empty() && !overflowed) continue;
            valid = overflowed || countStreamValues(entry_.data(), entry_.size(), lim) >= 0;
        }
        if (overflowed) {
            log("stream update of object " + std::to_string(id) + " has too many values; dropped");
            continue;
        }
        if (!valid) {
            log("stream update of object " + std::to_string(id) +
                " breaks the value rules (non-finite float or over-long value); dropped");
            continue;
        }
        if (packed) change = encoder_.encode(uint32_t(id), values_, entry_);
        // Entry framing is at most 10 bytes (two varints); a packed packet's first entry
        // carries the packet header.
        const size_t header = packed ? delta::kHeaderBytes : 0;
        if (entry_.size() + header + 10 + 3 > lim.maxStreamPacketBytes) {
            log("stream update of object " + std::to_string(id) + " is too large; dropped");
            continue;
        }
        if (open && w.size() + entry_.size() + 10 > lim.maxStreamPacketBytes) sendBatch();
        const bool first = !open;
        if (first) {
            w.begin(scratch_, 0);
            open = true;
        }
        if (packed && first) {
            encoder_.beginPacket();
            encoder_.withHeader(entry_, headed_);
            w.add(uint32_t(id), headed_.data(), uint32_t(headed_.size()));
        } else {
            w.add(uint32_t(id), entry_.data(), uint32_t(entry_.size()));
        }
        if (packed) {
            encoder_.commit(uint32_t(id), values_);
            if (!change) ++stats_.streamFullSent;
        }
    }
    sendBatch();
}

// ------------------------------------------------------------------ settings

void NetSession::setNickname(std::string_view nick) {
    nickname_ = truncateUtf8(nick, settings_.limits.maxNicknameBytes);
    if (!validUtf8(nickname_)) nickname_.clear();
    if (state_ == State::Ready) queue(SetNickname{nickname_});
    if (inRoom_)
        if (auto it = players_.find(actor_); it != players_.end()) it->second.nickname = nickname_;
}

void NetSession::setSendRate(int perSecond) {
    sendRate_ = std::clamp(perSecond, 1, 60);
    if (state_ == State::Ready) queue(SetRates{uint8_t(sendRate_), uint8_t(streamRate_)});
}

void NetSession::setPackedStreams(bool on) {
    if (on == settings_.packedStreams) return;
    settings_.packedStreams = on;
    encoder_.clear();
}

void NetSession::setStreamRate(int perSecond) {
    streamRate_ = std::clamp(perSecond, 1, 30);
    if (state_ == State::Ready) queue(SetRates{uint8_t(sendRate_), uint8_t(streamRate_)});
}

// ------------------------------------------------------------------ matchmaking

bool NetSession::joinRandomRoom() {
    if (state_ != State::Ready || inRoom_ || redirect_) return false;
    lastJoin_ = JoinKind::Random;
    queue(JoinRandom{});
    return true;
}

bool NetSession::createRoom(std::string_view name, RoomOptions options) {
    if (state_ != State::Ready || inRoom_ || redirect_) return false;
    lastJoin_ = JoinKind::Create;
    if (name.size() > settings_.limits.maxRoomNameBytes || !validUtf8(name)) return false;
    queue(CreateRoom{std::string(name), options.maxPlayers, options.open, options.visible});
    return true;
}

bool NetSession::rejoinRoom() {
    if (state_ != State::Ready || inRoom_ || !lastRoom_ || redirect_) return false;
    lastJoin_ = JoinKind::Rejoin;
    queue(Rejoin{lastRoom_->name, lastRoom_->actor, lastRoom_->token});
    return true;
}

bool NetSession::joinRoom(std::string_view name) {
    if (state_ != State::Ready || inRoom_ || redirect_) return false;
    lastJoin_ = JoinKind::ByName;
    if (name.empty() || name.size() > settings_.limits.maxRoomNameBytes || !validUtf8(name))
        return false;
    queue(JoinRoom{std::string(name)});
    return true;
}

bool NetSession::setRoomOpen(bool open) {
    if (!isMasterClient() || leaving_ || state_ != State::Ready) return false;
    if (roomOpen_ != open) {
        roomOpen_ = open;
        queue(SetRoomOpen{open});
    }
    return true;
}

bool NetSession::leaveRoom(bool becomeInactive) {
    if (!inRoom_ || leaving_ || state_ != State::Ready) return false;
    leaving_ = true;
    queue(LeaveRoom{becomeInactive});
    return true;
}

Player NetSession::makePlayer(const PlayerInfo& p) const {
    Player out;
    out.actor = static_cast<int>(p.actor);
    out.nickname = p.nickname;
    out.inactive = p.inactive;
    out.isLocal = out.actor == actor_;
    out.isMaster = out.actor == master_;
    return out;
}

int NetSession::playerCount() const {
    int n = 0;
    for (auto& [a, p] : players_) n += !p.inactive;
    return n;
}

std::vector<Player> NetSession::players() const {
    std::vector<Player> out;
    for (auto& [a, p] : players_) out.push_back(makePlayer(p));
    return out;
}

std::optional<Player> NetSession::localPlayer() const {
    if (!inRoom_) return std::nullopt;
    auto it = players_.find(actor_);
    if (it == players_.end()) return std::nullopt;
    return makePlayer(it->second);
}

std::optional<Player> NetSession::nextPlayer() const {
    if (!inRoom_) return std::nullopt;
    // After the local actor in actor order, wrapping around.
    for (auto it = players_.upper_bound(actor_); it != players_.end(); ++it)
        if (!it->second.inactive) return makePlayer(it->second);
    for (auto it = players_.begin(); it != players_.end() && it->first < actor_; ++it)
        if (!it->second.inactive) return makePlayer(it->second);
    return std::nullopt;
}

// ------------------------------------------------------------------ scenes and objects

void NetSession::loadScene(std::string_view name) {
    if (name.empty() || name.size() > settings_.limits.maxNameBytes) {
        log("scene name must be 1.." + std::to_string(settings_.limits.maxNameBytes) + " bytes");
        return;
    }
    if (isMasterClient() && !leaving_) {
        roomScene_ = std::string(name);
        queue(LoadScene{roomScene_});
    }
    if (hooks.loadScene) hooks.loadScene(std::string(name));
}

NetView& NetSession::createView(const SpawnInfo& info) {
    auto v = std::unique_ptr<NetView>(new NetView(*this, info.id, info.owner));
    v->templateName_ = info.templateName;
    v->group_ = info.group;
    NetView& ref = *v;
    views_[info.id] = std::move(v);
    return ref;
}

NetView* NetSession::instantiate(std::string_view templateName, Vec3 position, Quat rotation,
                                 uint8_t group, std::vector<Value> data) {
    if (!inRoom_ || leaving_) return nullptr;
    while (nextObjectSeq_ < kIdsPerActor &&
           views_.count(int(uint32_t(actor_) * kIdsPerActor + nextObjectSeq_)))
        ++nextObjectSeq_;
    if (nextObjectSeq_ >= kIdsPerActor) {
        log("out of object ids");
        return nullptr;
    }
    uint32_t id = uint32_t(actor_) * kIdsPerActor + nextObjectSeq_;
    Instantiate msg{id, std::string(templateName), position, rotation, group, data};
    std::vector<uint8_t> bytes;
    encode(ClientMessage{msg}, bytes);
    const char* err = "";
    if (!decodeClient(bytes, settings_.limits, &err)) {
        log(std::string("creation of '") + std::string(templateName) + "' refused: " + err);
        return nullptr;
    }
    ++nextObjectSeq_;
    outbox_.push_back(std::move(bytes));
    SpawnInfo info{
        std::string(templateName), position, rotation, group, int(id), actor_, std::move(data)};
    NetView& v = createView(info);
    if (hooks.instantiate) hooks.instantiate(v, info);
    return view(int(id));
}

bool NetSession::destroy(int id) {
    NetView* v = view(id);
    if (!v || v->isSceneView() || !inRoom_) return false;
    if (v->ownerActor() != actor_ && !isMasterClient()) {
        log("destruction of object " + std::to_string(id) + " refused: not its owner or master");
        return false;
    }
    queue(Destroy{uint32_t(id)});
    removeView(id);
    return true;
}

NetView* NetSession::view(int id) {
    auto it = views_.find(id);
    return it == views_.end() ? nullptr : it->second.get();
}

NetView* NetSession::sceneView(int id) {
    if (id <= 0 || uint32_t(id) >= kIdsPerActor) return nullptr;
    if (NetView* v = view(id)) return v;
    SpawnInfo info;
    info.id = id;
    info.owner = 0;
    return &createView(info);
}

void NetSession::removeSceneView(int id) {
    if (id <= 0 || uint32_t(id) >= kIdsPerActor) return;
    auto it = views_.find(id);
    if (it == views_.end()) return;
    graveyard_.push_back(std::move(it->second));
    views_.erase(it);
    encoder_.forgetObject(uint32_t(id));
}

void NetSession::removeView(int id) {
    // Also for an object that never got a view here: its stream state goes.
    encoder_.forgetObject(uint32_t(id));
    for (auto& [a, d] : decoders_) d.forgetObject(uint32_t(id));
    auto it = views_.find(id);
    if (it == views_.end()) return;
    if (hooks.destroy) hooks.destroy(*it->second);
    it = views_.find(id);  // the hook may have changed the map
    if (it == views_.end()) return;
    // A handler of this view may be running (it destroyed its own object):
    // free the view only once the current step is over.
    graveyard_.push_back(std::move(it->second));
    views_.erase(it);
}

void NetSession::clearRoom(bool notifyLeft) {
    std::vector<int> ids;
    for (auto& [id, v] : views_)
        if (!v->isSceneView()) ids.push_back(id);
    for (int id : ids) removeView(id);
    inRoom_ = false;
    leaving_ = false;
    room_.clear();
    players_.clear();
    actor_ = master_ = maxPlayers_ = 0;
    roomOpen_ = true;
    roomScene_.clear();
    nextObjectSeq_ = 1;
    encoder_.clear();
    decoders_.clear();
    acks_.clear();
    if (notifyLeft && hooks.onLeftRoom) hooks.onLeftRoom();
}

// ------------------------------------------------------------------ remote calls

void NetSession::runRpc(NetView& v, std::string_view method, const std::vector<Value>& args,
                        int sender, bool local) {
    if (!v.rpcHandler_) {
        log("remote call '" + std::string(method) + "' on object " + std::to_string(v.id()) +
            " has no handler; dropped");
        return;
    }
    RpcCall call{method, args, sender, local};
    v.rpcHandler_(v, call);
}

bool NetSession::localRpc(NetView& v, std::string_view method, RpcTarget target,
                          std::vector<Value>& args) {
    if (!inRoom_ || leaving_) return false;
    bool runHere =
        target == RpcTarget::All || (target == RpcTarget::MasterClient && isMasterClient());
    bool sendOut = target != RpcTarget::MasterClient || !isMasterClient();
    if (sendOut) {
        std::vector<uint8_t> bytes;
        encode(ClientMessage{Rpc{uint32_t(v.id()), std::string(method), target, args}}, bytes);
        const char* err = "";
        // The server drops what breaks the limits: check it the same way first.
        if (!decodeClient(bytes, settings_.limits, &err)) {
            log("remote call '" + std::string(method) + "' refused: " + err);
            return false;
        }
        outbox_.push_back(std::move(bytes));
    }
    if (runHere) runRpc(v, method, args, actor_, true);
    return true;
}

// ------------------------------------------------------------------ delivery

void NetSession::service() {
    pollTransport();
    if (delivering_) return;  // called from inside a callback
    delivering_ = true;
    while (!held_ && !inbox_.empty()) {
        Incoming in = std::move(inbox_.front());
        inbox_.pop_front();
        deliver(in);
    }
    delivering_ = false;
    graveyard_.clear();
}

void NetSession::deliver(Incoming& in) {
    std::visit(Overload{
                   [&](ServerMessage& m) { deliverMessage(m); },
                   [&](StreamPacket& p) { deliverStream(p); },
                   [&](TransportDown& d) {
                       if (inRoom_) clearRoom(true);
                       if (hooks.onDisconnected) hooks.onDisconnected(d.reason);
                   },
               },
               in);
}

void NetSession::deliverStream(StreamPacket& p) {
    if (!inRoom_) return;
    int sender = int(p.batch.sender);
    if (sender == actor_) return;
    // Packed entries are decoded whether or not the object is here yet: what
    // the writer may use as a baseline must not depend on the order in which
    // creations and stream packets arrive.
    delta::Decoder& dec = decoders_.try_emplace(sender, settings_.limits).first->second;
    dec.beginPacket();
    std::vector<Value> decoded;
    for (const auto& e : p.batch.entries) {
        const bool packed = e.size > 0 && (e.data[0] & kPackedEntryFlag);
        if (packed) {
            auto r = dec.decode(e.id, e.data, e.size, decoded);
            if (r == delta::Decoder::Result::Late) continue;
            if (r == delta::Decoder::Result::Malformed) {
                ++stats_.streamRejected;
                auto now = Clock::now();
                if (now >= rejectLogAt_) {
                    rejectLogAt_ = now + std::chrono::seconds(1);
                    log("stream update of object " + std::to_string(e.id) + " from actor " +
                        std::to_string(sender) +
                        " cannot be read (malformed, or a change against an update not held); "
                        "not applied");
                }
                continue;
            }
        } else {
            dec.decode(e.id, e.data, e.size, decoded);  // typed: only marks the entry seen
        }
        NetView* v = view(int(e.id));
        if (!v || !v->streamHandler_) continue;  // not created here yet, or gone
        // Only the owner or the master may drive an object; the server checks
        // this too, but a client does not take it on trust.
        bool allowed = (v->isSceneView() ? false : sender == v->ownerActor()) || sender == master_;
        if (!allowed || sender == actor_) {
            ++stats_.dropped;
            continue;
        }
        if (packed) {
            StateStream s = StateStream::reader(decoded, settings_.limits, sender);
            v->streamHandler_(*v, s);
        } else {
            StateStream s = StateStream::reader(e.data, e.size, settings_.limits, sender);
            v->streamHandler_(*v, s);
        }
    }
    // Handlers run between frames and never leave the room here: the decoder is still there.
    dec.endPacket();
    if (dec.ackWindowFull()) queueStreamAck(sender, dec);
}

void NetSession::queueStreamAck(int sender, delta::Decoder& dec) {
    delta::Decoder::Ack a;
    if (!dec.takeAck(a, kMaxResetsPerAck)) return;
    StreamAck& out = acks_.emplace_back();
    out.actor = uint32_t(sender);
    out.any = a.any;
    out.latest = a.any ? a.latest : 0;
    out.mask = a.any ? a.mask : 0;
    out.resets.assign(a.resets.begin(), a.resets.end());
    ++stats_.streamAcksSent;
}

void NetSession::queueStreamAcks() {
    if (!inRoom_ || leaving_) return;
    for (auto& [sender, dec] : decoders_) queueStreamAck(sender, dec);
}

// Unreliable and unsequenced: see StreamAck in wire_protocol.h.
void NetSession::sendStreamAcks() {
    for (size_t at = 0; at < acks_.size(); at += kMaxAcksPerPacket) {
        const size_t n = std::min(kMaxAcksPerPacket, acks_.size() - at);
        scratch_.clear();
        encodeAcks(std::span<const StreamAck>(acks_.data() + at, n), false, scratch_);
        ENetPacket* p = enet_packet_create(scratch_.data(), scratch_.size(), ENET_PACKET_FLAG_UNSEQUENCED);
        if (enet_peer_send(peer_, kChannelAck, p) != 0) enet_packet_destroy(p);
        ++stats_.ackPacketsSent;
        stats_.bytesSent += scratch_.size();
    }
    acks_.clear();
}

// Taken at once, not through the inbox: they touch no game state, and their
// order against the room's messages does not matter (Encoder::forgetReader).
void NetSession::receiveAcks(std::span<const uint8_t> bytes) {
    const char* err = "";
    if (!parseAcks(bytes, true, received_, &err)) {
        ++stats_.dropped;
        auto now = Clock::now();
        if (now >= ackLogAt_) {
            ackLogAt_ = now + std::chrono::seconds(1);
            log(std::string("dropped a malformed stream acknowledgement packet (") + err + ")");
        }
        return;
    }
    if (!inRoom_) return;
    for (const StreamAck& a : received_) {
        if (int(a.actor) == actor_) continue;  // nobody reads their own stream
        resets_.assign(a.resets.begin(), a.resets.end());
        if (a.any)
            encoder_.acknowledge(int(a.actor), uint16_t(a.latest), a.mask, resets_);
        else
            encoder_.sendWhole(resets_);
    }
}

void NetSession::forgetStreamsOf(int actor) {
    encoder_.forgetReader(actor);
    decoders_.erase(actor);
}

void NetSession::deliverMessage(ServerMessage& msg) {
    std::visit(Overload{
                   [&](Welcome&) {
                       state_ = State::Ready;
                       queue(SetRates{uint8_t(sendRate_), uint8_t(streamRate_)});
                       if (hooks.onConnectedToMaster) hooks.onConnectedToMaster();
                   },
                   [&](JoinFailed& m) {
                       if (m.random) {
                           if (hooks.onJoinRandomFailed) hooks.onJoinRandomFailed(m.error);
                       } else if (hooks.onJoinFailed) {
                           hooks.onJoinFailed(m.error);
                       }
                   },
                   [&](Joined& m) {
                       if (inRoom_) clearRoom(false);
                       encoder_.clear();
                       decoders_.clear();
                       acks_.clear();
                       inRoom_ = true;
                       leaving_ = false;
                       room_ = m.room;
                       actor_ = int(m.actor);
                       master_ = int(m.master);
                       maxPlayers_ = m.maxPlayers;
                       roomOpen_ = m.open;
                       players_.clear();
                       for (auto& p : m.players) players_[int(p.actor)] = p;
                       roomScene_.clear();
                       nextObjectSeq_ = 1;
                       lastRoom_ = LastRoom{m.room, m.actor, m.token};
                       if (hooks.onJoinedRoom) hooks.onJoinedRoom();
                   },
                   [&](PlayerEntered& m) {
                       if (!inRoom_) return;
                       players_[int(m.player.actor)] = m.player;
                       // A returning player holds nothing of the streams any more.
                       forgetStreamsOf(int(m.player.actor));
                       if (hooks.onPlayerEntered) hooks.onPlayerEntered(makePlayer(m.player));
                   },
                   [&](PlayerLeft& m) {
                       if (!inRoom_) return;
                       auto it = players_.find(int(m.actor));
                       if (it == players_.end()) return;
                       bool wasInactive = it->second.inactive;
                       forgetStreamsOf(int(m.actor));
                       Player p = makePlayer(it->second);
                       p.inactive = m.inactive;
                       if (m.inactive)
                           it->second.inactive = true;
                       else
                           players_.erase(it);
                       // An inactive player whose place expires was reported already.
                       if (!wasInactive && hooks.onPlayerLeft) hooks.onPlayerLeft(p);
                   },
                   [&](MasterChanged& m) {
                       if (!inRoom_) return;
                       master_ = int(m.actor);
                       auto it = players_.find(master_);
                       if (it != players_.end() && hooks.onMasterClientSwitched)
                           hooks.onMasterClientSwitched(makePlayer(it->second));
                   },
                   [&](SceneLoad& m) {
                       if (!inRoom_) return;
                       roomScene_ = m.name;
                       if (sceneSync_ && hooks.loadScene) hooks.loadScene(m.name);
                   },
                   [&](Instantiated& m) {
                       if (!inRoom_) return;
                       bool idOk =
                           m.owner != 0 && m.id / kIdsPerActor == m.owner && m.id % kIdsPerActor;
                       if (!idOk || views_.count(int(m.id))) {
                           ++stats_.dropped;
                           log("dropped creation with bad or duplicate id " + std::to_string(m.id));
                           return;
                       }
                       if (int(m.owner) == actor_)  // our own object from the cache (rejoin)
                           nextObjectSeq_ = std::max(nextObjectSeq_, m.id % kIdsPerActor + 1);
                       SpawnInfo info{m.templateName, m.position,   m.rotation,       m.group,
                                      int(m.id),      int(m.owner), std::move(m.data)};
                       NetView& v = createView(info);
                       if (hooks.instantiate) hooks.instantiate(v, info);
                   },
                   [&](Destroyed& m) {
                       if (inRoom_) removeView(int(m.id));
                   },
                   [&](RpcEvent& m) {
                       if (!inRoom_) return;
                       NetView* v = view(int(m.viewId));
                       if (!v) {
                           log("remote call '" + m.method + "' for unknown object " +
                               std::to_string(m.viewId) + "; dropped");
                           return;
                       }
                       runRpc(*v, m.method, m.args, int(m.sender), false);
                   },
                   [&](Left&) {
                       if (inRoom_) clearRoom(true);
                   },
                   [&](Refused& m) {
                       log("server refused an operation on object " + std::to_string(m.id));
                       if (m.op == RefusedOp::Instantiate) removeView(int(m.id));
                       if (hooks.onRefused) hooks.onRefused(m.op, int(m.id));
                   },
                   [&](PlayerRenamed& m) {
                       if (auto it = players_.find(int(m.actor)); it != players_.end())
                           it->second.nickname = m.nickname;
                   },
                   [&](RoomChanged& m) {
                       if (inRoom_) roomOpen_ = m.open;
                   },
                   [&](Redirect&) {},  // followed on arrival (startRedirect)
               },
               msg);
}

}  // namespace kelm::net

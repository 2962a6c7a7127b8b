// A NetSession with recorded callbacks, and a pump that services sessions
// until a condition holds.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/net/net_session.h"

namespace kelm::test {

using namespace kelm::net;

// Turns session callbacks into plain records that a test can inspect, and drives sessions by
// polling on the calling thread. A peer's constructor installs hooks that append to its vectors,
// and a test pumps the peers until those records or the session's state show what it waits for.
// The matchmaking helper swaps two of these hooks before it connects, and the two-peer fixture
// runs it for Ann and then Bob. A peer makes progress in a pump only if it is in the list passed
// to it.
struct TestPeer {
    // The hooks capture `this`, so a peer has to stay at the address where it was built.
    explicit TestPeer(std::string nick, SessionSettings s = quiet()) : session(std::move(s)) {
        session.setNickname(nick);
        auto& h = session.hooks;
        h.onConnectedToMaster = [this] { events.push_back("connected"); };
        h.onJoinRandomFailed = [this](JoinError) { events.push_back("joinRandomFailed"); };
        h.onJoinFailed = [this](JoinError e) {
            lastJoinError = e;
            events.push_back("joinFailed");
        };
        h.onDisconnected = [this](DisconnectReason r) {
            lastDisconnect = r;
            events.push_back("disconnected");
        };
        h.onJoinedRoom = [this] { events.push_back("joined"); };
        h.onPlayerEntered = [this](const Player& p) { events.push_back("entered:" + p.nickname); };
        // The prefix tells the two departures apart: "inactive:Bob" while the player is flagged
        // inactive, "left:Bob" otherwise.
        h.onPlayerLeft = [this](const Player& p) {
            events.push_back(std::string(p.inactive ? "inactive:" : "left:") + p.nickname);
        };
        h.onLeftRoom = [this] { events.push_back("leftRoom"); };
        h.onMasterClientSwitched = [this](const Player& p) {
            events.push_back("master:" + p.nickname);
        };
        h.onRefused = [this](wire::RefusedOp, int id) { refused.push_back(id); };
        // `spawned` keeps the whole history, while `alive` loses its entry again in the destroy
        // hook. The RPC handler is attached here, so calls on a view are recorded from its
        // creation on.
        h.instantiate = [this](NetView& v, const SpawnInfo& info) {
            spawned.push_back(info);
            alive[v.id()] = info.templateName;
            v.setRpcHandler([this](NetView& view, const RpcCall& c) {
                calls.push_back({view.id(), std::string(c.method), c.args, c.senderActor, c.local});
            });
        };
        h.destroy = [this](NetView& v) {
            destroyed.push_back(v.id());
            alive.erase(v.id());
        };
        h.loadScene = [this](const std::string& scene) { scenes.push_back(scene); };
    }

    static SessionSettings quiet() {
        SessionSettings s;
        s.log = [](std::string_view) {};
        return s;
    }

    bool has(const std::string& e) const {
        for (auto& x : events)
            if (x == e) return true;
        return false;
    }
    // Entries match as whole strings: "entered:Bob" counts, "entered" alone finds nothing.
    int count(const std::string& e) const {
        int n = 0;
        for (auto& x : events) n += x == e;
        return n;
    }

    struct Call {
        int view;
        std::string method;
        std::vector<Value> args;
        int sender;
        bool local;
    };

    NetSession session;
    std::vector<std::string> events;
    std::vector<SpawnInfo> spawned;
    std::map<int, std::string> alive;
    std::vector<int> destroyed, refused;
    std::vector<Call> calls;
    std::vector<std::string> scenes;
    // Holds a default value until "joinFailed" is recorded, so check that event first. A failed
    // random join does not set it.
    JoinError lastJoinError{};
    DisconnectReason lastDisconnect{};
};

// Services and flushes the sessions (like frames) until `done` or timeout.
inline bool pumpUntil(std::initializer_list<TestPeer*> peers, const std::function<bool()>& done,
                      double timeoutSeconds = 5.0) {
    // The timeout is cut to whole milliseconds: 0.0125 s becomes 12 ms.
    auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(int(timeoutSeconds * 1000));
    for (;;) {
        for (auto* p : peers) {
            p->session.service();
            p->session.flush();
        }
        // Tested before the deadline, so even a zero timeout gives one full round, and a condition
        // met in the last round still counts as success.
        if (done()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

// The condition never holds, so the loop ends by its deadline and the false result is dropped.
inline void pumpFor(std::initializer_list<TestPeer*> peers, double seconds) {
    pumpUntil(
        peers, [] { return false; }, seconds);
}

inline ConnectSettings local(uint16_t port) {
    ConnectSettings s;
    s.host = "127.0.0.1";
    s.port = port;
    s.embedFallback = false;
    return s;
}

// Connects the peer and brings it into a room: the random join, or a new
// room of `maxPlayers` when none is open (the game's matchmaking).
inline bool connectAndMatch(TestPeer& p, uint16_t port, const std::string& version = "1",
                            uint8_t maxPlayers = 2) {
    // Replaces the constructor's hook, so it has to record the event itself. It stays installed
    // after the return and refers to `p`, so a later connect of the same peer looks for a room
    // again.
    p.session.hooks.onConnectedToMaster = [&p] {
        p.events.push_back("connected");
        p.session.joinRandomRoom();
    };
    // `maxPlayers` is captured by value because the hook outlives this call.
    p.session.hooks.onJoinRandomFailed = [&p, maxPlayers](JoinError) {
        p.events.push_back("joinRandomFailed");
        RoomOptions o;
        o.maxPlayers = maxPlayers;
        p.session.createRoom("", o);
    };
    if (!p.session.connect(local(port), version)) return false;
    return pumpUntil({&p}, [&] { return p.session.inRoom(); });
}

// Two peers in one room of the server on `port`, and an object of Ann (the
// master) that Bob knows too: the start of the relay tests.
struct TwoPeerRoom {
    TestPeer a{"Ann"}, b{"Bob"};
    NetView* anchor = nullptr;

    // True once both are in the same room and Bob has the anchor.
    bool meet(uint16_t port, const char* templateName = "Anchor", net::Vec3 at = {}) {
        // Order matters: Ann is in her room before Bob starts looking for one. If she fails, Bob
        // never connects.
        if (!connectAndMatch(a, port) || !connectAndMatch(b, port)) return false;
        // Only Bob was pumped while he joined, so Ann still has to be serviced to learn of him.
        if (!pumpUntil({&a, &b}, [&] { return a.session.playerCount() == 2; })) return false;
        // A count of two does not prove that the other player is Bob; the room names do.
        if (a.session.roomName() != b.session.roomName()) return false;
        anchor = a.session.instantiate(templateName, at, {});
        if (!anchor) return false;
        const int id = anchor->id();
        // `alive` is keyed by view id, so Ann's id finds the object on Bob's side.
        return pumpUntil({&a, &b}, [&] { return b.alive.count(id) > 0; });
    }
};

}  // namespace kelm::test

// Remote calls and state streams of behaviours, registered next to the behaviour's other bound
// methods (in the module's register function, right after registerComponent):
//
//   registerComponent<CastleMultiplayer>("CastleMultiplayer").field(...).method(...);
//   registerNetBehaviour<CastleMultiplayer>()
//       .rpc("EndBattleClient", &CastleMultiplayer::EndBattleClient)
//       .rpc("Disconnect", &CastleMultiplayer::Disconnect)
//       .stream(&CastleMultiplayer::SerializeState)
//       .gate(&CastleMultiplayer::AcceptRpc);
//
// Arguments. A method's parameters are engine types: int, float, bool, std::string, Vec3, Quat,
// std::vector<int>. An incoming call runs only when its argument count and every argument's type
// match exactly (no int-to-float widening: a mistyped call is the sender's fault); otherwise it
// is refused with the reason "bad arguments". A method may take a last parameter
// `const NetMessageInfo&`: it is filled with the sender and not counted as an argument.
//
// Gate. A type may register one acceptance check, called before each of its remote calls with
// the method name and the sender; it returns an empty string to accept or the reason to refuse.
// Refused calls never reach the method; the network system counts and logs them.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/math.h"
#include "platform/net/net_types.h"
#include "platform/net/state_stream.h"

namespace kelm {

// Who sent the call or stream update being delivered. Valid during the call only.
struct NetMessageInfo {
    std::string_view method;  // empty for a stream update
    int senderActor = 0;
    bool local = false;       // this peer's own copy of a call to all peers
    bool fromMaster = false;  // the sender is the room's master client (or this peer, if master)
};

// Engine values <-> wire values.
net::Value toWire(int v);
net::Value toWire(float v);
net::Value toWire(double v);
net::Value toWire(bool v);
net::Value toWire(const std::string& v);
net::Value toWire(const char* v);
net::Value toWire(std::string_view v);
net::Value toWire(Vec3 v);
net::Value toWire(Quat q);
net::Value toWire(const std::vector<int>& v);
inline net::Value toWire(const net::Value& v) { return v; }

bool fromWire(const net::Value& v, int& out);
bool fromWire(const net::Value& v, float& out);
bool fromWire(const net::Value& v, bool& out);
bool fromWire(const net::Value& v, std::string& out);
bool fromWire(const net::Value& v, Vec3& out);
bool fromWire(const net::Value& v, Quat& out);  // normalised; a zero rotation is refused
bool fromWire(const net::Value& v, std::vector<int>& out);

// The wire type name an engine parameter expects ("int", "Vec3", ...), for log lines.
const char* wireTypeName(const net::Value& v);

struct NetRpcMethod {
    std::string name;
    int arity = 0;
    // False when the arguments do not fit (count or a type); the method did not run.
    std::function<bool(Component*, const std::vector<net::Value>&, const NetMessageInfo&)> call;
};

struct NetTypeOps {
    std::map<std::string, NetRpcMethod, std::less<>> rpcs;
    std::function<void(Component*, net::StateStream&, const NetMessageInfo&)> stream;
    std::function<std::string(Component*, std::string_view, const NetMessageInfo&)> gate;
};

class NetRegistry {
public:
    static NetRegistry& instance();
    NetTypeOps& add(std::type_index t) { return types_[t]; }
    const NetTypeOps* find(std::type_index t) const {
        auto it = types_.find(t);
        return it == types_.end() ? nullptr : &it->second;
    }

private:
    std::unordered_map<std::type_index, NetTypeOps> types_;
};

namespace detail {
template <class A>
using NetArg = std::remove_cvref_t<A>;

template <class A>
bool netArgFits(const net::Value& v, NetArg<A>& out) {
    return fromWire(v, out);
}

template <class... A>
constexpr bool lastIsInfo() {
    if constexpr (sizeof...(A) == 0) return false;
    else return std::is_same_v<std::remove_cvref_t<std::tuple_element_t<sizeof...(A) - 1, std::tuple<A...>>>,
                               NetMessageInfo>;
}
}  // namespace detail

template <class T>
class NetTypeBuilder {
public:
    explicit NetTypeBuilder(NetTypeOps& ops) : ops_(ops) {}

    template <class R, class... A>
    NetTypeBuilder& rpc(const char* name, R (T::*fn)(A...)) {
        NetRpcMethod m;
        m.name = name;
        constexpr bool info = detail::lastIsInfo<A...>();
        m.arity = static_cast<int>(sizeof...(A)) - (info ? 1 : 0);
        m.call = [fn](Component* c, const std::vector<net::Value>& args, const NetMessageInfo& mi) {
            if constexpr (info)
                return callWithInfo(static_cast<T*>(c), fn, args, mi, std::make_index_sequence<sizeof...(A) - 1>{});
            else
                return callPlain(static_cast<T*>(c), fn, args, std::index_sequence_for<A...>{});
        };
        ops_.rpcs[name] = std::move(m);
        return *this;
    }
    // The observed component's periodic state: writing on the controlling peer, reading elsewhere.
    NetTypeBuilder& stream(void (T::*fn)(net::StateStream&, const NetMessageInfo&)) {
        ops_.stream = [fn](Component* c, net::StateStream& s, const NetMessageInfo& mi) { (static_cast<T*>(c)->*fn)(s, mi); };
        return *this;
    }
    NetTypeBuilder& gate(std::string (T::*fn)(std::string_view, const NetMessageInfo&)) {
        ops_.gate = [fn](Component* c, std::string_view m, const NetMessageInfo& mi) { return (static_cast<T*>(c)->*fn)(m, mi); };
        return *this;
    }

private:
    template <class R, class... A, size_t... I>
    static bool callPlain(T* o, R (T::*fn)(A...), const std::vector<net::Value>& args, std::index_sequence<I...>) {
        if (args.size() != sizeof...(A)) return false;
        std::tuple<detail::NetArg<A>...> vals;
        if (!(fromWire(args[I], std::get<I>(vals)) && ...)) return false;
        (o->*fn)(std::get<I>(vals)...);
        return true;
    }
    template <class R, class... A, size_t... I>
    static bool callWithInfo(T* o, R (T::*fn)(A...), const std::vector<net::Value>& args, const NetMessageInfo& mi,
                             std::index_sequence<I...>) {
        using Tup = std::tuple<A...>;
        if (args.size() != sizeof...(I)) return false;
        std::tuple<detail::NetArg<std::tuple_element_t<I, Tup>>...> vals;
        if (!(fromWire(args[I], std::get<I>(vals)) && ...)) return false;
        (o->*fn)(std::get<I>(vals)..., mi);
        return true;
    }
    NetTypeOps& ops_;
};

template <class T>
NetTypeBuilder<T> registerNetBehaviour() {
    static_assert(std::is_base_of_v<Component, T>);
    return NetTypeBuilder<T>(NetRegistry::instance().add(typeid(T)));
}

}  // namespace kelm

/*
 * Converts remote-call arguments between engine types and the session's wire values. Outgoing
 * calls pass each argument through a toWire overload; incoming ones go through fromWire, which
 * returns false when the value does not fit the wanted type. The registry the network system
 * consults for a component's handlers also lives here, as one instance for the process.
 */
#include "platform/netbind/net_rpc.h"

#include <cmath>

namespace kelm {

NetRegistry& NetRegistry::instance() {
    static NetRegistry r;
    return r;
}

net::Value toWire(int v) { return net::toValue(v); }
net::Value toWire(float v) { return net::toValue(v); }
// Doubles travel as floats, so a literal such as 0.1 arrives with float precision and matches a
// float parameter.
net::Value toWire(double v) { return net::toValue(static_cast<float>(v)); }
net::Value toWire(bool v) { return net::toValue(v); }
net::Value toWire(const std::string& v) { return net::toValue(v); }
net::Value toWire(const char* v) { return net::toValue(std::string_view(v)); }
net::Value toWire(std::string_view v) { return net::toValue(v); }
net::Value toWire(Vec3 v) { return net::toValue(net::Vec3{v.x, v.y, v.z}); }
net::Value toWire(Quat q) { return net::toValue(net::Quat{q.x, q.y, q.z, q.w}); }
net::Value toWire(const std::vector<int>& v) { return net::toValue(net::IntArray(v.begin(), v.end())); }

bool fromWire(const net::Value& v, int& out) { return net::fromValue(v, out); }
bool fromWire(const net::Value& v, float& out) { return net::fromValue(v, out); }
bool fromWire(const net::Value& v, bool& out) { return net::fromValue(v, out); }
bool fromWire(const net::Value& v, std::string& out) { return net::fromValue(v, out); }
bool fromWire(const net::Value& v, Vec3& out) {
    net::Vec3 w;
    if (!net::fromValue(v, w)) return false;
    out = {w.x, w.y, w.z};
    return true;
}
bool fromWire(const net::Value& v, Quat& out) {
    net::Quat w;
    if (!net::fromValue(v, w)) return false;
    float n = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z + w.w * w.w);
    // Written as a negated comparison so that a NaN length fails too. Dividing by a length near
    // zero would give a meaningless rotation; (0, 0, 0, 2) passes and becomes (0, 0, 0, 1).
    if (!(n > 1e-6f) || !std::isfinite(n)) return false;
    out = Quat{w.x / n, w.y / n, w.z / n, w.w / n};
    return true;
}
bool fromWire(const net::Value& v, std::vector<int>& out) {
    net::IntArray a;
    if (!net::fromValue(v, a)) return false;
    out.assign(a.begin(), a.end());
    return true;
}

const char* wireTypeName(const net::Value& v) { return wire::valueTypeName(v); }

}  // namespace kelm

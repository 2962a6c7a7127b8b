// Replication of a unit on the client: the side flag, the unit stream and follow mode.
#include <cmath>

#include "battle/target_index.h"
#include "online/battle/unit.h"
#include "platform/core/scene_object.h"

namespace kelm {

namespace {
bool finite(Vec3 v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }
}  // namespace

void Unit::SetLocalState(bool isLocal) {
    local = isLocal;
    SetUnitColor();
    SetTags();
}

void Unit::SerializeState(net::StateStream& s, const NetMessageInfo&) {
    SceneObject& self = gameObject();
    if (s.isWriting()) {
        if (!master) return;
        s.sendNext(health);
        s.sendValue(toWire(self.position()));
        s.sendValue(toWire(self.rotation()));
        s.sendNext(attacking());
        if (archer) s.sendValue(toWire(arrowForce));
        return;
    }
    if (master) return;
    // Each value is applied as it is read; a value of the wrong type ends this update.
    float h = 0;
    if (!s.receiveNext(h) || !std::isfinite(h)) return;
    health = h;
    auto v = s.receiveNext();
    Vec3 p;
    if (!v || !fromWire(*v, p) || !finite(p)) return;
    position = p;
    const float now = static_cast<float>(world().time().time);
    // The speed needs this update's position only; what follows may still be malformed.
    struct Finish {
        Unit& u;
        float now;
        ~Finish() {
            u.EstimateSpeed();
            u.lastSerializeTime = now;
            u.lastPosition = u.position;
        }
    } finish{*this, now};
    v = s.receiveNext();
    Quat q;
    if (!v || !fromWire(*v, q)) return;
    rotation = q;
    bool att = false;
    if (!s.receiveNext(att)) return;
    if (!anims.empty()) SetAnim(att);
    if (archer) {
        v = s.receiveNext();
        Vec3 f;
        if (!v || !fromWire(*v, f) || !finite(f)) return;
        arrowForce = f;
    }
}

void Unit::EstimateSpeed() {
    const float now = static_cast<float>(world().time().time);
    if (lastSerializeTime == 0 || now <= lastSerializeTime) return;
    clientSpeed = distance(position, lastPosition) / (now - lastSerializeTime);
}

Routine Unit::StartClient() {
    co_await Wait(kClientStartDelay);
    clientStarted = true;
    if (NavAgent* ag = agent.get()) ag->setEnabled(false);
}

void Unit::FollowStream(float dt) {
    SceneObject& self = gameObject();
    // 1. Toward the streamed position at the estimated speed, never past it.
    const Vec3 here = self.position();
    const Vec3 to = position - here;
    const float left = to.length();
    const float step = clientSpeed * dt;
    if (left > 0) {
        self.setPosition(step >= left ? position : here + to * (step / left));
        // Targets are chosen from positions of this frame (the first-second units of the
        // client still search).
        if (auto* idx = world().findSystem<TargetIndex>()) idx->invalidate();
    }
    // 2. Normalised component-wise interpolation toward the streamed rotation.
    const float t = std::min(1.0f, 4 * dt);
    Quat a = self.rotation(), b = rotation;
    if (dot(a, b) < 0) b = Quat{-b.x, -b.y, -b.z, -b.w};
    Quat r{a.x + (b.x - a.x) * t, a.y + (b.y - a.y) * t, a.z + (b.z - a.z) * t, a.w + (b.w - a.w) * t};
    self.setRotation(r.normalized());
}

}  // namespace kelm

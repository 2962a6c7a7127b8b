/*
 * Tells whether this peer controls a networked object and passes the object's remote calls to its
 * session.
 */
#include "platform/net/net_view.h"

#include "platform/net/net_session.h"

namespace kelm::net {

bool NetView::isMine() const {
    // With no owner, control falls to the master client.
    if (owner_ == 0) return session_->isMasterClient();
    return session_->inRoom() && owner_ == session_->localActor();
}

bool NetView::rpcValues(std::string_view method, RpcTarget target, std::vector<Value> args) {
    return session_->localRpc(*this, method, target, args);
}

}  // namespace kelm::net

#pragma once

#include <string>

namespace gbt {

/// One subscription dialog, incoming (the platform's SUBSCRIBE) or outgoing (ours).
/// A plain copyable record; the SIP agent keeps the one in its map and hands out copies.
struct SubscriptionSession {
    int dialogId = 0;         ///< the stack's dialog id
    int callId = 0;           ///< 0 for subscriptions
    int transactionId = 0;    ///< the latest SUBSCRIBE of the dialog (incoming) or the answered one
    int subscriptionId = 0;   ///< the stack's subscription id (nid incoming, sid outgoing): the key
    std::string from;         ///< From URI of the SUBSCRIBE (incoming only)
    std::string to;           ///< To URI of the SUBSCRIBE (incoming only)
    std::string requestUser;  ///< user part of its Request-URI (incoming only)
    std::string event;        ///< its Event header, echoed in the answer (incoming only)
};

}  // namespace gbt

#pragma once

#include <tinyxml2.h>

#include "GbtRecords.h"

namespace gbt {

/// What the SIP agent reports of subscriptions; the device agent implements it. Every
/// operation runs on the SIP agent's thread without the stack's lock.
class SubscriptionSessionHandler {
public:
    virtual ~SubscriptionSessionHandler() = default;

    /// A SUBSCRIBE with a positive expiry and a readable MANSCDP body (first ones and
    /// refreshes). The handler must answer it (answerSubscription or
    /// terminateSubscription). The result is not used.
    virtual bool onSubscriptionNew(int id, tinyxml2::XMLDocument* document, GBT_Cmd* command) = 0;
    /// The subscription ended: unsubscribed (expiry 0), expired, refused on a refresh,
    /// or its NOTIFY failed for good. The SIP agent has forgotten it.
    virtual void onSubscriptionEnd(int id) = 0;
    /// Our own SUBSCRIBE was answered 2xx.
    virtual void onSubscriptionAnswered(int id) = 0;
    /// A NOTIFY in our own subscription, with its parsed MANSCDP body.
    virtual void onSubscriptionNotify(int id, tinyxml2::XMLDocument* document,
                                      GBT_Cmd* command) = 0;
};

}  // namespace gbt

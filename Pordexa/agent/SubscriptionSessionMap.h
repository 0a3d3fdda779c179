#pragma once

#include "DialogRecordMap.h"
#include "SubscriptionSession.h"

namespace gbt {

using SubscriptionSessionPtr = std::shared_ptr<SubscriptionSession>;

/// The SIP agent's subscriptions, incoming and outgoing, by subscription id (see
/// DialogRecordMap for the lookups).
class SubscriptionSessionMap : public DialogRecordMap<int, SubscriptionSession> {};

}  // namespace gbt

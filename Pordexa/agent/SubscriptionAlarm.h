#pragma once

#include "ManscdpRecords.h"
#include "SubscriptionMap.h"

namespace gbt {

/// A platform's subscription to alarms: the filter of its body.
class SubscriptionAlarm {
public:
    SubscriptionAlarm() = default;
    SubscriptionAlarm(const SubscriptionAlarm&) = default;
    SubscriptionAlarm& operator=(const SubscriptionAlarm&) = default;
    virtual ~SubscriptionAlarm() = default;

    AlarmSubscriptionFilter filter = {};
    int subscriptionId = 0;
};

class SubscriptionAlarmMap : public SubscriptionMap<SubscriptionAlarm> {};

}  // namespace gbt

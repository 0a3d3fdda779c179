#pragma once

#include <cstdint>
#include <cstring>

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

    /// True when the filter's DeviceID is deviceId and now lies in its window (the
    /// priorities and the method are kept, not matched).
    bool matches(const char* deviceId, int64_t now) const {
        return std::strcmp(filter.DeviceID, deviceId) == 0 &&
               inTimeWindow(filter.StartTime, filter.EndTime, now);
    }

    AlarmSubscriptionFilter filter = {};
    int subscriptionId = 0;
};

class SubscriptionAlarmMap : public SubscriptionMap<SubscriptionAlarm> {};

}  // namespace gbt

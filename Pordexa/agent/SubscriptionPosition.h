#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "GbtRecords.h"
#include "SubscriptionMap.h"

namespace gbt {

/// The longest period of position reports, queried or subscribed: a platform's
/// interval is taken within 1 s and this.
constexpr int kMaxPositionIntervalSeconds = 3600;

/// The period in ms of the position timer for an interval in seconds, bounded to 1 s
/// to kMaxPositionIntervalSeconds (a 0 would make the timer spin, a negative one
/// wrap far into the future).
inline uint32_t positionIntervalMs(int seconds) {
    if (seconds < 1) {
        seconds = 1;
    } else if (seconds > kMaxPositionIntervalSeconds) {
        seconds = kMaxPositionIntervalSeconds;
    }
    return static_cast<uint32_t>(seconds) * 1000u;
}

/// The name of the position timer of subscription id. Each subscription has its own
/// timer, so ending one never silences another of the same device; the name cannot
/// be a device ID (those are the names of the query's report timers).
std::string positionTimerName(int id);
/// id := the subscription of a position timer's name; false for any other name.
bool positionTimerId(const std::string& name, int& id);

/// A platform's subscription to the position reports of one device.
class SubscriptionPosition {
public:
    SubscriptionPosition() = default;
    SubscriptionPosition(const SubscriptionPosition&) = default;
    SubscriptionPosition& operator=(const SubscriptionPosition&) = default;
    virtual ~SubscriptionPosition() = default;

    /// True when the subscription is to the reports of deviceId (no time window).
    bool matches(const char* deviceId) const { return std::strcmp(query.DeviceID, deviceId) == 0; }

    GBT_MobilePositionQuery query = {};
    int subscriptionId = 0;
};

class SubscriptionPositionMap : public SubscriptionMap<SubscriptionPosition> {};

}  // namespace gbt

#pragma once

#include <cstdint>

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

/// A platform's subscription to the position reports of one device.
class SubscriptionPosition {
public:
    SubscriptionPosition() = default;
    SubscriptionPosition(const SubscriptionPosition&) = default;
    SubscriptionPosition& operator=(const SubscriptionPosition&) = default;
    virtual ~SubscriptionPosition() = default;

    GBT_MobilePositionQuery query = {};
    int subscriptionId = 0;
};

class SubscriptionPositionMap : public SubscriptionMap<SubscriptionPosition> {};

}  // namespace gbt

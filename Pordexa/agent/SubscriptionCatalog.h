#pragma once

#include <cstdint>
#include <cstring>

#include "GbtRecords.h"
#include "SubscriptionMap.h"

namespace gbt {

/// A platform's subscription to catalog changes: the DeviceID its request named and
/// the window of its body.
class SubscriptionCatalog {
public:
    SubscriptionCatalog() = default;
    SubscriptionCatalog(const SubscriptionCatalog&) = default;
    SubscriptionCatalog& operator=(const SubscriptionCatalog&) = default;
    virtual ~SubscriptionCatalog() = default;

    /// True when DeviceID is deviceId and now lies in the window.
    bool matches(const char* deviceId, int64_t now) const {
        return std::strcmp(DeviceID, deviceId) == 0 && inTimeWindow(startTime, endTime, now);
    }

    char DeviceID[GBT_ID_SIZE] = {};
    int64_t startTime = 0;  ///< seconds since 1970; 0 when not set
    int64_t endTime = 0;
    int subscriptionId = 0;
};

class SubscriptionCatalogMap : public SubscriptionMap<SubscriptionCatalog> {};

}  // namespace gbt

#pragma once

#include <cstdint>

#include "GbtRecords.h"
#include "SubscriptionMap.h"

namespace gbt {

/// A platform's subscription to catalog changes.
class SubscriptionCatalog {
public:
    SubscriptionCatalog() = default;
    SubscriptionCatalog(const SubscriptionCatalog&) = default;
    SubscriptionCatalog& operator=(const SubscriptionCatalog&) = default;
    virtual ~SubscriptionCatalog() = default;

    char DeviceID[GBT_ID_SIZE] = {};
    int64_t startTime = 0;  ///< seconds since 1970; 0 when not set
    int64_t endTime = 0;
    int subscriptionId = 0;
};

class SubscriptionCatalogMap : public SubscriptionMap<SubscriptionCatalog> {};

}  // namespace gbt

#pragma once

// Records of MANSCDP bodies that the public header does not hold: the parts of
// requests the agent reads for itself, and the list answers as one record.
// Plain data, zeroed by whoever decodes into them.

#include <cstddef>
#include <cstdint>

#include "GbtRecords.h"

namespace gbt {

/// The time range of a Catalog query or catalog subscription.
struct CatalogQuery {
    int64_t StartTime;
    int64_t EndTime;
};

/// The filter of an alarm subscription.
struct AlarmSubscriptionFilter {
    char DeviceID[GBT_ID_SIZE];
    int32_t StartAlarmPriority;
    int32_t EndAlarmPriority;
    char AlarmMethod[GBT_TEXT_SIZE];
    int64_t StartTime;
    int64_t EndTime;
};

/// The two IDs of a Broadcast notification.
struct BroadcastIds {
    char SourceID[GBT_ID_SIZE];
    char TargetID[GBT_ID_SIZE];
};

/// One message of a list answer: the answer's total number of entries and the
/// entries this message carries. A decoder stores at most Capacity items and
/// sets count to the number it stored; an encoder writes the first count items,
/// count bounded by 0 and Capacity.
template <typename Item, size_t Capacity>
struct ListAnswer {
    int32_t sumNum;
    int32_t count;
    Item items[Capacity];
};

template <size_t Capacity>
using CatalogAnswer = ListAnswer<GBT_CatalogItem, Capacity>;
template <size_t Capacity>
using RecordInfoAnswer = ListAnswer<GBT_RecordItem, Capacity>;
template <size_t Capacity>
using AlarmAnswer = ListAnswer<GBT_Alarm, Capacity>;
template <size_t Capacity>
using PresetAnswer = ListAnswer<GBT_PresetItem, Capacity>;

/// count bounded by 0 and Capacity: how many items of the answer are used.
template <typename Item, size_t Capacity>
unsigned usedItems(const ListAnswer<Item, Capacity>& answer) {
    if (answer.count <= 0) {
        return 0;
    }
    return static_cast<size_t>(answer.count) < Capacity ? static_cast<unsigned>(answer.count)
                                                        : static_cast<unsigned>(Capacity);
}

}  // namespace gbt

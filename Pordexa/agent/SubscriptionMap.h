#pragma once

#include <cstdint>

#include "Map.h"

namespace gbt {

/// Whether now (seconds since 1970) lies inside a subscription's window: a start or
/// end of 0 or less leaves that side open.
inline bool inTimeWindow(int64_t start, int64_t end, int64_t now) {
    return (start <= 0 || now >= start) && (end <= 0 || now <= end);
}

/// The agent's incoming subscriptions of one kind, by the SIP agent's subscription
/// id, each record a copy. Every operation is one locked step; any thread.
template <class Record>
class SubscriptionMap : public comn::Map<int, Record> {
public:
    /// Copies the record of id out and removes it; false when there is none.
    bool take(int id, Record& out) { return this->remove(id, out); }

    /// Takes the record of the lowest id out; false when the map is empty.
    bool takeFirst(Record& out) {
        std::lock_guard<std::recursive_mutex> lock(this->m_mutex);
        if (this->m_map.empty()) {
            return false;
        }
        out = this->m_map.begin()->second;
        this->m_map.erase(this->m_map.begin());
        return true;
    }
};

}  // namespace gbt

#pragma once

#include <functional>
#include <memory>

#include "Map.h"

namespace gbt {

/// A locked map of dialog records (anything with the stack's callId and dialogId) by
/// key, with the lookups both the call and the subscription side need. Every operation
/// takes the map's lock for its whole run and hands out copies; any thread.
template <class Key, class Record>
class DialogRecordMap : public comn::Map<Key, std::shared_ptr<Record>> {
public:
    using RecordPtr = std::shared_ptr<Record>;

    /// The first record in key order whose call id is callId when callId > 0, or whose
    /// dialog id is dialogId otherwise. False (outputs untouched) when none.
    bool findByIds(int callId, int dialogId, Key& key, RecordPtr& record) const {
        return const_cast<DialogRecordMap*>(this)->lookUp(callId, dialogId, key, record, false);
    }

    /// findByIds, and the entry leaves the map in the same locked step.
    bool takeByIds(int callId, int dialogId, Key& key, RecordPtr& record) {
        return lookUp(callId, dialogId, key, record, true);
    }

    /// out := a copy of the record of key; false (out untouched) when absent.
    bool copy(const Key& key, Record& out) const {
        std::lock_guard<std::recursive_mutex> lock(this->m_mutex);
        auto it = this->m_map.find(key);
        if (it == this->m_map.end()) {
            return false;
        }
        out = *it->second;
        return true;
    }

    /// Runs change on the record of key under the map's lock (change must be quick and
    /// call nothing that locks); false when absent.
    bool update(const Key& key, const std::function<void(Record&)>& change) {
        std::lock_guard<std::recursive_mutex> lock(this->m_mutex);
        auto it = this->m_map.find(key);
        if (it == this->m_map.end()) {
            return false;
        }
        change(*it->second);
        return true;
    }

private:
    bool lookUp(int callId, int dialogId, Key& key, RecordPtr& record, bool take) {
        std::lock_guard<std::recursive_mutex> lock(this->m_mutex);
        for (auto it = this->m_map.begin(); it != this->m_map.end(); ++it) {
            const Record& candidate = *it->second;
            if (callId > 0 ? candidate.callId == callId : candidate.dialogId == dialogId) {
                key = it->first;
                record = it->second;
                if (take) {
                    this->m_map.erase(it);
                }
                return true;
            }
        }
        return false;
    }
};

}  // namespace gbt

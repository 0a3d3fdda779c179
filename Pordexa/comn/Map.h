#pragma once

#include <cstddef>
#include <iterator>
#include <map>
#include <mutex>
#include <vector>

namespace comn {

/// An ordered map (key order of std::less) guarded by its own lock. Every operation
/// takes the lock for its whole run and hands out copies only: no iterator or
/// reference into the map leaves it. Values are mostly shared pointers, so a value
/// handed out stays alive after it leaves the map.
///
/// Each device, session and subscription map derives from it and adds its own
/// lookups under m_mutex; the lock is recursive so that such a lookup may call the
/// operations below in the same locked step. Callers never hold the lock while
/// calling out into other code.
template <class K, class V>
class Map {
public:
    virtual ~Map() = default;

    /// Insert, or replace the value of a present key. Gives the value that was
    /// there before, or the new value when the key was new.
    V put(const K& key, const V& value) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto inserted = m_map.emplace(key, value);
        if (inserted.second) {
            return value;
        }
        V previous = inserted.first->second;
        inserted.first->second = value;
        return previous;
    }

    /// A copy of the value of key, or an empty V when the key is absent.
    V find(const K& key) const {
        V value{};
        find(key, value);
        return value;
    }

    /// out := the value of key; false (out untouched) when the key is absent.
    bool find(const K& key, V& out) const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = m_map.find(key);
        if (it == m_map.end()) {
            return false;
        }
        out = it->second;
        return true;
    }

    /// Erase the entry of key and hand its value to out; false when absent.
    bool remove(const K& key, V& out) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        auto it = m_map.find(key);
        if (it == m_map.end()) {
            return false;
        }
        out = it->second;
        m_map.erase(it);
        return true;
    }

    /// Key and value of the entry at index in key order; false when index is not
    /// below the number of entries.
    bool at(size_t index, K& key, V& value) const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        if (index >= m_map.size()) {
            return false;
        }
        auto it = std::next(m_map.begin(), static_cast<std::ptrdiff_t>(index));
        key = it->first;
        value = it->second;
        return true;
    }

    /// Append every value for which predicate(const V&) holds, in key order; gives
    /// how many were appended. The predicate runs under the lock: it must be quick
    /// and call out to nothing that locks.
    template <class Predicate>
    int collect(Predicate predicate, std::vector<V>& out) const {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        int count = 0;
        for (const auto& entry : m_map) {
            if (predicate(entry.second)) {
                out.push_back(entry.second);
                ++count;
            }
        }
        return count;
    }

    /// Erase every entry. The values are released after the lock is let go, so a
    /// value whose destructor reaches other locked code runs without this lock.
    void clear() {
        std::map<K, V> released;
        {
            std::lock_guard<std::recursive_mutex> lock(m_mutex);
            released.swap(m_map);
        }
    }

protected:
    mutable std::recursive_mutex m_mutex;
    std::map<K, V> m_map;
};

}  // namespace comn

/*
 * Holds the keepalive interval and count under one mutex, so get reads a matching pair.
 */
#include "KeepaliveSetting.h"

#include <algorithm>

void KeepaliveSetting::apply(int interval, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Example: an interval of 2 becomes 5, 7200 becomes 3600, and 0 keeps the current value.
    if (interval > 0) {
        interval_ = std::clamp(interval, kMinInterval, kMaxInterval);
    }
    if (count > 0) {
        count_ = std::clamp(count, kMinCount, kMaxCount);
    }
}

void KeepaliveSetting::get(int& interval, int& count) const {
    std::lock_guard<std::mutex> lock(mutex_);
    interval = interval_;
    count = count_;
}

int KeepaliveSetting::interval() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return interval_;
}

int KeepaliveSetting::count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
}

#pragma once

#include <mutex>

/// The keepalive the gateway gives the agent: the interval in seconds and the
/// number of unanswered keepalives after which the platform counts as lost.
/// The platform may change both (DeviceConfig); its values are bounded first,
/// and what the device reports back (ConfigDownload) are the values in force.
/// Guarded by its own lock: the SIP thread changes it while the dialog thread
/// may read it.
class KeepaliveSetting {
public:
    static constexpr int kDefaultInterval = 60;
    static constexpr int kDefaultCount = 3;
    /// The bounds: a keepalive at least every hour and at most every 5 s, and
    /// from 1 to 100 misses.
    static constexpr int kMinInterval = 5;
    static constexpr int kMaxInterval = 3600;
    static constexpr int kMinCount = 1;
    static constexpr int kMaxCount = 100;

    /// Takes the platform's values. A value of 0 or less was not given and
    /// keeps the one in force; any other is brought into its range.
    void apply(int interval, int count);

    /// The values in force, read together.
    void get(int& interval, int& count) const;
    int interval() const;
    int count() const;

private:
    mutable std::mutex mutex_;
    int interval_ = kDefaultInterval;
    int count_ = kDefaultCount;
};

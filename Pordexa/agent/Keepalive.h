#pragma once

#include <atomic>
#include <cstdint>

#include "ClockTime.h"
#include "TimerSchedule.h"

namespace gbt {

/// Counts the keepalive beats sent without an answer and those that failed, and
/// remembers when the platform last answered one, on a monotonic clock (a change of the
/// wall clock neither drops nor keeps a registration).
///
/// Concurrency: reset, onSent, onAnswered, onFailed, getMisses, getFailures and
/// isTimedOut belong to the SIP agent's thread; setLimit may be called from any thread
/// (its values are atomic).
class Keepalive {
public:
    /// The silence after which a failed beat drops the registration is at least this.
    static constexpr int kMinSilenceSeconds = 180;

    /// clock gives monotonic milliseconds.
    explicit Keepalive(comn::TimerClock clock = &comn::ClockTime::now);
    virtual ~Keepalive() = default;

    /// The beat interval (seconds) and the miss limit that isTimedOut judges by.
    void setLimit(int intervalSeconds, int limit);

    /// Not started, no misses, no failures.
    void reset();
    /// A beat goes out: the first after a reset starts the clock with no misses, every
    /// later one counts as a miss until an answer comes.
    void onSent();
    /// The platform answered: the clock restarts, no misses, no failures.
    void onAnswered();
    /// A beat failed (an error answer, none in time, or not sent at all).
    void onFailed() { ++m_failures; }
    int getMisses() const { return m_misses; }
    /// The beats that failed since the last answer or reset, counted from 1: the log
    /// names a failure by it (misses count from the first beat after a reset, which
    /// is no miss, so they cannot name it).
    int getFailures() const { return m_failures; }
    /// True when the beats sent since the last answer reach limit - 1, or when the
    /// silence since then exceeds the larger of 180 s and interval x limit.
    bool isTimedOut() const;

private:
    const comn::TimerClock m_clock;
    std::atomic<int> m_intervalSeconds{60};
    std::atomic<int> m_limit{3};
    bool m_started = false;
    uint64_t m_sinceMs = 0;
    int m_misses = 0;
    int m_failures = 0;
};

}  // namespace gbt

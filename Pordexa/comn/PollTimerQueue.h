#pragma once

#include <cstdint>
#include <functional>

namespace util {

/// Timers for an owner that runs a loop of its own: no thread, no event; the owner
/// calls poll from its loop and each call fires at most one due timer, on the
/// owner's thread. Timers are keyed by an int and carry a callback.
class PollTimerQueue {
public:
    /// Called with the timer's id and interval; for a repeating timer true keeps it
    /// and false ends it. A one-shot timer ends whatever it returns.
    using Callback = std::function<bool(int id, int intervalMs)>;

    virtual ~PollTimerQueue() = default;

    /// Fires the first timer when it is due (at most 10 ms ahead of the clock) and
    /// gives 0; otherwise fires nothing and gives the milliseconds until the first
    /// timer is due, or -1 when there is none. The callback runs on the calling
    /// thread without the queue's lock.
    virtual int64_t poll() = 0;

    /// Adds a repeating timer due interval ms from now, replacing one of the same id.
    /// True when no timer of that id existed, false when one was replaced or when the
    /// callback is empty (then nothing changes). Any thread, also from a callback.
    virtual bool addTimer(int id, uint32_t intervalMs, Callback callback) = 0;

    /// The same for a timer that fires once.
    virtual bool addOneShotTimer(int id, uint32_t intervalMs, Callback callback) = 0;

    /// Removes the timer of that id; true when there was one. A timer whose callback
    /// is running is removed too: it is not put back. Any thread.
    virtual bool removeTimer(int id) = 0;

    /// Removes every timer, one whose callback is running included. Any thread.
    virtual void clearTimers() = 0;
};

}  // namespace util

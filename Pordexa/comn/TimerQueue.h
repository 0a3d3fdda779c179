#pragma once

#include <cstdint>
#include <string>

#include "TimerHandler.h"

namespace comn {

/// Named timers fired on a thread of the queue's own. A name has at most one timer.
class TimerQueue {
public:
    virtual ~TimerQueue() = default;

    /// Starts the queue's thread; true when it runs (also when it already ran).
    virtual bool start() = 0;

    /// Stops the thread (waiting until it ended) and removes every timer, also when
    /// the thread never ran. Not from a handler of the queue: there it only asks the
    /// thread to end.
    virtual void stop() = 0;

    virtual bool isRunning() = 0;

    /// Adds a repeating timer due intervalMs from now, replacing a timer of the same
    /// name. handler is not owned and must outlive the timer. True when no timer of
    /// that name existed; false when one was replaced or when handler is null (then
    /// nothing changes). Any thread, also from a handler.
    virtual bool addTimer(std::string name, TimerHandler* handler, uint32_t intervalMs) = 0;

    /// The same for a timer that fires once.
    virtual bool addOneShotTimer(std::string name, TimerHandler* handler, uint32_t intervalMs) = 0;

    /// Removes the timer of that name; true when there was one. A timer whose
    /// handler is running is removed too (it is not put back), but that running
    /// handler is not waited for. Any thread, also from a handler.
    virtual bool removeTimer(std::string name) = 0;

    /// Removes every timer, one whose handler is running included. Any thread.
    virtual void clearTimers() = 0;
};

}  // namespace comn

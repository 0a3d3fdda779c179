#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "ClockTime.h"
#include "Event.h"
#include "Thread.h"
#include "TimerQueue.h"
#include "TimerSchedule.h"

namespace comn {

/// The timer queue with a thread of its own. Its thread sleeps on a manual-reset
/// event until the first timer is due or the list changes, takes the first due timer
/// out and calls its handler. Timers fire up to 10 ms before their due time, one per
/// step, in due order (timers due at the same moment in the order they were added).
/// A repeating timer that fell behind skips the firings it missed. A repeating
/// interval of 0 (also one set by a handler) counts as 1 ms, so the thread never
/// spins on it. Timers may be added before the start; they wait in the list.
///
/// Concurrency: every operation may be called from any thread. The list is touched
/// only under the queue's lock (a plain mutex: nothing is called while it is held),
/// which is never held while a handler runs: a handler may add, remove or clear
/// timers of its own queue, and a timer removed or replaced while its handler runs
/// is not put back. All handlers run on the queue's one thread, one at a time. A
/// handler that throws ends its timer.
class CTimerQueue : public TimerQueue, public Thread {
public:
    /// clock gives the milliseconds that due times are measured on.
    explicit CTimerQueue(TimerClock clock = &ClockTime::now);

    /// Stops the thread and removes the timers.
    ~CTimerQueue() override;

    bool start() override;
    void stop() override;
    bool isRunning() override;
    bool addTimer(std::string name, TimerHandler* handler, uint32_t intervalMs) override;
    bool addOneShotTimer(std::string name, TimerHandler* handler, uint32_t intervalMs) override;
    bool removeTimer(std::string name) override;
    void clearTimers() override;

    /// removeTimer for a name passed by reference.
    bool removeTimerByName(const std::string& name);

    /// Wakes the thread so that it looks at the list (and the stop flag) again.
    void interrupt() override;

protected:
    int run() override;

private:
    using Schedule = TimerSchedule<std::string, TimerHandler*>;

    bool insertTimer(std::string name, TimerHandler* handler, uint32_t intervalMs, bool repeating);
    /// Fires the first timer when it is due: 0; otherwise the milliseconds to wait.
    uint64_t fireDueTimer();
    static bool call(Schedule::Timer& timer);

    const TimerClock m_clock;
    std::mutex m_mutex;
    Schedule m_schedule;
    Event m_changed;
};

}  // namespace comn

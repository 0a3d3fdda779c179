#pragma once

#include <mutex>

#include "ClockTime.h"
#include "PollTimerQueue.h"
#include "TimerSchedule.h"

namespace util {

/// The polled timer queue (see PollTimerQueue and TimerSchedule for the due-time
/// rules: fired up to 10 ms early, missed periods skipped, a repeating interval of 0
/// repeats every 1 ms).
///
/// Concurrency: every operation may be called from any thread; the list is touched
/// only under the queue's lock (a plain mutex: nothing is called while it is held),
/// which is never held while a callback runs, so a callback may add, remove or clear
/// timers of its own queue. A callback that throws ends its timer.
class CPollTimerQueue : public PollTimerQueue {
public:
    /// clock gives the milliseconds that due times are measured on.
    explicit CPollTimerQueue(comn::TimerClock clock = &comn::ClockTime::now);

    int64_t poll() override;
    bool addTimer(int id, uint32_t intervalMs, Callback callback) override;
    bool addOneShotTimer(int id, uint32_t intervalMs, Callback callback) override;
    bool removeTimer(int id) override;
    void clearTimers() override;

private:
    using Schedule = comn::TimerSchedule<int, Callback>;

    bool add(int id, uint32_t intervalMs, Callback callback, bool repeating);
    static bool call(const Schedule::Timer& timer);

    const comn::TimerClock m_clock;
    std::mutex m_mutex;
    Schedule m_schedule;
};

}  // namespace util

/*
 * Runs timers from the caller's own loop. Each poll takes at most one due timer out of the
 * schedule under the mutex and runs its callback without the lock. It then hands the timer back to
 * the schedule, which reschedules or drops it.
 */
#include "CPollTimerQueue.h"

#include <utility>

namespace util {

CPollTimerQueue::CPollTimerQueue(comn::TimerClock clock) : m_clock(std::move(clock)) {}

int64_t CPollTimerQueue::poll() {
    uint64_t waitMs = 0;
    std::optional<Schedule::Timer> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        due = m_schedule.takeDue(m_clock(), waitMs);
    }
    if (!due) {
        // -1 means no timer is scheduled. Otherwise the caller may sleep the returned milliseconds
        // before polling again.
        return waitMs == Schedule::kNoTimer ? -1 : static_cast<int64_t>(waitMs);
    }
    bool keep = call(*due);
    // The clock is read after the callback, and finish gets that time along with whether the
    // callback asked to keep the timer.
    uint64_t nowMs = m_clock();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_schedule.finish(std::move(*due), keep, nowMs);
    return 0;
}

bool CPollTimerQueue::addTimer(int id, uint32_t intervalMs, Callback callback) {
    return add(id, intervalMs, std::move(callback), true);
}

bool CPollTimerQueue::addOneShotTimer(int id, uint32_t intervalMs, Callback callback) {
    return add(id, intervalMs, std::move(callback), false);
}

bool CPollTimerQueue::removeTimer(int id) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_schedule.remove(id);
}

void CPollTimerQueue::clearTimers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_schedule.clear();
}

bool CPollTimerQueue::add(int id, uint32_t intervalMs, Callback callback, bool repeating) {
    if (!callback) {
        return false;
    }
    uint64_t nowMs = m_clock();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_schedule.add(id, std::move(callback), intervalMs, repeating, nowMs);
}

bool CPollTimerQueue::call(const Schedule::Timer& timer) {
    try {
        return timer.action(timer.key, static_cast<int>(timer.intervalMs));
    } catch (...) {
        return false;  // nothing may escape to the polling loop; the timer ends
    }
}

}  // namespace util

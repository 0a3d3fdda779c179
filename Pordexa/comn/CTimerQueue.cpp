/*
 * Drives timers on the queue's own thread. run sleeps on m_changed with a timeout taken from the
 * schedule. fireDueTimer takes one due timer out under the mutex, calls its handler without the
 * lock and returns it to the schedule. Adding a timer sets the event so the sleeping thread
 * recomputes its wait.
 */
#include "CTimerQueue.h"

#include <algorithm>
#include <utility>

namespace comn {

CTimerQueue::CTimerQueue(TimerClock clock) : m_clock(std::move(clock)) {}

CTimerQueue::~CTimerQueue() { stop(); }

bool CTimerQueue::start() { return Thread::start(); }

void CTimerQueue::stop() {
    Thread::stop();
    // Clearing comes after Thread::stop, so the list is emptied once the run loop has been asked
    // to end.
    clearTimers();
}

bool CTimerQueue::isRunning() { return Thread::isRunning(); }

bool CTimerQueue::addTimer(std::string name, TimerHandler* handler, uint32_t intervalMs) {
    return insertTimer(std::move(name), handler, intervalMs, true);
}

bool CTimerQueue::addOneShotTimer(std::string name, TimerHandler* handler, uint32_t intervalMs) {
    return insertTimer(std::move(name), handler, intervalMs, false);
}

bool CTimerQueue::removeTimer(std::string name) { return removeTimerByName(name); }

bool CTimerQueue::removeTimerByName(const std::string& name) {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_schedule.remove(name);
}

void CTimerQueue::clearTimers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_schedule.clear();
}

void CTimerQueue::interrupt() { m_changed.set(); }

namespace {

// A wait beyond the event's range (about 49 days) is cut short and simply looks again.
uint32_t eventTimeout(uint64_t waitMs) {
    if (waitMs == TimerSchedule<std::string, TimerHandler*>::kNoTimer) {
        return Event::kInfinite;
    }
    // Capping at one below kInfinite keeps a very long finite wait from turning into a wait
    // without end.
    return static_cast<uint32_t>(std::min<uint64_t>(waitMs, Event::kInfinite - 1));
}

}  // namespace

int CTimerQueue::run() {
    // Starting with kNoTimer makes the first pass wait on the event. Timers added before start
    // have already set it, so they are seen at once.
    uint64_t waitMs = Schedule::kNoTimer;
    while (!isStopRequested()) {
        // After a firing waitMs is 0, so the loop looks for the next due timer without sleeping.
        if (waitMs != 0) {
            m_changed.waitAndReset(eventTimeout(waitMs));
        }
        if (isStopRequested()) {
            break;
        }
        waitMs = fireDueTimer();
    }
    return 0;
}

bool CTimerQueue::insertTimer(std::string name, TimerHandler* handler, uint32_t intervalMs,
                              bool repeating) {
    if (handler == nullptr) {
        return false;
    }
    uint64_t nowMs = m_clock();
    bool added;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        added = m_schedule.add(std::move(name), handler, intervalMs, repeating, nowMs);
    }
    // The event is set outside the lock, even when add failed, so the thread wakes and recomputes
    // its wait.
    m_changed.set();
    return added;
}

uint64_t CTimerQueue::fireDueTimer() {
    uint64_t waitMs = 0;
    std::optional<Schedule::Timer> due;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        due = m_schedule.takeDue(m_clock(), waitMs);
    }
    if (!due) {
        return waitMs;
    }
    bool keep = call(*due);
    uint64_t nowMs = m_clock();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_schedule.finish(std::move(*due), keep, nowMs);
    return 0;
}

bool CTimerQueue::call(Schedule::Timer& timer) {
    try {
        return timer.action->onTimer(timer.key, timer.intervalMs);
    } catch (...) {
        return false;  // nothing may escape the queue's thread; the timer ends
    }
}

}  // namespace comn

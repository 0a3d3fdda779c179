#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <list>
#include <optional>
#include <utility>
#include <vector>

namespace comn {

/// The clock of the timer queues: milliseconds on a monotonic 64-bit clock
/// (ClockTime::now unless a test hands in its own).
using TimerClock = std::function<uint64_t()>;

/// The due-time rules shared by the threaded and the polled timer queue: timers keyed
/// by Key, each with an action of type Action, in one list ascending by due time
/// (timers due at the same moment in the order they were added).
///
/// A timer is taken out of the list while its action runs. Removing or replacing it
/// in that time (from its own action or from another thread) takes effect: the timer
/// is not put back afterwards, and a key never has two timers.
///
/// Not thread-safe: the owning queue guards every call with its own lock and never
/// holds that lock while an action runs.
template <typename Key, typename Action>
class TimerSchedule {
public:
    /// A timer whose due time is at most this far ahead of the clock counts as due.
    static constexpr uint64_t kEarlyMs = 10;

    /// Shortest period of a repeating timer: a repeating interval of 0 counts as
    /// 1 ms, so that such a timer cannot fire in a busy loop. Every other interval is
    /// kept as given.
    static constexpr uint32_t kMinRepeatMs = 1;

    /// What waitMs holds when the schedule is empty.
    static constexpr uint64_t kNoTimer = UINT64_MAX;

    struct Timer {
        Key key;
        Action action;
        uint32_t intervalMs;
        bool repeating;
        uint64_t dueMs = 0;
        uint64_t generation = 0;  // tells this timer from a later one of the same key
    };

    /// Adds a timer due at now + interval, after those due at the same moment,
    /// replacing a timer of the same key (also one whose action is running). True
    /// when no timer of that key existed, false when one was replaced.
    bool add(Key key, Action action, uint32_t intervalMs, bool repeating, uint64_t nowMs) {
        bool replaced = remove(key);
        Timer timer{std::move(key), std::move(action), intervalMs, repeating};
        timer.dueMs = nowMs + periodOf(timer);
        timer.generation = m_nextGeneration++;
        insertByDue(std::move(timer));
        return !replaced;
    }

    /// Removes the timer of that key; true when there was one (also when its action
    /// is running: it is then not put back).
    bool remove(const Key& key) {
        auto listed = std::find_if(m_timers.begin(), m_timers.end(),
                                   [&](const Timer& timer) { return timer.key == key; });
        if (listed != m_timers.end()) {
            m_timers.erase(listed);
            return true;
        }
        auto firing = std::find_if(m_firing.begin(), m_firing.end(),
                                   [&](const Firing& timer) { return timer.first == key; });
        if (firing != m_firing.end()) {
            m_firing.erase(firing);
            return true;
        }
        return false;
    }

    /// Removes every timer, those whose action is running included.
    void clear() {
        m_timers.clear();
        m_firing.clear();
    }

    /// Takes the first timer out when it is due and sets waitMs to 0. Otherwise gives
    /// nothing and sets waitMs to the milliseconds until the first timer is due, or
    /// kNoTimer when there is none. The taken timer must be handed to finish.
    std::optional<Timer> takeDue(uint64_t nowMs, uint64_t& waitMs) {
        if (m_timers.empty()) {
            waitMs = kNoTimer;
            return std::nullopt;
        }
        Timer& first = m_timers.front();
        if (first.dueMs > nowMs + kEarlyMs) {
            waitMs = first.dueMs - nowMs;
            return std::nullopt;
        }
        waitMs = 0;
        std::optional<Timer> due(std::move(first));
        m_timers.pop_front();
        m_firing.emplace_back(due->key, due->generation);
        return due;
    }

    /// Ends a firing of timer, whose action returned keep. A repeating timer that its
    /// action kept, and that was neither removed nor replaced meanwhile, is due one
    /// interval (as the action left it) after its last due time, or one interval after
    /// nowMs when that is later: missed firings are skipped, never caught up.
    void finish(Timer timer, bool keep, uint64_t nowMs) {
        auto firing =
            std::find(m_firing.begin(), m_firing.end(), Firing(timer.key, timer.generation));
        if (firing == m_firing.end()) {
            return;  // removed or replaced while its action ran
        }
        m_firing.erase(firing);
        if (!keep || !timer.repeating) {
            return;
        }
        uint64_t period = periodOf(timer);
        timer.dueMs += period;
        if (timer.dueMs < nowMs) {
            timer.dueMs = nowMs + period;
        }
        insertByDue(std::move(timer));
    }

private:
    using Firing = std::pair<Key, uint64_t>;  // key and generation of a running action

    static uint64_t periodOf(const Timer& timer) {
        return timer.repeating ? std::max(timer.intervalMs, kMinRepeatMs) : timer.intervalMs;
    }

    void insertByDue(Timer timer) {
        auto later = std::find_if(m_timers.begin(), m_timers.end(),
                                  [&](const Timer& other) { return other.dueMs > timer.dueMs; });
        m_timers.insert(later, std::move(timer));
    }

    std::list<Timer> m_timers;
    std::vector<Firing> m_firing;
    uint64_t m_nextGeneration = 1;
};

}  // namespace comn

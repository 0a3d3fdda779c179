/*
 * Gives out numbered turns under one mutex: enter counts itself as waiting, forgets lapsed turns,
 * then takes the next number or sleeps on changed until the earliest turn lapses or leave or wake
 * notifies. Numbers start at 1, so kNoTurn never names a turn.
 */
#include "CountingGate.h"

#include <algorithm>
#include <chrono>
#include <utility>

CountingGate::CountingGate(int atOnce, uint32_t longestMs, comn::TimerClock clockMs)
    : turnsAtOnce(static_cast<size_t>(std::max(atOnce, 1))),
      longestTurnMs(longestMs),
      clock(std::move(clockMs)) {}

CountingGate::Turn CountingGate::enter(const std::function<bool()>& giveUp) {
    std::unique_lock<std::mutex> lock(mutex);
    ++waitingCount;
    Turn taken = kNoTurn;
    while (taken == kNoTurn && !giveUp()) {
        const uint64_t now = clock();
        forgetLapsedTurns(now);
        if (turns.size() < turnsAtOnce) {
            taken = ++lastTurn;
            turns.emplace(taken, now);
        } else {
            // After forgetLapsedTurns the first turn has not lapsed, so lapse exceeds now. For
            // example, a turn begun at 1000 with a 5000 longest turn makes a waiter at 3000 sleep
            // 3000 ms.
            const uint64_t lapse = turns.begin()->second + longestTurnMs;
            changed.wait_for(lock, std::chrono::milliseconds(lapse - now));
        }
    }
    --waitingCount;
    return taken;
}

void CountingGate::forgetLapsedTurns(uint64_t now) {
    while (!turns.empty() && now - turns.begin()->second >= longestTurnMs) {
        turns.erase(turns.begin());
    }
}

void CountingGate::leave(Turn turn) {
    {
        std::lock_guard<std::mutex> lock(mutex);
        // Erasing a lapsed or unknown turn changes nothing.
        turns.erase(turn);
    }
    changed.notify_all();
}

void CountingGate::wake() {
    // Under the mutex, so that a waiter between its look at giveUp and its wait
    // cannot miss the call.
    std::lock_guard<std::mutex> lock(mutex);
    changed.notify_all();
}

int CountingGate::inside() const {
    std::lock_guard<std::mutex> lock(mutex);
    const uint64_t now = clock();
    return static_cast<int>(std::count_if(turns.begin(), turns.end(), [&](const auto& turn) {
        // Counts without erasing; lapsed turns are dropped at the next enter.
        return now - turn.second < longestTurnMs;
    }));
}

int CountingGate::waiting() const {
    std::lock_guard<std::mutex> lock(mutex);
    return waitingCount;
}

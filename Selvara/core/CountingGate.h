#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "ClockTime.h"
#include "TimerSchedule.h"

/// Gives turns to at most a given number of callers at once; the others wait until
/// a turn ends. A turn counts for at most the longest turn: one that lasts longer (a
/// probe stalled on a camera that sends nothing) holds the others back no more. A
/// waiter gives up as soon as its giveUp says so: giveUp is looked at when the wait
/// begins and whenever wake is called.
///
/// Concurrency: every operation may be called from any thread and takes only the
/// gate's own mutex, briefly (enter gives it up while it waits). giveUp is called
/// with that mutex held: it must neither block nor call the gate.
class CountingGate {
public:
    /// A turn at the gate, handed back to leave.
    using Turn = uint64_t;
    /// What enter gives when the caller gave up.
    static constexpr Turn kNoTurn = 0;

    /// turnsAtOnce: at least 1. clock: milliseconds, on which turns last.
    CountingGate(int turnsAtOnce, uint32_t longestTurnMs,
                 comn::TimerClock clock = &comn::ClockTime::now);
    CountingGate(const CountingGate&) = delete;
    CountingGate& operator=(const CountingGate&) = delete;

    /// Waits until fewer than turnsAtOnce turns count, then takes one, which the
    /// caller hands back to leave. kNoTurn when giveUp said so first.
    Turn enter(const std::function<bool()>& giveUp);
    /// Ends the turn; a waiter goes in. A turn that no longer counts frees nothing.
    void leave(Turn turn);
    /// Makes every waiter look at its giveUp again (and at the clock).
    void wake();

    /// Turns that count.
    int inside() const;
    /// Callers waiting for a turn.
    int waiting() const;

private:
    /// Forgets the turns that began longest ago or earlier than that.
    void forgetLapsedTurns(uint64_t now);

    const size_t turnsAtOnce;
    const uint64_t longestTurnMs;
    const comn::TimerClock clock;
    mutable std::mutex mutex;
    std::condition_variable changed;
    /// When each turn that counts began; the earliest turn began first.
    std::map<Turn, uint64_t> turns;
    Turn lastTurn = kNoTurn;
    int waitingCount = 0;
};

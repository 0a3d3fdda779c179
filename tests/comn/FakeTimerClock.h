#pragma once

#include <atomic>
#include <cstdint>

#include "TimerSchedule.h"

// A millisecond clock that moves only when a test moves it, so that timer tests need
// no sleeps. May be read from any thread.
class FakeTimerClock {
public:
    uint64_t now() const { return m_now.load(); }
    void advance(uint64_t ms) { m_now.fetch_add(ms); }
    comn::TimerClock function() const {
        return [this] { return now(); };
    }

private:
    std::atomic<uint64_t> m_now{1000000};
};

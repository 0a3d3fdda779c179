#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace comn {

/// A manual-reset event: once set it stays signalled, so a waiter that comes late
/// still sees it, until the waiter resets it. Every operation may be called from
/// any thread; each takes only the event's own mutex, briefly.
class Event {
public:
    /// Time-out that means "wait without limit".
    static constexpr uint32_t kInfinite = 0xFFFFFFFF;

    /// Signals the event and wakes every waiter.
    void set();

    /// Waits until the event is signalled or ms milliseconds have passed (kInfinite:
    /// without limit). When it was signalled, resets it and returns true; false on
    /// time-out.
    bool waitAndReset(uint32_t ms);

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_signalled = false;
};

}  // namespace comn

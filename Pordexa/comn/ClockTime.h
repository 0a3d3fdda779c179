#pragma once

#include <cstdint>

namespace comn {

/// The process's clocks. No state; every operation may be called from any thread.
class ClockTime {
public:
    virtual ~ClockTime() = default;

    /// Milliseconds on a monotonic 64-bit clock that never wraps (the time since
    /// some fixed point, usually the boot). Due times of the timer queues, keepalive
    /// timing and media pacing are measured on it.
    static uint64_t now();
};

}  // namespace comn

#pragma once

#include <sys/time.h>

#include <cstdint>
#include <ctime>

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

/// Seconds and microseconds since 1970-01-01 00:00 UTC. -1 when out is null, else 0.
int getTimeOfDay(struct timeval* out);

/// The current instant as local calendar time, with the milliseconds of the
/// current second when milliseconds is not null. -1 when out is null, else 0.
int getLocalTime(struct tm* out, int* milliseconds);

/// Seconds since 1970 and, when milliseconds is not null, the milliseconds of the
/// current second.
int getUnixTime(int* milliseconds);

}  // namespace comn

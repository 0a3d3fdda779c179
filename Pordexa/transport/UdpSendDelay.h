#pragma once

#include <cstdint>
#include <functional>

namespace av {

/// Paces a sender so that a burst of packets does not overrun a receiver's socket
/// buffer: after every fifth packet sent less than 1 ms after the one before, the
/// sender sleeps 1 ms; a gap of 1 ms or more starts the count again.
///
/// Concurrency: no lock; one send thread uses it.
class UdpSendDelay {
public:
    /// clock gives microseconds on a monotonic clock.
    explicit UdpSendDelay(std::function<int64_t()> clock = &UdpSendDelay::nowMicroseconds);
    virtual ~UdpSendDelay() = default;

    /// Counts one packet sent now; the milliseconds to sleep after it (the byte
    /// count is not used).
    int delay(int bytes);
    /// Sleeps ms milliseconds when ms > 0.
    void sleep(int ms);

    /// The monotonic clock in microseconds.
    static int64_t nowMicroseconds();

private:
    std::function<int64_t()> clock;
    int32_t divisor = 5;
    int64_t burstStart = 0;
    int64_t lastSend = 0;
    int32_t burstCount = 0;
};

}  // namespace av

#pragma once

#include <cstdint>
#include <functional>

#include "ClockTime.h"

namespace av {

/// The counters of a receiving RTP channel: packets, losses, bytes and rate,
/// printed when the channel closes.
///
/// Concurrency: no lock; the channel's receive thread counts, and the counters are
/// read after that thread has stopped.
class RtpStatistics {
public:
    /// clock gives the milliseconds that the rate is measured on.
    explicit RtpStatistics(std::function<uint64_t()> clock = &comn::ClockTime::now);
    virtual ~RtpStatistics() = default;

    /// Counts one packet of `bytes` payload bytes. The sequence numbers are compared
    /// wrap-aware: a jump ahead counts the numbers skipped as lost; a packet that
    /// comes late (at most 100 places) takes one back from the lost count instead
    /// of counting 65534 losses; a repeated number or a larger step back (the
    /// sender started again) counts no loss, and numbering goes on from it.
    void update(uint16_t sequence, int bytes);

    int64_t getPacketCount() const { return packetCount; }
    int64_t getLostCount() const { return lostCount; }
    int64_t getTotalBytes() const { return totalBytes; }
    /// Thousands of bytes per whole second between the first and the latest packet;
    /// 0.0 below one second.
    double getRate() const;
    /// True once a packet was counted.
    bool isStarted() const { return startTime > 0; }
    /// Every counter back to 0.
    void reset();

private:
    std::function<uint64_t()> clock;
    int64_t startTime = 0;
    int64_t lastTime = 0;
    int64_t totalBytes = 0;
    int64_t packetCount = 0;
    int64_t lostCount = 0;
    uint16_t lastSequence = 0;
};

}  // namespace av

/*
 * Counts received RTP packets against an injected millisecond clock. The first update starts the
 * count, and each later update sorts the sequence step into loss, late arrival, repeat or restart.
 */
#include "RtpStatistics.h"

#include <utility>

namespace av {

namespace {

// Beyond this many places back a packet is not late: the sender has started again
// (the misorder bound of RFC 3550, appendix A.1).
constexpr int kMaxMisorder = 100;

}  // namespace

RtpStatistics::RtpStatistics(std::function<uint64_t()> clockFunction)
    : clock(std::move(clockFunction)) {}

void RtpStatistics::update(uint16_t sequence, int bytes) {
    const int64_t now = static_cast<int64_t>(clock());
    if (startTime <= 0) {
        // A clock reading of 0 is stored as 1, so isStarted, which tests startTime > 0, holds
        // after the first packet.
        startTime = now > 0 ? now : 1;
        lastTime = startTime;
        packetCount = 1;
        totalBytes = bytes;
        lastSequence = sequence;
        lostCount = 0;
        return;
    }
    // The 16-bit difference read as signed is the wrap-aware step: with last 65535 and sequence 2,
    // the step is 3, so 2 losses are counted.
    const int step = static_cast<int16_t>(static_cast<uint16_t>(sequence - lastSequence));
    if (step > 0) {
        lostCount += step - 1;
        lastSequence = sequence;
    } else if (step < 0 && step >= -kMaxMisorder) {
        if (lostCount > 0) {
            --lostCount;
        }
    } else if (step < 0) {
        // A step back beyond 100 is a restart, and numbering goes on from here; a step of 0 (a
        // repeat) falls through every branch and changes nothing.
        lastSequence = sequence;
    }
    ++packetCount;
    totalBytes += bytes;
    lastTime = now;
}

double RtpStatistics::getRate() const {
    const int64_t elapsed = lastTime - startTime;
    // Only whole seconds count: 2500 ms elapsed is 2 seconds, so 10000 bytes give 5.0.
    const int64_t seconds = elapsed / 1000;
    if (elapsed <= 0 || seconds == 0) {
        return 0.0;
    }
    return static_cast<double>(totalBytes) / static_cast<double>(seconds) / 1000.0;
}

void RtpStatistics::reset() {
    startTime = 0;
    lastTime = 0;
    totalBytes = 0;
    packetCount = 0;
    lostCount = 0;
    lastSequence = 0;
}

}  // namespace av

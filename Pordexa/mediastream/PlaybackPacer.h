#pragma once

#include <cstdint>

#include "TimePoint.h"

namespace av {

/// Tells how long to hold each packet of a recording so that it leaves at the time
/// its time stamp asks for, at a playback speed of num/den. Video and audio keep
/// anchors of their own (their stamps need not agree). The first packet after a
/// reset anchors (no wait); a step back, or forward by more than 2 s, re-anchors
/// with the next packet. The anchor moves by the media step, not to the present, so
/// a packet sent late does not make the schedule drift. The wait is given in real
/// time, so at twice the speed packets 40 ms apart leave every 20 ms, evenly.
///
/// A plain value used by one thread (the playback source's).
class PlaybackPacer {
public:
    /// Largest forward step between two packets that is still paced, microseconds.
    static constexpr int64_t kLargestStep = 2000000;

    /// Milliseconds to wait before the packet (0 or less: none). pts and nowUs are
    /// microseconds; nowUs is a monotonic clock.
    int64_t delayMs(bool audio, int64_t pts, int64_t nowUs);
    /// Forgets both anchors.
    void reset();
    /// Sets the speed num/den (ignored unless both are above 0) and forgets the anchors.
    void setScale(int num, int den);

private:
    struct Anchor {
        bool set = false;
        TimePoint point;
    };

    int scaleNum = 1;
    int scaleDen = 1;
    Anchor anchors[2];
};

}  // namespace av

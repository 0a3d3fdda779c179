#pragma once

#include <cstdint>

namespace av {

/// The program stream's and the video RTP timeline's clock, Hz.
constexpr int kProgramStreamClock = 90000;

/// t read in `from` Hz as a time of `to` Hz, truncated toward zero. Whole seconds
/// and the rest are converted apart, so no product overflows for any t. `from`
/// must be above 0.
inline int64_t rescaleTime(int64_t t, int from, int to) {
    if (from == to) {
        return t;
    }
    return t / from * to + t % from * to / from;
}

}  // namespace av

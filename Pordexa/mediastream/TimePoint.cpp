/*
 * Holds a pair of wall-clock time and media time as an anchor, and measures how far a later pair
 * drifts from it, optionally with media time scaled.
 */
#include "TimePoint.h"

namespace av {

void TimePoint::set(int64_t clockValue, int64_t ptsValue) {
    clock = clockValue;
    pts = ptsValue;
}

void TimePoint::reset() { set(0, 0); }

// A zero field counts as unset, so reset() leaves the point invalid.
bool TimePoint::isValid() const { return clock != 0 && pts != 0; }

int64_t TimePoint::getOffset(int64_t clockValue, int64_t ptsValue) const {
    return (clockValue - clock) - (ptsValue - pts);
}

int64_t TimePoint::getOffset(const TimePoint& other) const {
    return getOffset(other.clock, other.pts);
}

// Example: anchor (1000, 5000), call (1400, 5800, 2.0): 400 + (5000 - 5800) / 2 = 0, where the
// unscaled offset would be -400.
int64_t TimePoint::getOffset(int64_t clockValue, int64_t ptsValue, double scale) const {
    const float media = static_cast<float>(static_cast<double>(pts - ptsValue));
    return (clockValue - clock) + static_cast<int64_t>(media / static_cast<float>(scale));
}

int64_t TimePoint::getOffset(const TimePoint& other, double scale) const {
    return getOffset(other.clock, other.pts, scale);
}

int64_t TimePoint::getElapse(int64_t clockValue) const {
    const int64_t distance = clock - clockValue;
    return distance < 0 ? -distance : distance;
}

int64_t TimePoint::getElapse(const TimePoint& other) const { return getElapse(other.clock); }

}  // namespace av

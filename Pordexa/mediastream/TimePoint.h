#pragma once

#include <cstdint>

namespace av {

/// A clock anchor for pacing media: a wall-clock reading and the media time stamp
/// that belongs to it, both in the caller's unit. A plain value; one owner.
class TimePoint {
public:
    TimePoint() = default;
    TimePoint(int64_t clockValue, int64_t ptsValue) : clock(clockValue), pts(ptsValue) {}
    virtual ~TimePoint() = default;
    TimePoint(const TimePoint&) = default;
    TimePoint& operator=(const TimePoint&) = default;

    void set(int64_t clockValue, int64_t ptsValue);
    void reset();
    /// True only when both fields are non-zero.
    bool isValid() const;

    /// (clock - anchor clock) - (pts - anchor pts): positive when the media is late
    /// by that much, negative when the caller should wait.
    int64_t getOffset(int64_t clockValue, int64_t ptsValue) const;
    int64_t getOffset(const TimePoint& other) const;
    /// As above with media time running `scale` times faster: the media part is
    /// (anchor pts - pts) / scale in single precision, truncated toward zero.
    int64_t getOffset(int64_t clockValue, int64_t ptsValue, double scale) const;
    int64_t getOffset(const TimePoint& other, double scale) const;
    /// The absolute wall-clock distance from the anchor.
    int64_t getElapse(int64_t clockValue) const;
    int64_t getElapse(const TimePoint& other) const;

    int64_t clock = 0;
    int64_t pts = 0;
};

}  // namespace av

#pragma once

#include <cstdint>

/// The growing wait between tries to open a camera again: the first wait, then
/// twice the one before, never more than the longest (by default 1 s, 2 s,
/// 4 s ... 30 s, 30 s ...), so that a camera that is back is soon found again
/// and one that stays away costs little. A plain value; one thread.
class RetryDelay {
public:
    explicit RetryDelay(uint32_t firstMs = 1000, uint32_t longestMs = 30000);

    /// The wait before the next try, in milliseconds; the one after is longer.
    uint32_t next();
    /// Starts again from the first wait (the camera worked again).
    void reset();

private:
    const uint32_t firstMs_;
    const uint32_t longestMs_;
    uint32_t nextMs_;
};

/*
 * Gives doubling waits capped at the longest; reset() returns to the first wait.
 */
#include "RetryDelay.h"

#include <algorithm>

RetryDelay::RetryDelay(uint32_t firstMs, uint32_t longestMs)
    : firstMs_(firstMs), longestMs_(std::max(firstMs, longestMs)), nextMs_(firstMs) {}

uint32_t RetryDelay::next() {
    const uint32_t wait = nextMs_;
    // Comparing against half the longest keeps wait * 2 from overflowing: with the defaults, 16000
    // > 15000, so 30000 follows 16000.
    nextMs_ = wait > longestMs_ / 2 ? longestMs_ : wait * 2;
    return wait;
}

void RetryDelay::reset() { nextMs_ = firstMs_; }

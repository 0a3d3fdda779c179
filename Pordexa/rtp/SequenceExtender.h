#pragma once

#include <cstdint>

namespace rtp {

/// Turns one source's 16-bit RTP sequence numbers into a 32-bit count that keeps
/// growing across wraps, compared wrap-aware: a number up to 32767 places behind
/// the highest seen is late, anything else lies ahead. The first number is put one
/// cycle up, so that packets late behind it still number below it. One owner.
class SequenceExtender {
public:
    /// The extended number of `sequence`.
    uint32_t extend(uint16_t sequence);
    /// The highest extended number given so far (0 before the first).
    uint32_t getHighest() const { return highest; }
    /// Forgets the numbers seen: the next one starts afresh.
    void reset() { started = false; }

private:
    bool started = false;
    uint32_t highest = 0;
};

}  // namespace rtp

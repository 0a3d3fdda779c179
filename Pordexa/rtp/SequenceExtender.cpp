/*
 * Extends 16-bit sequence numbers by their signed 16-bit step from the highest seen, moving the
 * highest only forward; the first starts one cycle up.
 */
#include "SequenceExtender.h"

namespace rtp {

uint32_t SequenceExtender::extend(uint16_t sequence) {
    if (!started) {
        started = true;
        highest = 0x10000u + sequence;
        return highest;
    }
    const int16_t step = static_cast<int16_t>(static_cast<uint16_t>(sequence - highest));
    const uint32_t extended = highest + static_cast<uint32_t>(static_cast<int32_t>(step));
    if (step > 0) {
        highest = extended;
    }
    return extended;
}

}  // namespace rtp

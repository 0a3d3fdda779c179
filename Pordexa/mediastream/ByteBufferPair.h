#pragma once

#include "MediaByteBuffer.h"

namespace av {

/// Two buffers filled alternately: one gathers a unit while the bytes of the unit
/// delivered before stay readable until the next swap. One owner at a time.
class ByteBufferPair {
public:
    ByteBufferPair() = default;
    ByteBufferPair(const ByteBufferPair&) = delete;
    ByteBufferPair& operator=(const ByteBufferPair&) = delete;

    /// The buffer being filled.
    ByteBuffer& current() { return *filling; }
    /// The buffer filled before the last swap.
    ByteBuffer& other() { return filling == &first ? second : first; }

    /// Makes the other buffer current and empties it; the previous one keeps its bytes.
    void swap();
    /// Empties both buffers (blocks kept).
    void clear();

    ByteBuffer first;
    ByteBuffer second;
    ByteBuffer* filling = &first;
};

}  // namespace av

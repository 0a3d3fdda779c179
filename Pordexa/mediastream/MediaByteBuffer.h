#pragma once

// The media code's byte buffer. Its file name differs from the class name because
// the file streams' comn::ByteBuffer already owns "ByteBuffer.h".
#include "ByteBuffer.h"

/// The growable byte buffer of the parser, the unpackers, the packers and the RTP
/// sockets: the same layout and growth rule as comn::ByteBuffer (data, capacity,
/// size; (capacity + n + 16) * 2; a zero byte behind the content). One owner at a time.
class ByteBuffer : public comn::ByteBuffer {
public:
    ByteBuffer() = default;
    ~ByteBuffer() override = default;

    /// Empties the content and keeps the block.
    void clear();
};

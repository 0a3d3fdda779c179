#pragma once

#include <cstddef>
#include <cstdint>

namespace comn {

/// A growable byte block: data, capacity, size. Growth keeps 16 bytes of slack and,
/// once the block exists, a zero byte right behind the content, so the content can
/// be read as text. Not thread-safe: one owner uses it at a time.
class ByteBuffer {
public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    virtual ~ByteBuffer();

    /// Makes room for n bytes of content. Grows to (capacity + n + 16) * 2, computed
    /// in 64 bits; false (buffer unchanged) when that exceeds 32 bits or memory runs out.
    bool reserve(size_t n);

    /// Appends n bytes behind the content and a zero byte behind them. True without
    /// change for null bytes or n 0; false (unchanged) when the room can't be made.
    bool append(const void* bytes, size_t n);

    /// Frees the block; all three fields become 0.
    void release();

    uint8_t* data = nullptr;
    uint32_t capacity = 0;
    uint32_t size = 0;
};

}  // namespace comn

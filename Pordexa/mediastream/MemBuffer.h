#pragma once

#include <cstddef>
#include <cstdint>

/// An owned block of memory: capacity, size, data. Copies copy the content. Growth
/// starts at the first request and then doubles; a zero byte follows the content
/// after each growth. One owner at a time.
class MemBuffer {
public:
    MemBuffer() = default;
    MemBuffer(const MemBuffer& other);
    MemBuffer& operator=(const MemBuffer& other);
    virtual ~MemBuffer();

    uint8_t* data() const { return block; }
    size_t size() const { return used; }
    size_t capacity() const { return room; }

    /// Grows to hold n bytes (n when empty, else the capacity doubled until it is at
    /// least n, computed in 64 bits). False when no growth was needed, when n does
    /// not fit 32 bits or when memory runs out (then nothing changes).
    bool reserve(size_t n);
    /// Reserves n, then sets the size to n. False (unchanged) when the room can't be made.
    bool resize(size_t n);
    /// Copies n bytes behind the content. False (unchanged) when the room can't be made.
    bool append(const void* bytes, size_t n);
    /// Size 0; the block is kept.
    void clear();

private:
    void release();

    uint32_t room = 0;
    uint32_t used = 0;
    uint8_t* block = nullptr;
};

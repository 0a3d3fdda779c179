#pragma once

#include <cstddef>
#include <cstdint>

namespace av {

/// The parser's input: bytes received and not yet consumed, between readPos and
/// writePos of one block. Writing first moves the unread bytes to the front when
/// that makes room, else moves them to a block at least twice as large, so a
/// stream that arrives in small pieces is copied a few times only. One owner at a
/// time.
class ParseBuffer {
public:
    ParseBuffer() = default;
    ParseBuffer(const ParseBuffer&) = delete;
    ParseBuffer& operator=(const ParseBuffer&) = delete;
    ~ParseBuffer();

    /// Makes the block at least n bytes long. False when memory runs out.
    bool reserve(size_t n);
    /// Appends n bytes behind the unread ones. False (unchanged) when memory runs out.
    bool write(const uint8_t* bytes, size_t n);
    /// Marks n bytes read; false (unchanged) when fewer are unread. Both positions
    /// go back to 0 when everything has been read.
    bool consume(size_t n);
    /// Forgets every unread byte.
    void clear();

    const uint8_t* read() const { return data + readPos; }
    size_t unread() const { return writePos - readPos; }

private:
    static constexpr size_t kGrowExtra = 1024;

    bool grow(size_t n);
    void compact();

    uint8_t* data = nullptr;
    size_t capacity = 0;
    size_t readPos = 0;
    size_t writePos = 0;
};

}  // namespace av

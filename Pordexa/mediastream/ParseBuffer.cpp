/*
 * Keeps received bytes in one malloc'd block, the unread ones between readPos and writePos: write
 * appends, consume moves readPos on, and both grow and compact bring the unread bytes to the
 * block's front.
 */
#include "ParseBuffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace av {

ParseBuffer::~ParseBuffer() { std::free(data); }

bool ParseBuffer::reserve(size_t n) { return n <= capacity || grow(n); }

bool ParseBuffer::write(const uint8_t* bytes, size_t n) {
    if (bytes == nullptr || n == 0) {
        return true;
    }
    // Example: capacity 4096 and 3000 unread from readPos 1000. Writing 500 fits after compacting.
    // Writing 2000 needs 5000, so the block grows to max(6024, 8192) = 8192.
    if (n > capacity - writePos) {
        if (unread() + n <= capacity) {
            compact();
        } else if (!grow(std::max(unread() + n + kGrowExtra, capacity * 2))) {
            return false;
        }
    }
    std::memcpy(data + writePos, bytes, n);
    writePos += n;
    return true;
}

bool ParseBuffer::consume(size_t n) {
    if (n > unread()) {
        return false;
    }
    readPos += n;
    // Going back to 0 lets the next write use the whole block without a move.
    if (readPos == writePos) {
        clear();
    }
    return true;
}

void ParseBuffer::clear() {
    readPos = 0;
    writePos = 0;
}

bool ParseBuffer::grow(size_t n) {
    auto* block = static_cast<uint8_t*>(std::malloc(n));
    if (block == nullptr) {
        return false;
    }
    const size_t count = unread();
    if (count > 0) {
        std::memcpy(block, data + readPos, count);
    }
    std::free(data);
    data = block;
    capacity = n;
    readPos = 0;
    writePos = count;
    return true;
}

void ParseBuffer::compact() {
    const size_t count = unread();
    if (readPos > 0 && count > 0) {
        std::memmove(data, data + readPos, count);
    }
    readPos = 0;
    writePos = count;
}

}  // namespace av

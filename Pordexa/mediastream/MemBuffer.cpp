/*
 * Keeps one malloc'd block with a 32-bit capacity and size. append and resize grow it through
 * reserve, which copies the content into a larger block that has one spare byte for a trailing
 * zero. clear keeps the block for reuse, and copies go through append, so copying an empty buffer
 * allocates nothing.
 */
#include "MemBuffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

MemBuffer::MemBuffer(const MemBuffer& other) { append(other.block, other.used); }

MemBuffer& MemBuffer::operator=(const MemBuffer& other) {
    if (this != &other) {
        clear();
        append(other.block, other.used);
    }
    return *this;
}

MemBuffer::~MemBuffer() { release(); }

bool MemBuffer::reserve(size_t n) {
    if (n <= room) {
        return false;
    }
    // One byte more than the capacity holds the zero byte behind a full block.
    constexpr uint64_t kLargest = std::numeric_limits<uint32_t>::max() - 1;
    if (n > kLargest) {
        return false;
    }
    // Example: with capacity 100 and n 300 the capacity doubles to 200, then 400; a doubling that
    // passes the limit falls back to exactly n.
    uint64_t grown = room == 0 ? n : room;
    while (grown < n) {
        grown *= 2;
    }
    if (grown > kLargest) {
        grown = n;
    }
    auto* bigger = static_cast<uint8_t*>(std::malloc(grown + 1));
    if (bigger == nullptr) {
        return false;
    }
    if (used > 0) {
        std::memcpy(bigger, block, used);
    }
    bigger[used] = 0;
    std::free(block);
    block = bigger;
    room = static_cast<uint32_t>(grown);
    return true;
}

bool MemBuffer::resize(size_t n) {
    if (n > room && !reserve(n)) {
        return false;
    }
    used = static_cast<uint32_t>(n);
    return true;
}

bool MemBuffer::append(const void* bytes, size_t n) {
    if (n == 0) {
        return true;
    }
    if (bytes == nullptr) {
        return false;
    }
    // The sum is taken in 64 bits, so a size near the 32-bit limit plus n cannot wrap; reserve
    // then rejects it.
    const uint64_t total = static_cast<uint64_t>(used) + n;
    if (total > room && !reserve(total)) {
        return false;
    }
    std::memcpy(block + used, bytes, n);
    used = static_cast<uint32_t>(total);
    return true;
}

void MemBuffer::clear() { used = 0; }

void MemBuffer::release() {
    std::free(block);
    block = nullptr;
    room = 0;
    used = 0;
}

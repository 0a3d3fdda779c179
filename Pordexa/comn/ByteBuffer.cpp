/*
 * Manages ByteBuffer's single malloc'd block. append grows it through reserve, which copies the
 * content into a larger block and rewrites the trailing zero. release returns the buffer to empty.
 */
#include "ByteBuffer.h"

#include <cstdlib>
#include <cstring>
#include <limits>

namespace comn {

namespace {
constexpr uint64_t kSlack = 16;
}

ByteBuffer::~ByteBuffer() { release(); }

bool ByteBuffer::reserve(size_t n) {
    if (static_cast<uint64_t>(n) + kSlack <= capacity) {
        return true;
    }
    // For example, an empty buffer reserving 10 bytes gets (0 + 10 + 16) * 2 = 52 bytes.
    const uint64_t grown = (static_cast<uint64_t>(capacity) + n + kSlack) * 2;
    if (n > std::numeric_limits<uint32_t>::max() || grown > std::numeric_limits<uint32_t>::max()) {
        return false;
    }
    auto* block = static_cast<uint8_t*>(std::malloc(grown));
    if (block == nullptr) {
        return false;
    }
    if (size > 0) {
        std::memcpy(block, data, size);
    }
    block[size] = 0;
    std::free(data);
    data = block;
    capacity = static_cast<uint32_t>(grown);
    return true;
}

bool ByteBuffer::append(const void* bytes, size_t n) {
    if (bytes == nullptr || n == 0) {
        return true;
    }
    // The content length must stay within the 32-bit size field before any room is made.
    if (static_cast<uint64_t>(size) + n > std::numeric_limits<uint32_t>::max() ||
        !reserve(size + n)) {
        return false;
    }
    std::memcpy(data + size, bytes, n);
    size += static_cast<uint32_t>(n);
    data[size] = 0;
    return true;
}

void ByteBuffer::release() {
    std::free(data);
    data = nullptr;
    capacity = 0;
    size = 0;
}

}  // namespace comn

/*
 * Keeps a packet's public data and size fields in step with its MemBuffer. Every method that may
 * move or resize the buffer calls follow afterwards. Growth is refused beyond the int32 maximum,
 * so the int32_t size stays exact.
 */
#include "MediaPacket.h"

#include <limits>

namespace av {

MediaPacket::MediaPacket(size_t capacity) {
    buffer.reserve(capacity);
    follow();
}

MediaPacket::MediaPacket(const MediaPacket& other)
    : type(other.type),
      pts(other.pts),
      duration(other.duration),
      flags(other.flags),
      buffer(other.buffer) {
    // data is not taken from other; follow points it at this packet's own buffer.
    follow();
}

MediaPacket& MediaPacket::operator=(const MediaPacket& other) {
    if (this != &other) {
        copyFrom(other);
    }
    return *this;
}

bool MediaPacket::reserve(size_t n) {
    const bool grown = buffer.reserve(n);
    follow();
    // This is also true when the buffer already had room, e.g. reserve(100) on capacity 200.
    return grown || n <= buffer.capacity();
}

bool MediaPacket::resize(size_t n) {
    // Sizes above the int32 maximum are refused before the buffer is touched, because size is
    // int32_t.
    const bool done =
        n <= static_cast<size_t>(std::numeric_limits<int32_t>::max()) && buffer.resize(n);
    follow();
    return done;
}

bool MediaPacket::appendData(const void* bytes, size_t n) {
    // The sum is taken in 64 bits, so a huge n cannot wrap it below the limit.
    const bool done = static_cast<uint64_t>(buffer.size()) + n <=
                          static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) &&
                      buffer.append(bytes, n);
    follow();
    return done;
}

bool MediaPacket::setData(const void* bytes, size_t n) {
    buffer.clear();
    return appendData(bytes, n);
}

bool MediaPacket::copyFrom(const MediaPacket& other) {
    type = other.type;
    pts = other.pts;
    duration = other.duration;
    flags = other.flags;
    // A self-copy keeps the bytes as they are: setData would clear the buffer and then append from
    // the data it had just emptied.
    if (&other == this) {
        return true;
    }
    return setData(other.data, static_cast<size_t>(other.size));
}

void MediaPacket::clear() {
    buffer.clear();
    follow();
    type = kVideo;
    pts = 0;
    duration = 0;
    flags = 0;
}

void MediaPacket::follow() {
    data = buffer.data();
    size = static_cast<int32_t>(buffer.size());
}

}  // namespace av

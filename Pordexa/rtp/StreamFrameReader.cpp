#include "StreamFrameReader.h"

#include <cstring>

#include "RtpHeader.h"

namespace rtp {

namespace {

// Room for the largest frame (a 16-bit length and its bytes) and the start of
// the next, so a read never needs less than a whole frame's room.
constexpr size_t kCapacity = 2 * (2 + 65535);

}  // namespace

StreamFrameReader::StreamFrameReader(size_t minimum) : buffer(kCapacity), minLength(minimum) {}

uint8_t* StreamFrameReader::space() {
    // Move the partial frame to the front once the room behind it runs short.
    if (begin > 0 && buffer.size() - end < buffer.size() / 2) {
        std::memmove(buffer.data(), buffer.data() + begin, end - begin);
        end -= begin;
        begin = 0;
    }
    return buffer.data() + end;
}

void StreamFrameReader::commit(size_t n) { end += n < spaceLeft() ? n : spaceLeft(); }

StreamFrameReader::Result StreamFrameReader::next(const uint8_t*& frame, size_t& length) {
    if (bad) {
        return kBadFrame;
    }
    if (end - begin < 2) {
        return kNeedMore;
    }
    const size_t n = readUint16(buffer.data() + begin);
    if (n < minLength) {
        bad = true;
        return kBadFrame;
    }
    if (end - begin < 2 + n) {
        return kNeedMore;
    }
    frame = buffer.data() + begin + 2;
    length = n;
    begin += 2 + n;
    if (begin == end) {
        begin = end = 0;
    }
    return kFrame;
}

void StreamFrameReader::reset() {
    begin = end = 0;
    bad = false;
}

}  // namespace rtp

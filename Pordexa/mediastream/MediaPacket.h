#pragma once

#include <cstdint>
#include <memory>

#include "MemBuffer.h"

namespace av {

/// One video frame, audio unit or run of program-stream packs, with its time stamp
/// in the clock of the stream that produced it. `data` always points into the
/// packet's own buffer. Travels between components behind a shared pointer; one
/// thread writes it at a time.
class MediaPacket {
public:
    enum Type { kVideo = 0, kAudio = 1, kProgramStream = 2 };
    enum Flag { kKeyFrame = 1 };

    MediaPacket() = default;
    /// An empty packet whose buffer has room for capacity bytes.
    explicit MediaPacket(size_t capacity);
    MediaPacket(const MediaPacket& other);
    MediaPacket& operator=(const MediaPacket& other);
    virtual ~MediaPacket() = default;

    size_t capacity() const { return buffer.capacity(); }
    /// Each returns false when the buffer can't grow (the packet is then unchanged).
    bool reserve(size_t n);
    bool resize(size_t n);
    bool appendData(const void* bytes, size_t n);
    /// Replaces the bytes with a copy of the given ones.
    bool setData(const void* bytes, size_t n);
    /// Copies type, time stamp, duration, flags and bytes of another packet.
    bool copyFrom(const MediaPacket& other);
    /// Empties the buffer and zeroes type, time stamp, duration and flags.
    void clear();

    bool isEmpty() const { return data == nullptr || size == 0; }
    bool hasFlag(int mask) const { return (flags & mask) != 0; }
    bool isVideo() const { return type == kVideo; }
    bool isAudio() const { return type == kAudio; }
    bool isKeyFrame() const { return hasFlag(kKeyFrame); }

    void setType(int value) { type = value; }
    void setPts(int64_t value) { pts = value; }
    /// There is one time stamp: this sets `pts`.
    void setDts(int64_t value) { pts = value; }
    void setDuration(int value) { duration = value; }
    void setFlags(int value) { flags = value; }

    const uint8_t* data = nullptr;
    int32_t size = 0;
    int32_t type = kVideo;
    int64_t pts = 0;
    int32_t duration = 0;
    int32_t flags = 0;
    MemBuffer buffer;

private:
    void follow();
};

using MediaPacketPtr = std::shared_ptr<MediaPacket>;

}  // namespace av

#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace rtp {

/// Cuts the byte stream of a connection into the packets framed by a 2-byte
/// big-endian length each (RFC 4571). The caller reads into space(), commits what
/// it read and takes frames with next(); frames may arrive over any number of
/// reads, several in one read, or cut anywhere. One owner (a receive thread).
class StreamFrameReader {
public:
    enum Result {
        kNeedMore,  ///< no complete frame yet
        kFrame,     ///< one frame is ready
        kBadFrame,  ///< a length below the minimum: the stream can't be trusted any more
    };

    /// minLength: the shortest frame that may stand (an RTP header: 12).
    explicit StreamFrameReader(size_t minLength = 12);

    /// Where the next read goes, and how much room is there (never 0).
    uint8_t* space();
    size_t spaceLeft() const { return buffer.size() - end; }
    /// Counts n bytes read into space().
    void commit(size_t n);

    /// The next frame: kFrame with frame/length set (valid until the next space()
    /// or reset), kNeedMore, or kBadFrame (the reader then stays bad until reset).
    Result next(const uint8_t*& frame, size_t& length);

    /// True when some bytes of an incomplete frame are held.
    bool hasPartial() const { return end > begin; }
    /// Forgets every byte held.
    void reset();

private:
    std::vector<uint8_t> buffer;
    size_t minLength;
    size_t begin = 0;
    size_t end = 0;
    bool bad = false;
};

}  // namespace rtp

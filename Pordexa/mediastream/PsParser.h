#pragma once

#include <cstddef>
#include <cstdint>

#include "ByteBufferPair.h"
#include "MediaFormat.h"
#include "ParseBuffer.h"

namespace av {

/// One elementary-stream frame read from a program stream.
struct PsPacket {
    uint8_t type = 0;  ///< 0 video, 1 audio
    const uint8_t* data = nullptr;
    int32_t size = 0;
    int64_t pts = 0;    ///< 90 kHz
    int32_t flags = 0;  ///< bit 0: key frame (the first frame after a program stream map)
};

/// Turns MPEG-2 program stream bytes (from files of cameras and recorders: outside
/// input) into elementary-stream frames. It skips pack and system headers and
/// private streams, learns the codecs from the program stream map, and joins the
/// payloads of consecutive PES packets of one stream and time stamp into a frame.
/// Every field is read within the unit and the bytes present. Junk between units is
/// skipped; a PES packet not followed by a start code is cut at the next unit start
/// found inside it and counted as lost. A PES packet whose header runs past its
/// declared length gives nothing. A frame larger than 16 MB is dropped whole, and
/// data without any unit start is dropped beyond 64 KB. Skipped junk, dropped data
/// and a lost packet each write one warning line to the log (a lost packet also a
/// debug dump of its first bytes); a PES packet without a declared length writes one
/// info line.
///
/// A completed frame's bytes stay valid until the next frame completes. Memory is
/// taken as the stream needs it, so a parser costs little until data comes. Not
/// thread-safe: one thread uses a parser.
class PsParser {
public:
    PsParser() = default;
    PsParser(const PsParser&) = delete;
    PsParser& operator=(const PsParser&) = delete;
    virtual ~PsParser() = default;

    /// Appends the bytes (none for null data or len 0) and reads units until a frame
    /// completes (true, out filled) or more data is needed (false). A PES packet is
    /// only taken once 4 bytes behind it show whether a start code follows.
    bool parse(const uint8_t* data, size_t len, PsPacket& out);
    /// End of stream: takes the buffered units without waiting for more bytes and
    /// completes the last frame. Call until it returns false.
    bool flush(PsPacket& out);
    /// For a caller that cuts the stream into units itself: reads one whole unit (its
    /// start code first; id, its id byte) as parse reads the units it finds, and
    /// returns true when a frame completed (out filled). Bytes that are no such unit
    /// are passed over; when they come while no frame is being gathered, whether
    /// they begin with 49 4D 4B 48 ("IMKH", the header some recorders write in front
    /// of their stream) is noted for hasImkhHeader. Not to be mixed with parse on one
    /// parser.
    bool parseUnit(const uint8_t* unit, size_t size, uint8_t id, PsPacket& out);
    /// Forgets the buffered bytes and frames; the format and the lost count stay.
    void reset();

    const MediaFormat& getFormat() const { return format; }
    /// PES packets after which no start code followed.
    int getLostCount() const { return lostCount; }
    /// Whether the last bytes that parseUnit passed over as no unit, with no frame
    /// being gathered, began with the "IMKH" header.
    bool hasImkhHeader() const { return imkhHeader; }

    /// Writes to the log at debug level "<label>. size:<size>, " and the first 16
    /// bytes at most in hexadecimal (lower-case, a blank behind each byte, two more
    /// behind every eighth, a line end behind the sixteenth).
    static void dump(const char* label, const uint8_t* data, size_t size);

    /// Largest frame kept; a larger one is dropped.
    static constexpr size_t kLargestFrame = 16 * 1024 * 1024;

private:
    static constexpr long kNotAUnit = -1;
    static constexpr long kNeedMore = 0;

    bool readUnits(PsPacket& out);
    /// Bytes taken by the unit at the front, kNeedMore or kNotAUnit.
    long readUnit(const uint8_t* unit, size_t avail);
    long parsePackHeader(const uint8_t* unit, size_t avail) const;
    long parseSystemHeader(const uint8_t* unit, size_t avail) const;
    long parseStreamMap(const uint8_t* unit, size_t avail);
    long skipToNextUnit(const uint8_t* unit, size_t avail);
    /// Offset of the next unit start behind `from` in the unit at the front, or -1.
    long findNextUnit(const uint8_t* unit, size_t avail, size_t from);
    long parsePes(int type, const uint8_t* unit, size_t avail);
    long parseUnboundedPes(int type, const uint8_t* unit, size_t avail);
    void addPayload(int type, bool hasPts, int64_t pts, const uint8_t* payload, size_t size);
    void completeFrame();
    void dropUnread();

    MediaFormat format;
    ParseBuffer input;
    ByteBufferPair frames;
    PsPacket current;
    PsPacket output;
    bool keyPending = false;
    bool frameReady = false;
    bool droppingFrame = false;
    bool atEnd = false;
    int lostCount = 0;
    bool imkhHeader = false;
    size_t scanned = 0;  ///< bytes of the front unit already searched for the next unit
};

}  // namespace av

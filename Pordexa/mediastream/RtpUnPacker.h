#pragma once

#include "MediaFormat.h"
#include "MediaPacket.h"
#include "RtpPacket.h"

namespace av {

/// Rebuilds media units from received RTP payloads (outside input: every size is
/// checked before a header is read). Used by one thread (its channel's receive thread).
class RtpUnPacker {
public:
    virtual ~RtpUnPacker() = default;
    /// Sets the media type (0 video, 1 audio, 2 PS) and codec id where the unpacker
    /// takes them; true.
    virtual bool init(int mediaType, int codec) = 0;
    /// Takes one payload; true when `out` now holds a complete unit.
    virtual bool unpack(const RtpPacket& packet, MediaPacket& out) = 0;
    /// Forgets any partly gathered unit.
    virtual void reset() = 0;
    /// At the end of a stream: true when a gathered unit that no marker or time
    /// stamp change ended yet now stands in `out`. The default holds none back.
    virtual bool flush(MediaPacket&) { return false; }
    /// Copies the unpacker's format; true.
    virtual bool getFormat(MediaFormat& out) {
        out = format;
        return true;
    }

protected:
    MediaFormat format;
};

}  // namespace av

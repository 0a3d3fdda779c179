#pragma once

#include "ByteBufferPair.h"
#include "RtpUnPacker.h"

namespace av {

/// Gathers payloads of any codec (MPEG-2 PS among them) into units that end at the
/// marker bit or where the timestamp changes. On a change the bytes gathered so far
/// are delivered with their own timestamp and the new payload starts the next unit.
class CRtpUnPacker : public RtpUnPacker {
public:
    /// Stores both; the codec goes to the format's audio codec for media type 1,
    /// else to its video codec.
    bool init(int mediaType, int codec) override;
    bool unpack(const RtpPacket& packet, MediaPacket& out) override;
    void reset() override;
    /// Delivers the bytes gathered since the last unit, under their time stamp.
    bool flush(MediaPacket& out) override;

private:
    void deliver(uint32_t timestamp, MediaPacket& out);

    int mediaType = 0;
    int codec = 0;
    ByteBufferPair units;
    uint32_t lastTimestamp = 0;
};

}  // namespace av

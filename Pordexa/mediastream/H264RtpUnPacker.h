#pragma once

#include "MediaByteBuffer.h"
#include "RtpUnPacker.h"

namespace av {

/// Rebuilds H.264 NAL units (Annex-B, behind 00 00 00 01) from single NAL unit
/// packets and FU-A/FU-B fragments; one output per NAL unit, flagged as a key frame
/// for IDR, SPS and PPS. A single NAL unit packet always starts a new unit, so an
/// unfinished fragmented unit is dropped rather than merged into it.
class H264RtpUnPacker : public RtpUnPacker {
public:
    /// Sets the format's codec to H.264; the arguments are not used.
    bool init(int mediaType, int codec) override;
    bool unpack(const RtpPacket& packet, MediaPacket& out) override;
    void reset() override;

private:
    void complete(int unitType, uint32_t timestamp, MediaPacket& out);

    ByteBuffer unit;
};

}  // namespace av

#pragma once

#include "MediaByteBuffer.h"
#include "RtpPacker.h"

namespace av {

/// AAC over RTP (RFC 3640, AAC-hbr: 13-bit AU size, 3-bit index): one access unit
/// per packet, each payload behind AU-headers-length 16 and one AU header with the
/// whole unit's size; a unit longer than maxPayload - 4 is cut into fragments.
class AacRtpPacker : public RtpPacker {
public:
    void pack(const MediaPacket& packet, int maxPayload, const RtpPacketCallback& sink) override;

private:
    ByteBuffer payload;
};

}  // namespace av

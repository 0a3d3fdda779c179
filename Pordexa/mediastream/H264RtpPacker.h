#pragma once

#include "MediaByteBuffer.h"
#include "RtpPacker.h"

namespace av {

/// H.264 over RTP (RFC 6184, non-interleaved): one payload per NAL unit, FU-A
/// fragments for units longer than maxPayload. Start codes are not sent.
class H264RtpPacker : public RtpPacker {
public:
    void pack(const MediaPacket& packet, int maxPayload, const RtpPacketCallback& sink) override;

private:
    void packUnit(const uint8_t* unit, size_t size, bool last, RtpPacket& rtp, size_t maxPayload,
                  const RtpPacketCallback& sink);

    ByteBuffer fragment;
};

}  // namespace av

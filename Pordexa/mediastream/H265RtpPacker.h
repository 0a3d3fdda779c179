#pragma once

#include "MediaByteBuffer.h"
#include "RtpPacker.h"

namespace av {

/// H.265 over RTP (RFC 7798): one payload per NAL unit of at most maxPayload - 2
/// bytes, fragmentation units (type 49) for longer ones. Start codes are not sent.
class H265RtpPacker : public RtpPacker {
public:
    void pack(const MediaPacket& packet, int maxPayload, const RtpPacketCallback& sink) override;
    /// Empties the fragment buffer.
    void flush() override;

private:
    void packUnit(const uint8_t* unit, size_t size, bool last, RtpPacket& rtp, size_t maxPayload,
                  const RtpPacketCallback& sink);

    ByteBuffer fragment;
};

}  // namespace av

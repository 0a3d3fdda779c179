/*
 * Cuts one AAC access unit into RTP payloads and passes each to the sink in order. Every payload
 * starts with the same four-byte RFC 3640 header section. The payload buffer is a member reused
 * for every fragment, so the bytes a sink gets are replaced when the next fragment is built.
 */
#include "AacRtpPacker.h"

namespace av {

namespace {
constexpr int kAuHeaderSize = 4;
}

void AacRtpPacker::pack(const MediaPacket& packet, int maxPayload, const RtpPacketCallback& sink) {
    // The 4 header bytes need room behind them. With maxPayload at 4 or below, chunk would be 0 or
    // negative and the loop could not advance.
    if (packet.isEmpty() || maxPayload <= kAuHeaderSize) {
        return;
    }
    // AU-headers-length 0x0010 (16 bits), then the 13-bit size and a 3-bit index of 0. Size 1000
    // gives 1000>>5 = 31 and (1000&0x1F)<<3 = 64, so the last two bytes are 0x1F 0x40.
    const uint8_t header[kAuHeaderSize] = {0x00, 0x10,
                                           static_cast<uint8_t>((packet.size >> 5) & 0xFF),
                                           static_cast<uint8_t>((packet.size & 0x1F) << 3)};
    RtpPacket rtp;
    rtp.timestamp = static_cast<uint32_t>(packet.pts);
    rtp.payloadType = payloadType;
    const int32_t chunk = maxPayload - kAuHeaderSize;
    for (int32_t offset = 0; offset < packet.size; offset += chunk) {
        const int32_t left = packet.size - offset;
        const int32_t n = left < chunk ? left : chunk;
        payload.size = 0;
        if (!payload.append(header, kAuHeaderSize) ||
            !payload.append(packet.data + offset, static_cast<size_t>(n))) {
            return;
        }
        rtp.data = payload.data;
        rtp.size = static_cast<int32_t>(payload.size);
        // Only the fragment that holds the unit's end, where left fits in chunk, carries the
        // marker.
        rtp.marker = left <= chunk ? 1 : 0;
        sink(rtp);
    }
}

}  // namespace av

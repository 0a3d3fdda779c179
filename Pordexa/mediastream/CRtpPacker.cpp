/*
 * Slices a packet into consecutive RTP payloads that point into the packet itself, so they are
 * readable only while the packet is.
 */
#include "CRtpPacker.h"

namespace av {

void CRtpPacker::pack(const MediaPacket& packet, int maxPayload, const RtpPacketCallback& sink) {
    if (packet.isEmpty() || maxPayload < 1) {
        return;
    }
    RtpPacket rtp;
    rtp.timestamp = static_cast<uint32_t>(packet.pts);
    rtp.payloadType = payloadType;
    // Size 2500 with maxPayload 1000 gives 1000, 1000 and 500 bytes. Only the last, where left is
    // at most maxPayload, carries the marker.
    for (int32_t offset = 0; offset < packet.size; offset += maxPayload) {
        const int32_t left = packet.size - offset;
        rtp.data = packet.data + offset;
        rtp.size = left < maxPayload ? left : maxPayload;
        rtp.marker = left <= maxPayload ? 1 : 0;
        sink(rtp);
    }
}

}  // namespace av

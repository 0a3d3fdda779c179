/*
 * Splits each Annex-B frame into NAL units and sends each unit as one RTP payload or, when it is
 * too long, as fragmentation units built in a member buffer. Whole units point into the packet and
 * fragments into the buffer, so each payload is readable only during its sink call. One rtp record
 * serves all units, and only its data, size and marker change.
 */
#include "H265RtpPacker.h"

#include "AnnexBUnits.h"

namespace av {

namespace {
constexpr uint8_t kFragmentationUnit = 49;
constexpr size_t kFuHeaderSize = 3;
constexpr size_t kNalHeaderSize = 2;
}  // namespace

void H265RtpPacker::pack(const MediaPacket& packet, int maxPayload, const RtpPacketCallback& sink) {
    // With 3 bytes or fewer, the FU header leaves no room for data and chunk would be 0.
    if (packet.isEmpty() || maxPayload <= static_cast<int>(kFuHeaderSize)) {
        return;
    }
    RtpPacket rtp;
    rtp.timestamp = static_cast<uint32_t>(packet.pts);
    rtp.payloadType = payloadType;
    AnnexBUnits::forEach(packet.data, static_cast<size_t>(packet.size),
                         [&](const uint8_t* unit, size_t size, bool last) {
                             packUnit(unit, size, last, rtp, static_cast<size_t>(maxPayload), sink);
                         });
}

void H265RtpPacker::flush() { fragment.clear(); }

void H265RtpPacker::packUnit(const uint8_t* unit, size_t size, bool last, RtpPacket& rtp,
                             size_t maxPayload, const RtpPacketCallback& sink) {
    // With maxPayload 1400, a unit of up to 1398 bytes goes out whole.
    if (size <= maxPayload - kNalHeaderSize || size <= kNalHeaderSize) {
        rtp.data = unit;
        rtp.size = static_cast<int32_t>(size);
        rtp.marker = last ? 1 : 0;
        sink(rtp);
        return;
    }
    // The NAL type sits in bits 1 to 6 of the first header byte. The FU header keeps it, while the
    // payload header takes type 49 and keeps F and the top layer-id bit (mask 0x81) and the second
    // byte.
    const uint8_t fuType = (unit[0] >> 1) & 0x3F;
    // Fragment data starts after the 2-byte NAL header, which the FU headers replace. A 3000-byte
    // unit with maxPayload 1400 has chunk 1397 and gives fragments of 1397, 1397 and 204 bytes;
    // the first has S (0x80) set and the last E (0x40).
    const size_t chunk = maxPayload - kFuHeaderSize;
    for (size_t offset = kNalHeaderSize; offset < size; offset += chunk) {
        const size_t left = size - offset;
        const size_t n = left < chunk ? left : chunk;
        const bool first = offset == kNalHeaderSize;
        const bool end = left <= chunk;
        const uint8_t fu[kFuHeaderSize] = {
            static_cast<uint8_t>((unit[0] & 0x81) | (kFragmentationUnit << 1)), unit[1],
            static_cast<uint8_t>((first ? 0x80 : 0) | (end ? 0x40 : 0) | fuType)};
        fragment.size = 0;
        if (!fragment.append(fu, kFuHeaderSize) || !fragment.append(unit + offset, n)) {
            return;
        }
        rtp.data = fragment.data;
        rtp.size = static_cast<int32_t>(fragment.size);
        // Only the end fragment of the frame's last unit carries the marker.
        rtp.marker = (end && last) ? 1 : 0;
        sink(rtp);
    }
}

}  // namespace av

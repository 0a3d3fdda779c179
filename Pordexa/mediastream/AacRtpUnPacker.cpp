/*
 * Gathers the AAC payloads of one access unit in the filling buffer of a pair. On the packet with
 * the marker bit it hands out the gathered bytes and swaps, so the delivered unit stays readable
 * while the next one is gathered.
 */
#include "AacRtpUnPacker.h"

#include "CodecName.h"

namespace av {

bool AacRtpUnPacker::init(int, int) {
    format.audioCodec = kCodecAac;
    return true;
}

bool AacRtpUnPacker::unpack(const RtpPacket& packet, MediaPacket& out) {
    if (packet.data == nullptr || packet.size < 4) {
        return false;
    }
    const size_t size = static_cast<size_t>(packet.size);
    const size_t headerBits = (size_t{packet.data[0]} << 8) | packet.data[1];
    // AU-headers-length counts bits and is rounded up to bytes. The usual 16 gives 2 + 2, so the
    // unit's bytes start at byte 4.
    const size_t headerEnd = 2 + (headerBits + 7) / 8;
    if (headerEnd > size) {
        return false;
    }
    units.current().append(packet.data + headerEnd, size - headerEnd);
    // Without the marker the unit goes on in a later packet, and false means nothing is delivered
    // yet.
    if (packet.marker == 0) {
        return false;
    }
    ByteBuffer& unit = units.current();
    out.setData(unit.data, unit.size);
    out.setType(MediaPacket::kAudio);
    out.setPts(packet.timestamp);
    out.setDuration(0);
    units.swap();
    return true;
}

void AacRtpUnPacker::reset() { units.clear(); }

}  // namespace av

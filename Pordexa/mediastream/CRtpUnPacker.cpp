/*
 * Gathers payloads in the filling buffer of a pair until a marker or a timestamp change ends the
 * unit. deliver hands out that buffer and swaps, so the delivered unit stays readable while the
 * next is gathered. lastTimestamp holds the time of the bytes being gathered, for a delivery on a
 * change or by flush.
 */
#include "CRtpUnPacker.h"

namespace av {

bool CRtpUnPacker::init(int type, int codecId) {
    mediaType = type;
    codec = codecId;
    if (mediaType == MediaPacket::kAudio) {
        format.audioCodec = codec;
    } else {
        format.codec = codec;
    }
    return true;
}

bool CRtpUnPacker::unpack(const RtpPacket& packet, MediaPacket& out) {
    if (packet.data == nullptr || packet.size < 0) {
        return false;
    }
    ByteBuffer& gathering = units.current();
    // Only a non-empty unit can be cut by a change. Bytes gathered at 9000 followed by a packet at
    // 12600 are delivered as a 9000 unit first.
    const bool timestampChanged = gathering.size > 0 && packet.timestamp != lastTimestamp;
    if (timestampChanged) {
        // The unit before lost its marker: it ends here, under its own timestamp.
        deliver(lastTimestamp, out);
    }
    // After deliver swapped the buffers, current() is the emptied buffer, not gathering, so the
    // new payload starts the next unit.
    units.current().append(packet.data, static_cast<size_t>(packet.size));
    lastTimestamp = packet.timestamp;
    // One unit leaves per call, so a marker on this packet delivers nothing now. Its unit waits
    // for a later marker, timestamp change or flush.
    if (timestampChanged) {
        return true;
    }
    // A marked packet with no bytes gathered, not even its own, yields no unit.
    if (packet.marker == 0 || units.current().size == 0) {
        return false;
    }
    deliver(packet.timestamp, out);
    return true;
}

void CRtpUnPacker::reset() {
    units.clear();
    lastTimestamp = 0;
}

bool CRtpUnPacker::flush(MediaPacket& out) {
    if (units.current().size == 0) {
        return false;
    }
    deliver(lastTimestamp, out);
    return true;
}

void CRtpUnPacker::deliver(uint32_t timestamp, MediaPacket& out) {
    ByteBuffer& unit = units.current();
    out.setData(unit.data, unit.size);
    out.setType(mediaType);
    out.setPts(timestamp);
    out.setDuration(0);
    units.swap();
}

}  // namespace av

/*
 * Rebuilds H.265 NAL units behind a four-byte start code in one member buffer. A payload not of
 * type 49 is one whole unit, while fragmentation units are joined until the end bit or the marker.
 * No key flag is set on the output.
 */
#include "H265RtpUnPacker.h"

#include "CodecName.h"

namespace av {

namespace {
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr int kFragmentationUnit = 49;
}  // namespace

bool H265RtpUnPacker::init(int, int) {
    format.codec = kCodecHevc;
    return true;
}

bool H265RtpUnPacker::unpack(const RtpPacket& packet, MediaPacket& out) {
    if (packet.data == nullptr || packet.size < 2) {
        return false;
    }
    const uint8_t* payload = packet.data;
    const size_t size = static_cast<size_t>(packet.size);
    // The NAL type is bits 1 to 6 of the first byte, and a payload of under 2 bytes has no full
    // header.
    const int type = (payload[0] >> 1) & 0x3F;
    if (type != kFragmentationUnit) {
        unit.clear();
        unit.append(kStartCode, sizeof(kStartCode));
        unit.append(payload, size);
        complete(packet.timestamp, out);
        return true;
    }
    if (size < 3) {
        return false;
    }
    const uint8_t fuHeader = payload[2];
    // On the start bit, or with nothing gathered, the header is rebuilt from F and the top
    // layer-id bit of the payload header, the FU type and the second byte. Bytes 0x62 0x01 with FU
    // header 0x93 give 0x26 0x01, type 19.
    if ((fuHeader & 0x80) != 0 || unit.size == 0) {
        const uint8_t header[2] = {
            static_cast<uint8_t>((payload[0] & 0x81) | ((fuHeader & 0x3F) << 1)), payload[1]};
        unit.clear();
        unit.append(kStartCode, sizeof(kStartCode));
        unit.append(header, sizeof(header));
    }
    // The 3 bytes skipped are the 2-byte payload header and the FU header.
    unit.append(payload + 3, size - 3);
    // A marker closes the unit even when the end bit is not set.
    if ((fuHeader & 0x40) == 0 && packet.marker == 0) {
        return false;
    }
    complete(packet.timestamp, out);
    return true;
}

void H265RtpUnPacker::reset() { unit.clear(); }

void H265RtpUnPacker::complete(uint32_t timestamp, MediaPacket& out) {
    out.setData(unit.data, unit.size);
    out.setType(MediaPacket::kVideo);
    out.setPts(timestamp);
    out.setDuration(0);
    unit.clear();
}

}  // namespace av

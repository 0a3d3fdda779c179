/*
 * Rebuilds one H.264 NAL unit per output, behind a four-byte start code, in one member buffer. The
 * unit comes from a single NAL unit payload or from FU-A and FU-B fragments joined until the end
 * bit. complete hands out the buffer, sets the key flag from the unit type, then clears the
 * buffer.
 */
#include "H264RtpUnPacker.h"

#include "CodecName.h"

namespace av {

namespace {
constexpr uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr int kFuA = 28;
constexpr int kFuB = 29;
}  // namespace

bool H264RtpUnPacker::init(int, int) {
    format.codec = kCodecH264;
    return true;
}

bool H264RtpUnPacker::unpack(const RtpPacket& packet, MediaPacket& out) {
    if (packet.data == nullptr || packet.size < 1) {
        return false;
    }
    const uint8_t* payload = packet.data;
    const size_t size = static_cast<size_t>(packet.size);
    // Types 28 and 29 are fragments; a payload of any other type is taken as one whole NAL unit.
    const int type = payload[0] & 0x1F;
    if (type != kFuA && type != kFuB) {
        unit.clear();
        unit.append(kStartCode, sizeof(kStartCode));
        unit.append(payload, size);
        complete(type, packet.timestamp, out);
        return true;
    }
    if (size < 2) {
        return false;
    }
    const uint8_t fuHeader = payload[1];
    // The start bit, or a fragment with nothing gathered, rebuilds the NAL header from the
    // indicator's F and NRI bits and the FU header's type. Indicator 0x7C with FU header 0x85
    // gives 0x65, an IDR slice.
    if ((fuHeader & 0x80) != 0 || unit.size == 0) {
        const uint8_t header = static_cast<uint8_t>((payload[0] & 0xE0) | (fuHeader & 0x1F));
        unit.clear();
        unit.append(kStartCode, sizeof(kStartCode));
        unit.append(&header, 1);
    }
    unit.append(payload + 2, size - 2);
    // Without the end bit (0x40) the unit stays open for the next fragment.
    if ((fuHeader & 0x40) == 0) {
        return false;
    }
    // Byte 4 is the NAL header that follows the start code.
    complete(unit.data[4] & 0x1F, packet.timestamp, out);
    return true;
}

void H264RtpUnPacker::reset() { unit.clear(); }

void H264RtpUnPacker::complete(int unitType, uint32_t timestamp, MediaPacket& out) {
    out.setData(unit.data, unit.size);
    out.setType(MediaPacket::kVideo);
    out.setPts(timestamp);
    out.setDuration(0);
    // 5 is an IDR slice, 7 an SPS and 8 a PPS.
    const bool key = unitType == 5 || unitType == 7 || unitType == 8;
    out.setFlags(key ? MediaPacket::kKeyFrame : 0);
    unit.clear();
}

}  // namespace av

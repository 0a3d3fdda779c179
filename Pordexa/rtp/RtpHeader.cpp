/*
 * Turns the bytes of a received datagram into an RtpHeader, and writes the fixed header for
 * sending. parse checks each variable part (the CSRC list, the extension and the padding) against
 * the bytes still left before it reads that part. On success, extensionData and payload therefore
 * point inside the given bytes. writeFixed writes only the 12 fixed bytes.
 */
#include "RtpHeader.h"

namespace rtp {

bool RtpHeader::parse(const uint8_t* bytes, size_t length) {
    // The version is in the top two bits of the first byte: 0x80 >> 6 gives 2.
    if (bytes == nullptr || length < kFixedSize || (bytes[0] >> 6) != 2) {
        return false;
    }
    padding = (bytes[0] & 0x20) != 0;
    extension = (bytes[0] & 0x10) != 0;
    csrcCount = bytes[0] & 0x0F;
    marker = (bytes[1] & 0x80) != 0;
    payloadType = bytes[1] & 0x7F;
    sequence = readUint16(bytes + 2);
    timestamp = readUint32(bytes + 4);
    ssrc = readUint32(bytes + 8);

    // Each CSRC takes 4 bytes, so with csrcCount 3 the extension or the payload starts at byte 24.
    size_t offset = kFixedSize + 4u * csrcCount;
    if (offset > length) {
        return false;
    }
    extensionProfile = 0;
    extensionData = nullptr;
    extensionLength = 0;
    if (extension) {
        if (length - offset < 4) {
            return false;
        }
        extensionProfile = readUint16(bytes + offset);
        const size_t words = readUint16(bytes + offset + 2);
        offset += 4;
        // Dividing the bytes left, rather than multiplying words by 4, avoids the multiplication:
        // with 10 bytes left, 2 words fit and 3 do not.
        if ((length - offset) / 4 < words) {
            return false;
        }
        extensionData = bytes + offset;
        extensionLength = words * 4;
        offset += extensionLength;
    }
    size_t end = length;
    if (padding) {
        // The last byte counts the padding, itself included.
        const size_t count = bytes[length - 1];
        // A count of 0, or a count that reaches back into the header or the extension, makes the
        // packet invalid.
        if (count == 0 || count > end - offset) {
            return false;
        }
        end -= count;
    }
    payload = bytes + offset;
    payloadLength = end - offset;
    return true;
}

void RtpHeader::writeFixed(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequence,
                           uint32_t timestamp, uint32_t ssrc) {
    out[0] = 0x80;
    out[1] = static_cast<uint8_t>((marker ? 0x80 : 0) | (payloadType & 0x7F));
    writeUint16(out + 2, sequence);
    writeUint32(out + 4, timestamp);
    writeUint32(out + 8, ssrc);
}

}  // namespace rtp

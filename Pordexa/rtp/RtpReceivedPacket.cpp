/*
 * Wraps one datagram and its parsed header, and keeps the bytes alive so that the header's payload
 * and extension pointers stay valid for as long as the packet lives.
 */
#include "RtpReceivedPacket.h"

namespace rtp {

// Null bytes give an empty vector, which parse rejects.
RtpReceivedPacket::RtpReceivedPacket(const uint8_t* bytes, size_t length)
    : RtpReceivedPacket(bytes == nullptr ? std::vector<uint8_t>()
                                         : std::vector<uint8_t>(bytes, bytes + length)) {}

RtpReceivedPacket::RtpReceivedPacket(std::vector<uint8_t>&& bytes) : datagram(std::move(bytes)) {
    valid = header.parse(datagram.data(), datagram.size());
    extendedSequence = header.sequence;
}

int RtpReceivedPacket::getFirstExtensionByte() const {
    return header.extensionLength > 0 ? header.extensionData[0] : -1;
}

}  // namespace rtp

/*
 * Builds and parses RTCP compound packets. RtcpWriter appends packets to one byte vector:
 * beginPacket writes a header with a zero length, the body is appended, and endPacket pads it to
 * 32 bits and fills in the length. RtcpReader first walks the whole datagram's chain of headers in
 * validate, then walks it again, handing each SR, RR, SDES and BYE body, without padding, to the
 * visitor. Other packet types, such as APP, are stepped over.
 */
#include "RtcpPacket.h"

#include "RtpHeader.h"

namespace rtp {

namespace {

// 31 is the largest value the 5-bit count field holds.
constexpr size_t kMaxBlocks = 31;
// 255 is the largest value an 8-bit length octet holds.
constexpr size_t kMaxText = 255;
constexpr uint8_t kSdesEnd = 0;
constexpr uint8_t kSdesCname = 1;
constexpr size_t kSenderInfoSize = 20;
// Sender info is five words and a report block six.
constexpr size_t kBlockSize = 24;

void appendUint32(std::vector<uint8_t>& out, uint32_t value) {
    uint8_t word[4];
    writeUint32(word, value);
    out.insert(out.end(), word, word + 4);
}

// Writes a length octet, then that many bytes; a 300-byte text becomes 255 followed by its first
// 255 bytes.
void appendText(std::vector<uint8_t>& out, const std::string& text) {
    const size_t n = text.size() < kMaxText ? text.size() : kMaxText;
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), text.begin(), text.begin() + static_cast<std::ptrdiff_t>(n));
}

// Reads the 24 bytes at p; callers check that they lie inside the body.
RtcpReportBlock readBlock(const uint8_t* p) {
    RtcpReportBlock block;
    block.ssrc = readUint32(p);
    block.fractionLost = p[4];
    uint32_t lost = (static_cast<uint32_t>(p[5]) << 16) | (static_cast<uint32_t>(p[6]) << 8) | p[7];
    // Sign-extends the 24-bit field: FF FF FE becomes 0xFFFFFFFE, which is -2.
    if ((lost & 0x800000u) != 0) {
        lost |= 0xFF000000u;  // 24-bit two's complement
    }
    block.cumulativeLost = static_cast<int32_t>(lost);
    block.highestSequence = readUint32(p + 8);
    block.jitter = readUint32(p + 12);
    block.lastSenderReport = readUint32(p + 16);
    block.delaySinceLastSenderReport = readUint32(p + 20);
    return block;
}

}  // namespace

// Writes version 2 in the top two bits with no padding bit and the count in the low five bits. The
// length stays zero until endPacket, which must be given the returned offset before any other
// packet is begun.
size_t RtcpWriter::beginPacket(uint8_t count, uint8_t type) {
    const size_t offset = out.size();
    out.push_back(static_cast<uint8_t>(0x80 | (count & 0x1F)));
    out.push_back(type);
    out.push_back(0);
    out.push_back(0);
    return offset;
}

void RtcpWriter::endPacket(size_t offset) {
    // Example: an SDES packet with CNAME "ab" holds 4 + 4 + 1 + 1 + 2 + 1 = 13 bytes, padded to
    // 16; its length field is 16 / 4 - 1 = 3.
    while ((out.size() - offset) % 4 != 0) {
        out.push_back(0);
    }
    writeUint16(out.data() + offset + 2, static_cast<uint16_t>((out.size() - offset) / 4 - 1));
}

void RtcpWriter::addReport(uint32_t ssrc, const RtcpSenderInfo* info,
                           const std::vector<RtcpReportBlock>& blocks) {
    // Blocks past the 31st are dropped.
    const size_t count = blocks.size() < kMaxBlocks ? blocks.size() : kMaxBlocks;
    const size_t offset = beginPacket(static_cast<uint8_t>(count),
                                      info != nullptr ? kRtcpSenderReport : kRtcpReceiverReport);
    appendUint32(out, ssrc);
    if (info != nullptr) {
        appendUint32(out, info->ntpSeconds);
        appendUint32(out, info->ntpFraction);
        appendUint32(out, info->rtpTimestamp);
        appendUint32(out, info->packetCount);
        appendUint32(out, info->octetCount);
    }
    for (size_t i = 0; i < count; ++i) {
        const RtcpReportBlock& b = blocks[i];
        appendUint32(out, b.ssrc);
        int32_t lost = b.cumulativeLost;
        // Clamps to the signed 24-bit range so that the mask below keeps the sign; -1 goes out as
        // FF FF FF.
        lost = lost > 0x7FFFFF ? 0x7FFFFF : (lost < -0x800000 ? -0x800000 : lost);
        appendUint32(out, (static_cast<uint32_t>(b.fractionLost) << 24) |
                              (static_cast<uint32_t>(lost) & 0xFFFFFFu));
        appendUint32(out, b.highestSequence);
        appendUint32(out, b.jitter);
        appendUint32(out, b.lastSenderReport);
        appendUint32(out, b.delaySinceLastSenderReport);
    }
    endPacket(offset);
}

void RtcpWriter::addSourceDescription(uint32_t ssrc, const std::string& cname) {
    const size_t offset = beginPacket(1, kRtcpSourceDescription);
    appendUint32(out, ssrc);
    out.push_back(kSdesCname);
    appendText(out, cname);
    // The item list ends with a null octet; endPacket pads the chunk to 32 bits.
    out.push_back(kSdesEnd);
    endPacket(offset);
}

void RtcpWriter::addBye(uint32_t ssrc, const std::string& reason) {
    const size_t offset = beginPacket(1, kRtcpBye);
    appendUint32(out, ssrc);
    // With an empty reason the BYE carries only the SSRC.
    if (!reason.empty()) {
        appendText(out, reason);
    }
    endPacket(offset);
}

// The datagram must be a whole number of words and must open with an SR or RR. Each header must
// carry version 2 and a length that fits what is left. A padded packet must be the last one, and
// its final octet must be nonzero and no larger than its body.
bool RtcpReader::validate(const uint8_t* bytes, size_t length) {
    if (bytes == nullptr || length < 4 || length % 4 != 0) {
        return false;
    }
    if (bytes[1] != kRtcpSenderReport && bytes[1] != kRtcpReceiverReport) {
        return false;
    }
    size_t offset = 0;
    while (offset < length) {
        if (length - offset < 4 || (bytes[offset] >> 6) != 2) {
            return false;
        }
        // The length field counts words less one: 0 means a packet of the 4-byte header alone.
        const size_t size = 4u * (readUint16(bytes + offset + 2) + 1u);
        if (size > length - offset) {
            return false;
        }
        const bool padded = (bytes[offset] & 0x20) != 0;
        if (padded &&
            (offset + size != length || bytes[length - 1] == 0 || bytes[length - 1] > size - 4)) {
            return false;
        }
        offset += size;
    }
    return offset == length;
}

// Runs only after validate has passed, so the sizes and padding read here need no further checks.
bool RtcpReader::read(const uint8_t* bytes, size_t length, RtcpVisitor& visitor) {
    if (!validate(bytes, length)) {
        return false;
    }
    for (size_t offset = 0; offset < length;) {
        const size_t size = 4u * (readUint16(bytes + offset + 2) + 1u);
        const bool padded = (bytes[offset] & 0x20) != 0;
        // Only the last packet can be padded, so its final octet is the padding count that is
        // subtracted.
        const size_t body = size - 4 - (padded ? bytes[length - 1] : 0);
        visitPacket(bytes[offset + 1], bytes[offset] & 0x1F, bytes + offset + 4, body, visitor);
        offset += size;
    }
    return true;
}

void RtcpReader::visitPacket(uint8_t type, uint8_t count, const uint8_t* body, size_t length,
                             RtcpVisitor& visitor) {
    if (type == kRtcpSenderReport || type == kRtcpReceiverReport) {
        // An RR body begins with the SSRC alone; an SR body adds 20 bytes of sender info. A body
        // shorter than that is skipped without a call.
        const size_t head = type == kRtcpSenderReport ? 4 + kSenderInfoSize : 4;
        if (length < head) {
            return;
        }
        const uint32_t ssrc = readUint32(body);
        if (type == kRtcpSenderReport) {
            RtcpSenderInfo info;
            info.ntpSeconds = readUint32(body + 4);
            info.ntpFraction = readUint32(body + 8);
            info.rtpTimestamp = readUint32(body + 12);
            info.packetCount = readUint32(body + 16);
            info.octetCount = readUint32(body + 20);
            visitor.onSenderReport(ssrc, info);
        } else {
            visitor.onReceiverReport(ssrc);
        }
        // Blocks that would run past the body are left out, even when the count claims more.
        for (size_t i = 0; i < count && head + (i + 1) * kBlockSize <= length; ++i) {
            visitor.onReportBlock(ssrc, readBlock(body + head + i * kBlockSize));
        }
    } else if (type == kRtcpSourceDescription) {
        visitSourceDescription(count, body, length, visitor);
    } else if (type == kRtcpBye) {
        visitBye(count, body, length, visitor);
    }
}

void RtcpReader::visitSourceDescription(uint8_t count, const uint8_t* body, size_t length,
                                        RtcpVisitor& visitor) {
    size_t offset = 0;
    // Each chunk needs at least its 4-byte SSRC.
    for (uint8_t chunk = 0; chunk < count && length - offset >= 4; ++chunk) {
        const uint32_t ssrc = readUint32(body + offset);
        offset += 4;
        // Items until the null octet; then the chunk is padded to 32 bits.
        while (offset < length && body[offset] != kSdesEnd) {
            // An item whose length octet runs past the body ends the whole SDES packet.
            if (length - offset < 2 || length - offset - 2 < body[offset + 1]) {
                return;
            }
            const uint8_t item = body[offset];
            const size_t size = body[offset + 1];
            if (item == kSdesCname) {
                visitor.onCname(
                    ssrc, std::string(reinterpret_cast<const char*>(body + offset + 2), size));
            }
            offset += 2 + size;
        }
        // Steps past the null octet to the next word: a null at offset 10 gives (10 + 4) & ~3 =
        // 12. If no null was found, offset equals length, this goes beyond it, and the loop stops.
        offset = (offset + 4) & ~static_cast<size_t>(3);
        if (offset > length) {
            return;
        }
    }
}

void RtcpReader::visitBye(uint8_t count, const uint8_t* body, size_t length, RtcpVisitor& visitor) {
    // A BYE holds count SSRCs, then an optional reason with a length octet.
    const size_t ssrcBytes = 4u * count;
    if (ssrcBytes > length) {
        return;
    }
    std::string reason;
    // The reason is taken only when its length octet and its bytes fit; otherwise the visitor gets
    // an empty reason.
    if (length > ssrcBytes && length - ssrcBytes - 1 >= body[ssrcBytes]) {
        reason.assign(reinterpret_cast<const char*>(body + ssrcBytes + 1), body[ssrcBytes]);
    }
    // Every listed SSRC is reported with the same reason.
    for (uint8_t i = 0; i < count; ++i) {
        visitor.onBye(readUint32(body + 4u * i), reason);
    }
}

}  // namespace rtp

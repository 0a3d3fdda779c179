#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "RtpHeader.h"

namespace rtp {

/// One received RTP packet: its own copy of the datagram, the parsed header, the
/// 32-bit extended sequence number of its source (the 16-bit number plus 65536
/// times the wraps seen), the sender's address and the millisecond clock when it
/// arrived. Whoever holds it owns it; one thread at a time.
class RtpReceivedPacket {
public:
    /// Copies and parses a datagram; isValid() tells whether it was an RTP packet.
    RtpReceivedPacket(const uint8_t* bytes, size_t length);
    /// Takes the datagram's bytes over and parses them.
    explicit RtpReceivedPacket(std::vector<uint8_t>&& bytes);
    RtpReceivedPacket(const RtpReceivedPacket&) = delete;
    RtpReceivedPacket& operator=(const RtpReceivedPacket&) = delete;
    virtual ~RtpReceivedPacket() = default;

    bool isValid() const { return valid; }
    const RtpHeader& getHeader() const { return header; }
    const uint8_t* getPayload() const { return header.payload; }
    size_t getPayloadLength() const { return header.payloadLength; }
    uint32_t getTimestamp() const { return header.timestamp; }
    uint32_t getSsrc() const { return header.ssrc; }
    uint8_t getPayloadType() const { return header.payloadType; }
    bool hasMarker() const { return header.marker; }
    uint16_t getSequence() const { return header.sequence; }
    /// The first byte of the header extension's data; -1 without extension data.
    int getFirstExtensionByte() const;

    uint32_t getExtendedSequence() const { return extendedSequence; }
    void setExtendedSequence(uint32_t value) { extendedSequence = value; }
    uint64_t getReceiveTime() const { return receiveTime; }
    void setReceiveTime(uint64_t ms) { receiveTime = ms; }
    /// The sender's IPv4 address (host order) and port, 0 when not known.
    uint32_t getSenderIp() const { return senderIp; }
    uint16_t getSenderPort() const { return senderPort; }
    void setSender(uint32_t ip, uint16_t port) {
        senderIp = ip;
        senderPort = port;
    }

private:
    std::vector<uint8_t> datagram;
    RtpHeader header;
    bool valid = false;
    uint32_t extendedSequence = 0;
    uint64_t receiveTime = 0;
    uint32_t senderIp = 0;
    uint16_t senderPort = 0;
};

using RtpReceivedPacketPtr = std::unique_ptr<RtpReceivedPacket>;

}  // namespace rtp

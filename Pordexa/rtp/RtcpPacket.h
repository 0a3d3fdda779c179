#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace rtp {

/// The sender information of a sender report (RFC 3550, section 6.4.1).
struct RtcpSenderInfo {
    uint32_t ntpSeconds = 0;   ///< NTP time stamp, whole seconds since 1900
    uint32_t ntpFraction = 0;  ///< NTP time stamp, fraction of a second (1/2^32)
    uint32_t rtpTimestamp = 0;
    uint32_t packetCount = 0;
    uint32_t octetCount = 0;
};

/// One reception report block (RFC 3550, section 6.4.1).
struct RtcpReportBlock {
    uint32_t ssrc = 0;
    uint8_t fractionLost = 0;
    int32_t cumulativeLost = 0;  ///< 24 bits on the wire, clamped to them
    uint32_t highestSequence = 0;
    uint32_t jitter = 0;
    uint32_t lastSenderReport = 0;            ///< middle 32 bits of the last SR's NTP time stamp
    uint32_t delaySinceLastSenderReport = 0;  ///< in 1/65536 s
};

/// Writes one RTCP compound packet: a sender or receiver report first, then the
/// source description with the CNAME, then optionally a BYE (RFC 3550, 6.1). One owner.
class RtcpWriter {
public:
    /// Starts a sender report (when info is not null) or a receiver report of ssrc
    /// with up to 31 report blocks (more are left out).
    void addReport(uint32_t ssrc, const RtcpSenderInfo* info,
                   const std::vector<RtcpReportBlock>& blocks);
    /// A source description chunk of ssrc with its CNAME (cut at 255 bytes).
    void addSourceDescription(uint32_t ssrc, const std::string& cname);
    /// A BYE of ssrc with the reason (cut at 255 bytes; none when empty).
    void addBye(uint32_t ssrc, const std::string& reason);

    const std::vector<uint8_t>& bytes() const { return out; }
    void clear() { out.clear(); }

private:
    /// Appends the 4-byte common header; returns the header's offset.
    size_t beginPacket(uint8_t count, uint8_t type);
    /// Pads the packet that starts at offset to 32 bits and writes its length.
    void endPacket(size_t offset);

    std::vector<uint8_t> out;
};

/// Receives what RtcpReader finds in a compound packet, in packet order.
class RtcpVisitor {
public:
    virtual ~RtcpVisitor() = default;
    virtual void onSenderReport(uint32_t ssrc, const RtcpSenderInfo& info) = 0;
    virtual void onReceiverReport(uint32_t ssrc) = 0;
    virtual void onReportBlock(uint32_t reporter, const RtcpReportBlock& block) = 0;
    virtual void onCname(uint32_t ssrc, const std::string& cname) = 0;
    virtual void onBye(uint32_t ssrc, const std::string& reason) = 0;
};

/// Reads a received compound packet (outside input). The whole packet is checked
/// first as RFC 3550, appendix A.2 says (version 2 throughout, a sender or receiver
/// report first, padding only in the last packet, lengths that add up to the
/// datagram, report blocks and items inside their packets); nothing of an invalid
/// compound is visited. Stateless; any thread.
class RtcpReader {
public:
    /// True when the compound was valid and has been visited.
    static bool read(const uint8_t* bytes, size_t length, RtcpVisitor& visitor);

private:
    static bool validate(const uint8_t* bytes, size_t length);
    static void visitPacket(uint8_t type, uint8_t count, const uint8_t* body, size_t length,
                            RtcpVisitor& visitor);
    static void visitSourceDescription(uint8_t count, const uint8_t* body, size_t length,
                                       RtcpVisitor& visitor);
    static void visitBye(uint8_t count, const uint8_t* body, size_t length, RtcpVisitor& visitor);
};

/// RTCP packet types.
enum RtcpType : uint8_t {
    kRtcpSenderReport = 200,
    kRtcpReceiverReport = 201,
    kRtcpSourceDescription = 202,
    kRtcpBye = 203,
    kRtcpApplication = 204,
};

}  // namespace rtp

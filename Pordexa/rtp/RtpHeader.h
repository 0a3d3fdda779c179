#pragma once

#include <cstddef>
#include <cstdint>

namespace rtp {

/// The header of one RTP packet (RFC 3550, section 5.1) and where its payload lies.
/// A plain value; parse and write keep no state and may run on any thread.
struct RtpHeader {
    /// Size of the fixed header: what every packet starts with.
    static constexpr size_t kFixedSize = 12;

    bool padding = false;
    bool extension = false;
    uint8_t csrcCount = 0;
    bool marker = false;
    uint8_t payloadType = 0;
    uint16_t sequence = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    /// The extension's profile word and data (without its 4-byte head); data is
    /// null and the length 0 when the packet has no extension.
    uint16_t extensionProfile = 0;
    const uint8_t* extensionData = nullptr;
    size_t extensionLength = 0;
    /// The payload: behind the CSRC list and the extension, before the padding.
    const uint8_t* payload = nullptr;
    size_t payloadLength = 0;

    /// Reads a received packet (outside input): version 2, the CSRC list, the
    /// extension and the padding must all fit in the bytes given, and the padding
    /// count must be at least 1. False (the packet is to be dropped) otherwise.
    /// The pointers of the result point into `bytes`.
    bool parse(const uint8_t* bytes, size_t length);

    /// Writes the 12-byte fixed header of a packet without CSRC list, extension or
    /// padding (version 2, marker, payload type, sequence, timestamp, SSRC) into
    /// out, which has room for kFixedSize bytes.
    static void writeFixed(uint8_t* out, bool marker, uint8_t payloadType, uint16_t sequence,
                           uint32_t timestamp, uint32_t ssrc);
};

/// Big-endian reads and writes of the wire formats.
inline uint16_t readUint16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
inline uint32_t readUint32(const uint8_t* p) {
    return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
           (static_cast<uint32_t>(p[2]) << 8) | p[3];
}
inline void writeUint16(uint8_t* p, uint16_t value) {
    p[0] = static_cast<uint8_t>(value >> 8);
    p[1] = static_cast<uint8_t>(value);
}
inline void writeUint32(uint8_t* p, uint32_t value) {
    p[0] = static_cast<uint8_t>(value >> 24);
    p[1] = static_cast<uint8_t>(value >> 16);
    p[2] = static_cast<uint8_t>(value >> 8);
    p[3] = static_cast<uint8_t>(value);
}

}  // namespace rtp

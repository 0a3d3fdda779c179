/*
 * Tests RtpHeader::parse on hand-built packets, RtpReceivedPacket's view of a header extension,
 * and RtpHeader::writeFixed's byte layout. packet() puts a fixed 12-byte header with set values
 * before a chosen tail, and only its first byte changes, so each case varies the version, CSRC
 * count, extension and padding bits.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtpHeader.h"
#include "RtpReceivedPacket.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A packet: first byte b0, then marker/type, sequence 0x0102, timestamp 0x0A0B0C0D,
// SSRC 0x11223344, then the rest.
Bytes packet(uint8_t b0, const Bytes& rest) {
    // 0xE0 is the marker bit with payload type 0x60; the checks below expect both.
    const uint8_t head[] = {b0, 0xE0, 0x01, 0x02, 0x0A, 0x0B, 0x0C, 0x0D, 0x11, 0x22, 0x33, 0x44};
    Bytes p(head, head + sizeof(head));
    for (uint8_t b : rest) {
        p.push_back(b);
    }
    return p;
}

struct ParseCase {
    const char* name;
    Bytes bytes;
    bool valid;
    std::string payload;  // when valid
};

TEST(RtpHeader, ParseFollowsTheFixedHeaderCsrcListExtensionAndPadding) {
    // First bytes: 0x80 is version 2, 0x82 adds two CSRCs (8 bytes), 0x90 sets the extension bit,
    // 0xA0 padding, 0xB0 both. The last payload byte counts the padding including itself, so
    // {'p','q',0,0,3} keeps "pq"; a count of 0 or one past the payload is rejected.
    const ParseCase cases[] = {
        {"plain", packet(0x80, {'a', 'b'}), true, "ab"},
        {"no payload", packet(0x80, {}), true, ""},
        {"eleven bytes", Bytes(11, 0x80), false, ""},
        {"version 1", packet(0x40, {'a'}), false, ""},
        {"version 3", packet(0xC0, {'a'}), false, ""},
        {"two CSRCs skipped", packet(0x82, {0, 0, 0, 1, 0, 0, 0, 2, 'x'}), true, "x"},
        {"CSRC list cut short", packet(0x82, {0, 0, 0, 1, 0, 0}), false, ""},
        {"extension of one word", packet(0x90, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 'p'}), true, "p"},
        {"empty extension", packet(0x90, {0xBE, 0xDE, 0, 0, 'p'}), true, "p"},
        {"extension head cut short", packet(0x90, {0xBE, 0xDE, 0}), false, ""},
        {"extension longer than the packet", packet(0x90, {0xBE, 0xDE, 0, 2, 1, 2, 3, 4}), false,
         ""},
        {"extension length near 65535 words", packet(0x90, {0xBE, 0xDE, 0xFF, 0xFF, 1}), false, ""},
        {"padding removed", packet(0xA0, {'p', 'q', 0, 0, 3}), true, "pq"},
        {"padding of the whole payload", packet(0xA0, {0, 2}), true, ""},
        {"padding count 0", packet(0xA0, {'p', 0}), false, ""},
        {"padding beyond the payload", packet(0xA0, {'p', 3}), false, ""},
        {"padding into the extension", packet(0xB0, {0xBE, 0xDE, 0, 1, 1, 2, 3, 4, 'p', 3}), false,
         ""},
    };
    for (const auto& c : cases) {
        rtp::RtpHeader h;
        const bool valid = h.parse(c.bytes.data(), c.bytes.size());
        EXPECT_EQ(c.valid, valid) << c.name;
        // Header fields are compared only when both sides say valid, so a wrong verdict fails just
        // once.
        if (valid && c.valid) {
            EXPECT_EQ(c.payload,
                      std::string(reinterpret_cast<const char*>(h.payload), h.payloadLength))
                << c.name;
            EXPECT_TRUE(h.marker) << c.name;
            EXPECT_EQ(0x60, h.payloadType) << c.name;
            EXPECT_EQ(0x0102, h.sequence) << c.name;
            EXPECT_EQ(0x0A0B0C0Du, h.timestamp) << c.name;
            EXPECT_EQ(0x11223344u, h.ssrc) << c.name;
        }
    }
}

TEST(RtpHeader, ExtensionDataIsFoundBehindItsHead) {
    const Bytes p = packet(0x90, {0xBE, 0xDE, 0, 1, 0x20, 2, 3, 4, 'p'});
    rtp::RtpReceivedPacket received(p.data(), p.size());
    ASSERT_TRUE(received.isValid());
    EXPECT_EQ(0xBEDE, received.getHeader().extensionProfile);
    // extensionLength is in bytes here: one word of data gives 4.
    EXPECT_EQ(4u, received.getHeader().extensionLength);
    EXPECT_EQ(0x20, received.getFirstExtensionByte());
    const Bytes plain = packet(0x80, {'p'});
    // Without an extension the first extension byte is -1.
    EXPECT_EQ(-1, rtp::RtpReceivedPacket(plain.data(), plain.size()).getFirstExtensionByte());
}

TEST(RtpHeader, WriteFixedGivesVersionTwoMarkerTypeAndBigEndianFields) {
    uint8_t out[rtp::RtpHeader::kFixedSize] = {};
    rtp::RtpHeader::writeFixed(out, true, 96, 1, 0x01020304, 0xA1B2C3D4);
    // 0xE0 is the marker with type 96; the other fields are big-endian.
    EXPECT_EQ((Bytes{0x80, 0xE0, 0, 1, 1, 2, 3, 4, 0xA1, 0xB2, 0xC3, 0xD4}),
              Bytes(out, out + sizeof(out)));
    rtp::RtpHeader::writeFixed(out, false, 0xFF, 0xFFFF, 0, 0);
    EXPECT_EQ(0x7F, out[1]);  // the payload type keeps to its 7 bits
    rtp::RtpHeader h;
    // Parsing the written header back gives the same marker and sequence.
    ASSERT_TRUE(h.parse(out, sizeof(out)));
    EXPECT_FALSE(h.marker);
    EXPECT_EQ(0xFFFF, h.sequence);
}

}  // namespace

/*
 * Tests RtcpWriter and RtcpReader against each other: the writer builds a compound of a sender or
 * receiver report, a CNAME description and a BYE, and the reader walks it and calls a visitor.
 * Recorder turns each call into a line of text and readBack gives {"invalid"} when read returns
 * false, so each test compares lists of strings. The tests also pin the byte layout of a report
 * head, the compounds rejected whole, and items dropped when they overrun their packet.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtcpPacket.h"
#include "RtpHeader.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes down what the reader finds, one line per item.
struct Recorder : rtp::RtcpVisitor {
    std::vector<std::string> seen;
    void onSenderReport(uint32_t ssrc, const rtp::RtcpSenderInfo& i) override {
        seen.push_back("SR " + std::to_string(ssrc) + " " + std::to_string(i.ntpSeconds) + " " +
                       std::to_string(i.ntpFraction) + " " + std::to_string(i.rtpTimestamp) + " " +
                       std::to_string(i.packetCount) + " " + std::to_string(i.octetCount));
    }
    void onReceiverReport(uint32_t ssrc) override { seen.push_back("RR " + std::to_string(ssrc)); }
    void onReportBlock(uint32_t reporter, const rtp::RtcpReportBlock& b) override {
        seen.push_back("block " + std::to_string(reporter) + " " + std::to_string(b.ssrc) + " " +
                       std::to_string(b.fractionLost) + " " + std::to_string(b.cumulativeLost) +
                       " " + std::to_string(b.highestSequence) + " " + std::to_string(b.jitter) +
                       " " + std::to_string(b.lastSenderReport) + " " +
                       std::to_string(b.delaySinceLastSenderReport));
    }
    void onCname(uint32_t ssrc, const std::string& cname) override {
        seen.push_back("CNAME " + std::to_string(ssrc) + " " + cname);
    }
    void onBye(uint32_t ssrc, const std::string& reason) override {
        seen.push_back("BYE " + std::to_string(ssrc) + " " + reason);
    }
};

std::vector<std::string> readBack(const Bytes& bytes) {
    Recorder r;
    if (!rtp::RtcpReader::read(bytes.data(), bytes.size(), r)) {
        return {"invalid"};
    }
    return r.seen;
}

TEST(RtcpPacket, WrittenCompoundsReadBackItemByItem) {
    // Fields in the order the SR line prints them; 0x80000000 reads back as 2147483648.
    rtp::RtcpSenderInfo info{3900000000u, 0x80000000u, 123456, 10, 11600};
    rtp::RtcpReportBlock block;
    block.ssrc = 77;
    block.fractionLost = 64;
    // A negative cumulative loss and a sequence of 65545, past 16 bits, must come back unchanged;
    // 0x12345678 prints as 305419896.
    block.cumulativeLost = -3;
    block.highestSequence = 65536 + 9;
    block.jitter = 12;
    block.lastSenderReport = 0x12345678;
    block.delaySinceLastSenderReport = 65536;

    rtp::RtcpWriter writer;
    writer.addReport(5, &info, {block});
    writer.addSourceDescription(5, "pordexa@host");
    writer.addBye(5, "session closed");
    EXPECT_EQ((std::vector<std::string>{
                  "SR 5 3900000000 2147483648 123456 10 11600",
                  "block 5 77 64 -3 65545 12 305419896 65536",
                  "CNAME 5 pordexa@host",
                  "BYE 5 session closed",
              }),
              readBack(writer.bytes()));
    // The compound's size is a whole number of 32-bit words.
    EXPECT_EQ(0u, writer.bytes().size() % 4);

    writer.clear();
    // No sender info makes a receiver report, read as RR; the empty reason still prints its
    // trailing space.
    writer.addReport(6, nullptr, {});
    writer.addSourceDescription(6, "abc");  // a CNAME that ends right at a word
    writer.addBye(6, "");
    EXPECT_EQ((std::vector<std::string>{"RR 6", "CNAME 6 abc", "BYE 6 "}),
              readBack(writer.bytes()));
}

TEST(RtcpPacket, AReportBeginsWithVersionTypeAndLengthInWords) {
    rtp::RtcpWriter writer;
    writer.addReport(0x01020304, nullptr, {});
    // 0x80 is version 2 with no padding and no blocks, 201 the receiver report type, and length 1
    // counts the 8 bytes as 2 words minus one.
    EXPECT_EQ((Bytes{0x80, 201, 0, 1, 1, 2, 3, 4}), writer.bytes());
    writer.clear();
    writer.addReport(1, nullptr, std::vector<rtp::RtcpReportBlock>(40));
    // The block count has 5 bits, so 40 blocks are cut to 31: 4 + 4 + 31 * 24 = 752 bytes.
    EXPECT_EQ(0x80 | 31, writer.bytes()[0]);  // at most 31 blocks
    EXPECT_EQ(4u + 4u + 31u * 24u, writer.bytes().size());
}

TEST(RtcpPacket, InvalidCompoundsAreNotVisitedAtAll) {
    rtp::RtcpWriter writer;
    writer.addReport(5, nullptr, {});
    writer.addSourceDescription(5, "x");
    const Bytes good = writer.bytes();
    ASSERT_NE((std::vector<std::string>{"invalid"}), readBack(good));

    struct Case {
        const char* name;
        Bytes bytes;
    };
    // The receiver report is the first 8 bytes, so index 8 starts the SDES packet these cases
    // alter.
    Bytes sdesFirst(good.begin() + 8, good.end());
    Bytes wrongVersion = good;
    wrongVersion[8] = 0x41;
    Bytes lengthTooLong = good;
    // Byte 3 is the low byte of the report's length.
    lengthTooLong[3] = 9;
    Bytes cutShort(good.begin(), good.end() - 4);
    Bytes paddingInFirst = good;
    paddingInFirst[0] |= 0x20;
    Bytes paddingTooLarge = good;
    paddingTooLarge[8] |= 0x20;
    // Sets padding on the last packet and makes its final byte, the padding count, 40.
    paddingTooLarge.back() = 40;
    const Case cases[] = {
        {"empty", {}},
        {"not a report first", sdesFirst},
        {"a later packet of version 1", wrongVersion},
        {"length beyond the datagram", lengthTooLong},
        {"datagram cut inside a packet", cutShort},
        {"padding before the last packet", paddingInFirst},
        {"padding larger than the packet", paddingTooLarge},
        {"odd length", Bytes{0x80, 201, 0, 0, 1}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ((std::vector<std::string>{"invalid"}), readBack(c.bytes)) << c.name;
    }
}

TEST(RtcpPacket, ItemsThatOverrunTheirPacketAreCutOff) {
    // A receiver report that claims two blocks but carries none, an SDES item
    // longer than its packet, and a BYE whose reason overruns.
    const Bytes bytes = {0x82, 201, 0, 1, 0, 0, 0, 9,                   // RR, 2 blocks, 8 bytes
                         0x81, 202, 0, 2, 0, 0, 0, 9, 1,  200, 0,   0,  // CNAME of 200 bytes
                         0x81, 203, 0, 2, 0, 0, 0, 9, 50, 'a', 'b', 'c'};
    EXPECT_EQ((std::vector<std::string>{"RR 9", "BYE 9 "}), readBack(bytes));
}

}  // namespace

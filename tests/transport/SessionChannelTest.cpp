/*
 * Runs the sending and receiving RTP media channels over loopback UDP against a test peer. The
 * sending channel is checked for the timestamps it puts on the wire, for dropping media before
 * play, and for its name. The receiving channel is checked for the small packets it sends once
 * given a peer, for delivering A-law units and logging statistics, and for still delivering after
 * stop. Log output goes through a plain function into a global list.
 */
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "CLog.h"
#include "ChannelTestSupport.h"
#include "CodecName.h"
#include "RecvRtpMediaChannel.h"
#include "SendRtpMediaChannel.h"

namespace {

using transport_test::Bytes;
using transport_test::mediaPacket;
using transport_test::RecordingSink;
using transport_test::rtpDatagram;
using transport_test::UdpPeer;

// The packet asks for payload type 0 and no marker, yet the wire below shows 96, so the channel
// writes its own type.
av::RtpPacket rtpPacket(const Bytes& payload, uint32_t timestamp) {
    return transport_test::packetOf(payload, timestamp, 0, 0);
}

TEST(SendRtpMediaChannel, TimestampsOnTheWireKeepThePacketsOwnSpacing) {
    UdpPeer peer;
    av::SendRtpMediaChannel channel;
    ASSERT_EQ(0, channel.open("127.0.0.1:0", ""));
    channel.setPeerAddr("127.0.0.1", peer.port);
    const Bytes payload = {1};
    for (uint32_t ts : {3000u, 3000u, 6000u, 6000u, 9000u}) {
        auto packet = rtpPacket(payload, ts);
        EXPECT_EQ(0, channel.sendPacket(packet));
    }
    std::vector<uint32_t> onWire;
    for (int i = 0; i < 5; ++i) {
        const Bytes d = peer.receive();
        ASSERT_EQ(13u, d.size()) << i;
        EXPECT_EQ(96, d[1] & 0x7F);
        onWire.push_back(rtp::readUint32(d.data() + 4));
    }
    // The starting timestamp is the channel's own, so only the gaps are compared: 3000, 3000,
    // 6000, 6000, 9000 become t, t, t + 3000, t + 3000, t + 6000.
    const uint32_t t = onWire[0];
    EXPECT_EQ((std::vector<uint32_t>{t, t, t + 3000, t + 3000, t + 6000}), onWire);
}

TEST(SendRtpMediaChannel, NothingIsQueuedBeforePlay) {
    UdpPeer peer;
    av::SendRtpMediaChannel channel;
    ASSERT_EQ(0, channel.open("127.0.0.1:0", ""));
    channel.setPeerAddr("127.0.0.1", peer.port);
    EXPECT_EQ("127.0.0.1:" + std::to_string(channel.getLocalAddr().port()) +
                  " <--> 127.0.0.1:" + std::to_string(peer.port),
              channel.getName());
    auto early = mediaPacket({1});
    // Before play, onMediaPacket returns 0 and nothing goes out. Only the packet with payload 2
    // reaches the peer, seen at byte 12 just past the header.
    EXPECT_EQ(0, channel.onMediaPacket(early));
    channel.play();
    auto played = mediaPacket({2});
    EXPECT_EQ(1, channel.onMediaPacket(played) > 0 ? 1 : 0);
    const Bytes d = peer.receive();
    ASSERT_EQ(13u, d.size());
    EXPECT_EQ(2, d[12]);
    EXPECT_EQ(0, channel.getFlags());
}

// Log lines of the receiving channel, kept by a host output function.
std::mutex logLock;
std::vector<std::string> logLines;
// CLog may call this from any thread that logs, so the list is changed under logLock, and the test
// reads it under the same lock.
void keepLine(int, const char* text, int length, int) {
    std::lock_guard<std::mutex> guard(logLock);
    logLines.emplace_back(text, static_cast<size_t>(length));
}

// A receiving channel for G.711 A-law with a sink.
class RecvRtpMediaChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, channel.open("127.0.0.1:0", ""));
        channel.setPeerMedium("audio", 8, "PCMA", 8000, "");
        channel.addSink(sink);
        port = channel.getLocalAddr().port();
    }
    // Removes keepLine as the output function, so it is not called once the fixture is gone.
    void TearDown() override { CLog::reset(); }

    av::RecvRtpMediaChannel channel;
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
    UdpPeer peer;
    uint16_t port = 0;
};

TEST_F(RecvRtpMediaChannelTest, SettingThePeerSendsItThreeSmallPackets) {
    channel.setPeerAddr("127.0.0.1", peer.port);
    uint16_t first = 0;
    for (int i = 0; i < 3; ++i) {
        const Bytes d = peer.receive();
        ASSERT_EQ(16u, d.size()) << i;
        // 16 bytes: the 12-byte header and the payload 0, 0, 0, 1. The three sequence numbers
        // follow one another from the first.
        EXPECT_EQ((Bytes{0, 0, 0, 1}), Bytes(d.begin() + 12, d.end()));
        EXPECT_EQ(96, d[1]);  // the payload type the channel had at open, no marker
        if (i == 0) {
            first = rtp::readUint16(d.data() + 2);
        }
        EXPECT_EQ(static_cast<uint16_t>(first + i), rtp::readUint16(d.data() + 2));
    }
}

TEST_F(RecvRtpMediaChannelTest, FewPacketsStillReachTheSinkAndTheStatisticsAreLogged) {
    CLog::setOutputFunction(keepLine);
    channel.play();
    // Five A-law units of 160 bytes, one number (13) missing.
    const int sequences[] = {10, 11, 12, 14, 15};
    // Timestamps go 0, 160, 320, 480, 640, one 160-byte unit apart, and the missing 13 is the
    // single loss expected in the log.
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(
            peer.sendTo(rtpDatagram(static_cast<uint16_t>(sequences[i]), 160u * i, 77,
                                    Bytes(160, static_cast<uint8_t>(i)), 0x80, {}, false, 8),
                        port));
    }
    // A second source is not mixed in.
    ASSERT_TRUE(peer.sendTo(rtpDatagram(500, 0, 78, Bytes(160, 0xEE), 0x80, {}, false, 8), port));
    // Waits for only four units; all five are expected in taken once close has run.
    ASSERT_TRUE(sink->waitFor(4));
    channel.close();
    const auto units = sink->taken();
    ASSERT_EQ(5u, units.size());
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(Bytes(160, static_cast<uint8_t>(i)), units[i].data) << i;
        EXPECT_EQ(160 * i, units[i].pts) << i;
        EXPECT_EQ(av::MediaPacket::kAudio, units[i].type);
    }
    EXPECT_EQ(av::kCodecPcmAlaw, sink->lastFormat().audioCodec);
    std::lock_guard<std::mutex> guard(logLock);
    bool found = false;
    for (const auto& line : logLines) {
        // The line must open a log line. A count of 5 shows that the datagram from the second
        // source was not counted.
        found |= line.rfind("RTP stat. pkt count: 5, lost: 1, rate: 0.000000 Kbps, bytes: 0 K\n",
                            0) == 0;
    }
    EXPECT_TRUE(found);
}

TEST_F(RecvRtpMediaChannelTest, StopLeavesTheThreadRunningUntilClose) {
    channel.play();
    channel.stop();
    EXPECT_EQ(av::MediaSource::kStopped, channel.getState());
    // Sent after stop, this packet still reaches the sink because the receive thread keeps running
    // until close.
    ASSERT_TRUE(peer.sendTo(rtpDatagram(1, 0, 77, Bytes(160, 1), 0x80, {}, true, 8), port));
    EXPECT_TRUE(sink->waitFor(1));
    EXPECT_EQ(0, channel.getFlags());
    EXPECT_EQ("", channel.getUrl());
}

}  // namespace

/*
 * Tests the RTP media channels: the factory's choice of channel class by protocol and direction,
 * and a MultiRtpMediaChannel over UDP sending to a UdpPeer and receiving into a RecordingSink. The
 * fixture opens the channel on an ephemeral loopback port, declares the peer's medium as PS on
 * payload type 96 with a 90000 clock, points it at the peer and adds the sink. Each test then
 * calls play, writes packets through onMediaPacket and reads what the peer got, or sends datagrams
 * to the channel and waits on the sink. Send pacing and the shared send thread are checked by
 * timing and by counting the process's threads.
 */
#include <dirent.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "ChannelTestSupport.h"
#include "CodecName.h"
#include "MultiRtpMediaChannel.h"
#include "RecvRtpMediaChannel.h"
#include "RtpMediaChannelFactory.h"
#include "RtpSendLoop.h"
#include "SendRtpMediaChannel.h"

namespace {

using transport_test::Bytes;
using transport_test::mediaPacket;
using transport_test::RecordingSink;
using transport_test::rtpDatagram;
using transport_test::UdpPeer;

/// The threads of this process.
int threadCount() {
    // Counts the entries of /proc/self/task, one per thread; if the folder cannot be opened, the
    // count is 0.
    int count = 0;
    if (DIR* tasks = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(tasks)) {
            // Only "." and ".." begin with a dot; the thread entries are numbers.
            count += entry->d_name[0] != '.' ? 1 : 0;
        }
        closedir(tasks);
    }
    return count;
}

TEST(RtpMediaChannelFactory, PicksTheChannelByTransportAndDirection) {
    struct Case {
        int protocol, direction;
        const char* kind;
        int expectedDirection;
    };
    // Protocol 1 with direction 1 or 2 gives the separate receive or send channels, both reporting
    // direction 2. Every other pair, including the unknown protocol 7 and direction 0, gives a
    // multi channel with the direction as asked.
    const Case cases[] = {
        {1, 1, "recv", 2},  {1, 2, "send", 2},  {1, 3, "multi", 3}, {1, 0, "multi", 0},
        {0, 1, "multi", 1}, {2, 3, "multi", 3}, {3, 2, "multi", 2}, {7, 3, "multi", 3},
    };
    for (const auto& c : cases) {
        // Port 0 asks for any free port.
        auto channel = av::RtpMediaChannelFactory::create(c.protocol, c.direction, "127.0.0.1", 0);
        ASSERT_NE(nullptr, channel) << c.protocol << "/" << c.direction;
        const std::string kind = dynamic_cast<av::RecvRtpMediaChannel*>(channel.get())   ? "recv"
                                 : dynamic_cast<av::SendRtpMediaChannel*>(channel.get()) ? "send"
                                                                                         : "multi";
        EXPECT_EQ(c.kind, kind) << c.protocol << "/" << c.direction;
        EXPECT_EQ(c.expectedDirection, channel->getDirection()) << c.protocol << "/" << c.direction;
        EXPECT_TRUE(channel->isOpen());
        EXPECT_EQ(av::MediaSource::kStopped, channel->getState());
        EXPECT_EQ("", channel->getUrl());
        // The flags read 40 on multi channels and 0 on the others.
        EXPECT_EQ(kind == "multi" ? 40 : 0, channel->getFlags());
        if (auto multi = dynamic_cast<av::MultiRtpMediaChannel*>(channel.get())) {
            EXPECT_EQ(c.protocol, multi->getProtocol());
        }
    }
}

TEST(RtpMediaChannelFactory, AGivenUdpPortInUseGivesNoChannelButTheSessionTriesThePool) {
    auto first = av::RtpMediaChannelFactory::create(0, 3, "127.0.0.1", 0);
    ASSERT_NE(nullptr, first);
    const int taken = first->getLocalAddr().port();
    // A second UDP channel asked for the port already in use gets nullptr, while the protocol 1
    // receive channel below still opens on another port.
    EXPECT_EQ(nullptr, av::RtpMediaChannelFactory::create(0, 3, "127.0.0.1", taken));
    auto session = av::RtpMediaChannelFactory::create(1, 1, "127.0.0.1", taken);
    ASSERT_NE(nullptr, session);
    EXPECT_NE(taken, session->getLocalAddr().port());
}

// A UDP channel with a peer, playing PS over payload type 96.
class MultiRtpMediaChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(0, channel.open("127.0.0.1:0", ""));
        channel.setPeerMedium("video", 96, "PS", 90000, "");
        channel.setPeerAddr("127.0.0.1", peer.port);
        channel.addSink(sink);
    }
    // The next datagram the peer receives; empty when none came in time.
    Bytes next(int timeoutMs = transport_test::kLongWaitMs) { return peer.receive(timeoutMs); }
    uint16_t channelPort() { return channel.getLocalAddr().port(); }

    UdpPeer peer;
    av::MultiRtpMediaChannel channel{av::kRtpUdp};
    std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
};

TEST_F(MultiRtpMediaChannelTest, AFrameGoesOutInPayloadsOfTheLargestSizeMarkedAtItsEnd) {
    channel.play();
    // Each byte holds its own index, so any lost or reordered payload shows in the final
    // comparison.
    Bytes frame(2500);
    for (size_t i = 0; i < frame.size(); ++i) {
        frame[i] = static_cast<uint8_t>(i);
    }
    // The pts is wider than 32 bits; the RTP timestamp keeps its low 32 bits, 0x23456789.
    auto packet = mediaPacket(frame, av::MediaPacket::kProgramStream, 0x123456789);
    channel.onMediaPacket(packet);
    Bytes joined;
    // The largest payload is 1160 by default: 2500 = 1160 + 1160 + 180.
    const size_t sizes[] = {1160, 1160, 180};
    for (int i = 0; i < 3; ++i) {
        const Bytes d = next();
        ASSERT_EQ(12 + sizes[i], d.size()) << i;
        // 0x80 is RTP version 2 with no padding, extension or CSRC.
        EXPECT_EQ(0x80, d[0]);
        // Payload type 96, with the marker bit 0x80 set only on the frame's last datagram (0xE0
        // for i == 2).
        EXPECT_EQ((i == 2 ? 0x80 : 0) | 96, d[1]) << i;
        // Sequence numbers start at 1 and rise by one per datagram.
        EXPECT_EQ(i + 1, rtp::readUint16(d.data() + 2));
        EXPECT_EQ(0x23456789u, rtp::readUint32(d.data() + 4));
        joined.insert(joined.end(), d.begin() + 12, d.end());
    }
    EXPECT_EQ(frame, joined);
}

// A frame of sixty packets (a key frame) leaves five packets a millisecond, so that
// it does not overrun the receiver's buffer: it cannot arrive whole in less than
// eleven milliseconds.
TEST_F(MultiRtpMediaChannelTest, ABurstLeavesAtMostFivePacketsAMillisecond) {
    channel.setDirection(av::kSendOnly);
    channel.play();
    // 60 × 1160 = 69600 bytes, exactly sixty full payloads, marked as a key frame.
    auto frame = mediaPacket(Bytes(60 * 1160, 1), av::MediaPacket::kProgramStream, 0, true);
    const auto begin = std::chrono::steady_clock::now();
    channel.onMediaPacket(frame);
    for (int i = 0; i < 60; ++i) {
        ASSERT_EQ(12u + 1160u, next().size()) << i;
    }
    const auto took = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - begin);
    // At five a round, sixty packets take twelve rounds, and the last starts after eleven rounds
    // have passed.
    EXPECT_GE(took.count(), 11 * av::RtpSendLoop::kRound.count());
}

// Over UDP the channels send from the process's send loop, one thread for them all.
TEST(MultiRtpMediaChannelSending, UdpChannelsSendFromOneSharedThread) {
    constexpr int kChannels = 10;
    UdpPeer peer;
    // A sanitizer's runtime starts a helper thread of its own with the process's
    // first thread: let that happen before counting.
    std::thread([] {}).join();
    // The count is taken only after that helper thread has had its chance to start.
    const int before = threadCount();
    std::vector<std::unique_ptr<av::MultiRtpMediaChannel>> channels;
    for (int i = 0; i < kChannels; ++i) {
        channels.push_back(std::make_unique<av::MultiRtpMediaChannel>(av::kRtpUdp));
        av::MultiRtpMediaChannel& channel = *channels.back();
        ASSERT_EQ(0, channel.open("127.0.0.1:0", ""));
        channel.setPeerMedium("video", 96, "PS", 90000, "");
        channel.setDirection(av::kSendOnly);
        channel.setPeerAddr("127.0.0.1", peer.port);
        channel.play();
        // A one-byte payload arrives as a 13-byte datagram: the 12-byte header plus the payload.
        auto packet = mediaPacket({7});
        channel.onMediaPacket(packet);
    }
    for (int i = 0; i < kChannels; ++i) {
        EXPECT_EQ(13u, peer.receive().size()) << i;
    }
    // Ten sending channels add at most one thread: the shared send loop.
    EXPECT_LE(threadCount(), before + 1);
}

TEST_F(MultiRtpMediaChannelTest, TheLargestPayloadIsTakenOnlyAbove512AndUpTo1460) {
    // 512 is not above 512 and 1461 is above 1460, so both calls leave the default 1160 in place:
    // 1500 = 1160 + 340.
    channel.setMaxPayloadSize(512);
    channel.setMaxPayloadSize(1461);
    channel.play();
    auto packet = mediaPacket(Bytes(1500, 1));
    channel.onMediaPacket(packet);
    EXPECT_EQ(12u + 1160u, next().size());
    EXPECT_EQ(12u + 340u, next().size());
    // 513 lies in range and takes effect: the first datagram carries 513 bytes.
    channel.setMaxPayloadSize(513);
    channel.onMediaPacket(packet);
    EXPECT_EQ(12u + 513u, next().size());
}

TEST_F(MultiRtpMediaChannelTest, TheQueueIsTrimmedToItsLastKeyFrameAndEmptiedAboveSixty) {
    // Not playing: nothing is taken out of the queue.
    std::vector<int> lengths;
    for (int i = 0; i < 62; ++i) {
        auto packet = mediaPacket({1});
        // While not playing, onMediaPacket returns the queue's length after adding the packet.
        lengths.push_back(channel.onMediaPacket(packet));
    }
    std::vector<int> expected;
    for (int i = 1; i <= 61; ++i) {
        expected.push_back(i);
    }
    expected.push_back(1);  // the 61st emptied the queue
    EXPECT_EQ(expected, lengths);

    // With a key frame queued, the 31st packet drops everything before it.
    channel.close();
    ASSERT_EQ(0, channel.open("127.0.0.1:0", ""));
    for (int i = 0; i < 30; ++i) {
        // The packet at index 20, the 21st, is the key frame.
        auto packet = mediaPacket({1}, av::MediaPacket::kProgramStream, 0, i == 20);
        channel.onMediaPacket(packet);
    }
    auto one = mediaPacket({1});
    EXPECT_EQ(31, channel.onMediaPacket(one));
    // The key frame is now at the front: the 21st to 32nd packets, 12 in all, remain.
    EXPECT_EQ(12, channel.onMediaPacket(one));  // 20 dropped in front of the key frame
    auto empty = std::make_shared<av::MediaPacket>();
    EXPECT_EQ(1, channel.onMediaPacket(empty));
}

TEST_F(MultiRtpMediaChannelTest, ReceivedPacketsReachTheSinksAndStopDeliversWhatIsHeld) {
    channel.play();
    // Sequences 1 and 2 share timestamp 3600 and the second carries the marker, so they make the
    // unit {1, 2, 3}. Sequence 3 starts a new unit at 7200 without a marker.
    ASSERT_TRUE(peer.sendTo(rtpDatagram(1, 3600, 5, {1, 2}, 0x80, {}, false), channelPort()));
    ASSERT_TRUE(peer.sendTo(rtpDatagram(2, 3600, 5, {3}, 0x80, {}, true), channelPort()));
    ASSERT_TRUE(peer.sendTo(rtpDatagram(3, 7200, 5, {4}, 0x80, {}, false), channelPort()));
    // Only the first unit can arrive by itself; the second is held until stop.
    ASSERT_TRUE(sink->waitFor(1));
    channel.stop();  // the last unit had no marker: it comes out at the end of the stream
    const auto units = sink->taken();
    ASSERT_EQ(2u, units.size());
    EXPECT_EQ((Bytes{1, 2, 3}), units[0].data);
    EXPECT_EQ(3600, units[0].pts);
    EXPECT_EQ((Bytes{4}), units[1].data);
    EXPECT_EQ(7200, units[1].pts);
    // One format is reported, with the PS codec given to setPeerMedium.
    EXPECT_EQ(1, sink->formatCount());
    EXPECT_EQ(av::kCodecPs, sink->lastFormat().codec);
}

TEST_F(MultiRtpMediaChannelTest, PlayAfterStopReceivesAndSendsAgain) {
    channel.play();
    channel.stop();
    channel.play();
    ASSERT_TRUE(peer.sendTo(rtpDatagram(1, 0, 5, {9}, 0x80, {}, true), channelPort()));
    EXPECT_TRUE(sink->waitFor(1));
    auto packet = mediaPacket({7});
    channel.onMediaPacket(packet);
    EXPECT_EQ(13u, next().size());
}

TEST_F(MultiRtpMediaChannelTest, TheDirectionDecidesWhichThreadsRun) {
    // Receive only: what is written is queued but never sent.
    channel.setDirection(av::kRecvOnly);
    channel.play();
    auto packet = mediaPacket({7});
    // The queue's length is 1: the packet waits and is not sent.
    EXPECT_EQ(1, channel.onMediaPacket(packet));
    ASSERT_TRUE(peer.sendTo(rtpDatagram(1, 0, 5, {9}, 0x80, {}, true), channelPort()));
    EXPECT_TRUE(sink->waitFor(1));
    // 200 ms of silence shows that nothing went out.
    EXPECT_TRUE(next(200).empty());
    channel.stop();

    // Send only: packets go out, and nothing received reaches the sinks.
    channel.setDirection(av::kSendOnly);
    channel.play();
    // Once sending starts, the packet queued while only receiving goes out.
    EXPECT_EQ(13u, next().size());  // the packet queued before
    ASSERT_TRUE(peer.sendTo(rtpDatagram(2, 0, 5, {9}, 0x80, {}, true), channelPort()));
    channel.stop();
    // Still one unit, from the receive-only run: datagram 2 never reaches the sink.
    EXPECT_EQ(1u, sink->taken().size());
}

}  // namespace

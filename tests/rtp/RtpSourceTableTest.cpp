/*
 * Drives an RtpSourceTable directly, without sockets. Packets from rtpPacket and RTCP from
 * RtcpWriter are fed in with explicit receive times, and sweep and makeReportBlocks are called at
 * chosen instants. Events records each listener call as text, so a test can compare the exact
 * order, and the table's own SSRC is 1 throughout.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RtcpPacket.h"
#include "RtpHeader.h"
#include "RtpSourceTable.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kIp = 0x7F000001;

rtp::RtpReceivedPacketPtr rtpPacket(uint32_t ssrc, uint16_t sequence, uint64_t now,
                                    uint32_t timestamp = 0) {
    Bytes bytes(13, 0);
    rtp::RtpHeader::writeFixed(bytes.data(), false, 8, sequence, timestamp, ssrc);
    auto p = std::make_unique<rtp::RtpReceivedPacket>(bytes.data(), bytes.size());
    p->setSender(kIp, 40000);
    p->setReceiveTime(now);
    return p;
}

struct Events : rtp::RtpSourceTable::Listener {
    std::vector<std::string> seen;
    void sourceAdded(const rtp::RtpSourceInfo& s) override {
        seen.push_back("new " + std::to_string(s.ssrc) + " rtp " + std::to_string(s.rtpPort) +
                       " rtcp " + std::to_string(s.rtcpPort));
    }
    void sourceRemoved(const rtp::RtpSourceInfo& s) override {
        seen.push_back("removed " + std::to_string(s.ssrc));
    }
    void sourceTimedOut(const rtp::RtpSourceInfo& s) override {
        seen.push_back("timeout " + std::to_string(s.ssrc));
    }
    void sourceSaidBye(const rtp::RtpSourceInfo& s) override {
        seen.push_back("bye " + std::to_string(s.ssrc));
    }
};

class RtpSourceTableTest : public ::testing::Test {
protected:
    void SetUp() override { table.setOwnSsrc(1); }

    // Walks every source with data but drains only ssrc's queue, returning sequence numbers in the
    // order they are handed out; other sources keep their packets.
    std::vector<int> takeAll(uint32_t ssrc) {
        std::vector<int> order;
        for (bool more = table.gotoFirstWithData(); more; more = table.gotoNextWithData()) {
            if (table.current()->ssrc != ssrc) {
                continue;
            }
            while (auto p = table.takeNext()) {
                order.push_back(p->getSequence());
            }
        }
        return order;
    }
    void rtcp(const Bytes& bytes, uint16_t port, uint64_t now) {
        // The ASSERT inside this void helper ends only the helper, not the calling test.
        ASSERT_TRUE(table.receiveRtcp(bytes.data(), bytes.size(), kIp, port, now));
    }

    Events events;
    rtp::RtpSourceTable table{&events};
};

TEST_F(RtpSourceTableTest, PacketsOfEachSourceComeOutInWrapAwareOrder) {
    // Arrives out of order across the wrap at 65535.
    for (int s : {65534, 0, 65535, 2, 1}) {
        table.receiveRtp(rtpPacket(7, static_cast<uint16_t>(s), 100));
    }
    table.receiveRtp(rtpPacket(8, 5, 100));
    // 65534 and 65535 come before 0 because order is taken across the wrap.
    EXPECT_EQ((std::vector<int>{65534, 65535, 0, 1, 2}), takeAll(7));
    EXPECT_EQ((std::vector<int>{5}), takeAll(8));
    EXPECT_FALSE(table.gotoFirstWithData());
    // A source heard only through RTP has RTCP port 0.
    EXPECT_EQ((std::vector<std::string>{"new 7 rtp 40000 rtcp 0", "new 8 rtp 40000 rtcp 0"}),
              events.seen);
}

TEST_F(RtpSourceTableTest, ASourceHeardOnlyByRtcpKnowsItsRtcpAddressAndName) {
    rtp::RtcpWriter w;
    // Receiver report without sender info or blocks, followed by a cname.
    w.addReport(9, nullptr, {});
    w.addSourceDescription(9, "peer@host");
    rtcp(w.bytes(), 40001, 100);
    // The RTCP source port 40001 is recorded, and the RTP port stays 0.
    EXPECT_EQ((std::vector<std::string>{"new 9 rtp 0 rtcp 40001"}), events.seen);
    EXPECT_EQ(1u, table.size());
}

TEST_F(RtpSourceTableTest, SilentSourcesTimeOutAndByeSourcesGoOnceEmpty) {
    table.receiveRtp(rtpPacket(7, 1, 100));
    table.receiveRtp(rtpPacket(8, 1, 100));
    rtp::RtcpWriter w;
    w.addReport(8, nullptr, {});
    w.addSourceDescription(8, "x");
    w.addBye(8, "done");
    rtcp(w.bytes(), 40001, 200);
    events.seen.clear();

    // 8 said BYE but still holds a packet: it stays until that is taken.
    table.sweep(5000, 25000, 1000);
    EXPECT_TRUE(events.seen.empty());
    // Draining 8's last packet lets the next sweep remove it.
    takeAll(8);
    table.sweep(5000, 25000, 1000);
    EXPECT_EQ((std::vector<std::string>{"removed 8"}), events.seen);

    events.seen.clear();
    // 7 was last heard at 100: 24999 later it stays, and at exactly 25000 it times out and is
    // removed.
    table.sweep(100 + 24999, 25000, 1000);
    EXPECT_TRUE(events.seen.empty());
    table.sweep(100 + 25000, 25000, 1000);
    EXPECT_EQ((std::vector<std::string>{"timeout 7", "removed 7"}), events.seen);
    EXPECT_EQ(0u, table.size());
}

TEST_F(RtpSourceTableTest, OwnPacketsAreKeptOnlyWhenAskedAndNeverAnnounced) {
    table.setAcceptOwnPackets(false);
    table.receiveRtp(rtpPacket(1, 1, 100));
    EXPECT_EQ(0u, table.size());
    table.setAcceptOwnPackets(true);
    table.receiveRtp(rtpPacket(1, 2, 100));
    EXPECT_EQ((std::vector<int>{2}), takeAll(1));
    EXPECT_TRUE(events.seen.empty());
}

TEST_F(RtpSourceTableTest, ReportBlocksCountLossAndTheDelaySinceTheSendersReport) {
    rtp::RtcpWriter w;
    // The inner halves of the first two fields, 0x0002 and 0x0003, form lastSenderReport
    // 0x00020003.
    rtp::RtcpSenderInfo info{0x00010002, 0x00030004, 0, 0, 0};
    w.addReport(7, &info, {});
    w.addSourceDescription(7, "x");
    rtcp(w.bytes(), 40001, 1000);
    // Expected 6 (10 to 15), received 4, so 2 lost.
    for (int s : {10, 11, 14, 15}) {  // 12 and 13 lost
        table.receiveRtp(rtpPacket(7, static_cast<uint16_t>(s), 1500));
    }
    auto blocks = table.makeReportBlocks(1500);
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(7u, blocks[0].ssrc);
    EXPECT_EQ(2, blocks[0].cumulativeLost);
    // lost·256/expected = 2·256/6 = 85.
    EXPECT_EQ(256 * 2 / 6, blocks[0].fractionLost);
    EXPECT_EQ(15u, blocks[0].highestSequence);
    EXPECT_EQ(0x00020003u, blocks[0].lastSenderReport);
    // Report heard at 1000 and blocks made at 1500: 500 units is half a second in units of 1/65536
    // s, which gives 32768.
    EXPECT_EQ(65536u / 2, blocks[0].delaySinceLastSenderReport);
    // Nothing heard since: no block; then late 12 arrives and 16 follows.
    EXPECT_TRUE(table.makeReportBlocks(1600).empty());
    // Late 12 and new 16: expected 7 (10 to 16), received 6, so 1 lost overall; this interval
    // expected 1 and got 2, so the fraction is 0.
    table.receiveRtp(rtpPacket(7, 12, 1700));
    table.receiveRtp(rtpPacket(7, 16, 1700));
    blocks = table.makeReportBlocks(1700);
    ASSERT_EQ(1u, blocks.size());
    EXPECT_EQ(1, blocks[0].cumulativeLost);
    EXPECT_EQ(0, blocks[0].fractionLost);
}

TEST_F(RtpSourceTableTest, NoMoreThanTheMostSourcesAreKept) {
    // 10 more distinct SSRCs than kMaxSources; the extras are not kept.
    for (uint32_t s = 100; s < 100 + rtp::RtpSourceTable::kMaxSources + 10; ++s) {
        table.receiveRtp(rtpPacket(s, 1, 100));
    }
    EXPECT_EQ(rtp::RtpSourceTable::kMaxSources, table.size());
}

}  // namespace

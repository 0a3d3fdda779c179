/*
 * Checks that the list hands packets back in extended sequence order, with packets of equal number
 * leaving in the order they were pushed. Its capacity only decides when isFull turns true; it is
 * not a limit on push.
 */
#include <gtest/gtest.h>

#include <vector>

#include "RtpPacketList.h"

namespace {

// Builds a 13-byte packet: a 12-byte header, whose first bytes give RTP version 2 and payload type
// 96, and one payload byte holding tag, so packets that share a number can be told apart.
rtp::RtpReceivedPacketPtr makePacket(uint32_t extendedSequence, uint8_t tag = 0) {
    uint8_t bytes[13] = {0x80, 96};
    bytes[12] = tag;
    auto packet = std::make_unique<rtp::RtpReceivedPacket>(bytes, sizeof(bytes));
    packet->setExtendedSequence(extendedSequence);
    return packet;
}

std::vector<uint32_t> popAll(av::RtpPacketList& list) {
    std::vector<uint32_t> order;
    while (auto p = list.pop()) {
        order.push_back(p->getExtendedSequence());
    }
    return order;
}

TEST(RtpPacketList, PopsInExtendedSequenceOrder) {
    av::RtpPacketList list(16);
    // 65536 + 1 and 65535 show that the order uses the whole extended number, not its low 16 bits;
    // by those bits 65537 would be 1 and come first.
    for (uint32_t n : {5u, 3u, 4u, 65536u + 1u, 65535u}) {
        list.push(makePacket(n));
    }
    EXPECT_EQ((std::vector<uint32_t>{3, 4, 5, 65535, 65537}), popAll(list));
    EXPECT_EQ(nullptr, list.pop());
}

TEST(RtpPacketList, EqualNumbersKeepTheirArrivalOrder) {
    av::RtpPacketList list(16);
    list.push(makePacket(7, 1));
    list.push(makePacket(6, 0));
    list.push(makePacket(7, 2));
    list.push(makePacket(7, 3));
    std::vector<int> tags;
    while (auto p = list.pop()) {
        tags.push_back(p->getPayload()[0]);
    }
    EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), tags);
}

TEST(RtpPacketList, FullAtItsCapacityAndGrowsBeyond) {
    av::RtpPacketList list(3);
    EXPECT_TRUE(list.isEmpty());
    list.push(makePacket(1));
    list.push(makePacket(2));
    EXPECT_FALSE(list.isFull());
    list.push(makePacket(3));
    EXPECT_TRUE(list.isFull());
    // A fourth push into a list of capacity 3 is kept, not refused.
    list.push(makePacket(4));
    EXPECT_EQ(4, list.size());
    EXPECT_EQ(1u, list.front()->getExtendedSequence());
    list.clear();
    EXPECT_TRUE(list.isEmpty());
    EXPECT_EQ(nullptr, list.front());
}

}  // namespace

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <vector>

#include "RtpPort.h"
#include "TransportTestSupport.h"
#include "UdpRtpSocket.h"
#include "UdpSendDelay.h"

namespace {

using transport_test::Bytes;
using transport_test::rtpDatagram;
using transport_test::UdpPeer;

av::RtpPacket udpOutgoing(const Bytes& payload, uint32_t timestamp = 3600, uint8_t marker = 0) {
    return transport_test::packetOf(payload, timestamp, marker, 96);
}

TEST(UdpRtpSocketSend, PacketsStartAtSequenceOneWithSsrcOneAndTheHeaderOfTheWire) {
    UdpPeer peer;
    av::UdpRtpSocket socket;
    ASSERT_TRUE(socket.open("127.0.0.1", 0));
    const Bytes payload = {1, 2, 3};

    // Without a peer nothing goes out and no number is used.
    EXPECT_TRUE(socket.send(udpOutgoing(payload), 0));
    EXPECT_TRUE(socket.setPeer("127.0.0.1", peer.port));
    ASSERT_TRUE(socket.send(udpOutgoing(payload, 0x01020304, 1), 0));
    EXPECT_EQ((Bytes{0x80, 0xE0, 0, 1, 1, 2, 3, 4, 0, 0, 0, 1, 1, 2, 3}), peer.receive());

    socket.setSsrc(0xA1B2C3D4);
    ASSERT_TRUE(socket.send(udpOutgoing(payload, 7), 0));
    EXPECT_EQ((Bytes{0x80, 0x60, 0, 2, 0, 0, 0, 7, 0xA1, 0xB2, 0xC3, 0xD4, 1, 2, 3}),
              peer.receive());

    // A closed socket refuses; the numbering goes on after opening again.
    socket.close();
    EXPECT_FALSE(socket.send(udpOutgoing(payload), 0));
    ASSERT_TRUE(socket.open("127.0.0.1", 0));
    ASSERT_TRUE(socket.send(udpOutgoing(payload), 0));
    const Bytes third = peer.receive();
    ASSERT_GE(third.size(), 4u);
    EXPECT_EQ(3, rtp::readUint16(third.data() + 2));
}

// The packets of one frame go out together, byte for byte as one send after the
// other would send them, paced all the same.
TEST(UdpRtpSocketSend, ManyPacketsAtOnceMatchOneAfterTheOther) {
    UdpPeer peer;
    av::UdpRtpSocket socket;
    ASSERT_TRUE(socket.open("127.0.0.1", 0));
    std::vector<Bytes> payloads;
    std::vector<av::RtpPacket> packets;
    for (int i = 0; i < 12; ++i) {
        payloads.push_back(Bytes(static_cast<size_t>(100 + i), static_cast<uint8_t>(i)));
    }
    for (int i = 0; i < 12; ++i) {
        packets.push_back(udpOutgoing(payloads[static_cast<size_t>(i)], 9000, i == 11 ? 1 : 0));
    }
    EXPECT_EQ(12, socket.sendMany(packets.data(), 12, 0));  // no peer: nothing sent
    socket.setPeer("127.0.0.1", peer.port);
    ASSERT_EQ(12, socket.sendMany(packets.data(), 12, 0));
    for (int i = 0; i < 12; ++i) {
        const Bytes d = peer.receive();
        ASSERT_EQ(12u + 100u + static_cast<size_t>(i), d.size()) << i;
        EXPECT_EQ(i == 11 ? 0xE0 : 0x60, d[1]) << i;
        EXPECT_EQ(1 + i, rtp::readUint16(d.data() + 2)) << i;
        EXPECT_EQ(9000u, rtp::readUint32(d.data() + 4));
        EXPECT_EQ(payloads[static_cast<size_t>(i)], Bytes(d.begin() + 12, d.end())) << i;
    }
    ASSERT_TRUE(socket.send(udpOutgoing({1}), 0));
    EXPECT_EQ(13, rtp::readUint16(peer.receive().data() + 2));
    socket.close();
    EXPECT_EQ(0, socket.sendMany(packets.data(), 12, 0));
}

TEST(UdpRtpSocketSend, EmptyingThePeerStopsSending) {
    UdpPeer peer;
    av::UdpRtpSocket socket;
    ASSERT_TRUE(socket.open("127.0.0.1", 0));
    socket.setPeer("127.0.0.1", peer.port);
    socket.setPeer("", 0);
    EXPECT_TRUE(socket.send(udpOutgoing({9}), 0));
    EXPECT_TRUE(peer.receive(100).empty());
    EXPECT_FALSE(socket.setPeer("not an address", 5));
}

TEST(UdpRtpSocketOpen, PoolPortsAreEvenAndAPortInUseIsNeverShared) {
    av::UdpRtpSocket first;
    ASSERT_TRUE(first.open("127.0.0.1", 0));
    const int taken = first.getLocalAddr().port();
    EXPECT_EQ(0, taken % 2);
    EXPECT_EQ("127.0.0.1", first.getLocalAddr().ip());

    // A port given explicitly is tried once.
    av::UdpRtpSocket second;
    EXPECT_FALSE(second.open("127.0.0.1", taken));
    EXPECT_FALSE(second.isOpen());

    // The pool's next port is the one in use: the socket goes on to another. The range
    // leaves room beyond the neighbours, which other programs on the machine may hold.
    const int lowest = taken - 2;
    const int last = taken + 40;
    av::RtpPort::setRange(static_cast<uint16_t>(lowest), static_cast<uint16_t>(last));
    ASSERT_TRUE(second.open("127.0.0.1", 0));
    const int other = second.getLocalAddr().port();
    EXPECT_NE(taken, other);
    EXPECT_EQ(0, other % 2);
    EXPECT_TRUE(other >= lowest && other <= last) << other;
    av::RtpPort::setRange(22000, 30000);
}

// Receiving, on a fake clock so that nothing is released by time unless a test
// moves the clock.
class UdpRtpSocketReceive : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(socket.open("127.0.0.1", 0));
        port = socket.getLocalAddr().port();
    }

    void sendAll(const std::vector<Bytes>& datagrams) {
        for (const auto& d : datagrams) {
            ASSERT_TRUE(peer.sendTo(d, port));
        }
    }
    // Calls recv once per datagram sent (each call reads at most one) and
    // collects what comes out.
    void receive(int calls) {
        for (int i = 0; i < calls; ++i) {
            socket.recv(collect, transport_test::kLongWaitMs);
        }
    }
    std::vector<int> sequences() const { return got.sequences(); }

    uint64_t now = 1000000;
    av::UdpRtpSocket socket{[this] { return now; }};
    UdpPeer peer;
    int port = 0;
    transport_test::Deliveries got;
    std::vector<transport_test::Delivered>& delivered = got.packets;
    av::RtpPacketCallback collect = got.callback();
};

TEST_F(UdpRtpSocketReceive, SixteenHeldThenTheLowestSequenceGoesFirstAcrossTheWrap) {
    // Numbers from 65530 across the wrap, sent with neighbours swapped.
    std::vector<Bytes> datagrams;
    for (int i = 0; i < 16; ++i) {
        const int swapped = i % 2 == 0 ? i + 1 : i - 1;
        datagrams.push_back(
            rtpDatagram(static_cast<uint16_t>(65530 + swapped), 100u * swapped, 7, {1}));
    }
    sendAll({datagrams.begin(), datagrams.begin() + 15});
    receive(15);
    EXPECT_TRUE(delivered.empty());
    sendAll({datagrams.back()});
    receive(1);
    EXPECT_EQ((std::vector<int>{65530}), sequences());

    // The end of the stream comes out in order with flush.
    EXPECT_EQ(15, socket.flush(collect));
    std::vector<int> expected;
    for (int i = 0; i < 16; ++i) {
        expected.push_back((65530 + i) % 65536);
    }
    EXPECT_EQ(expected, sequences());
}

TEST_F(UdpRtpSocketReceive, AHeldPacketIsReleasedAfterItsHoldTime) {
    sendAll({rtpDatagram(5, 0, 7, {1}), rtpDatagram(6, 0, 7, {2})});
    receive(2);
    EXPECT_TRUE(delivered.empty());
    now += av::RtpPacketList::kHoldMs;
    receive(2);
    EXPECT_EQ((std::vector<int>{5, 6}), sequences());
}

TEST_F(UdpRtpSocketReceive, FieldsAndPayloadFollowTheHeader) {
    const Bytes csrcs = {0, 0, 0, 1, 0, 0, 0, 2};
    struct Case {
        const char* name;
        Bytes datagram;
        bool kept;
        Bytes payload;
    };
    const Case cases[] = {
        {"plain, marker, type 8",
         rtpDatagram(1, 0xFFFFFFF0, 7, {1, 2}, 0x80, {}, true, 8),
         true,
         {1, 2}},
        {"two CSRCs skipped", rtpDatagram(2, 0, 7, {3}, 0x82, csrcs), true, {3}},
        {"padding removed", rtpDatagram(3, 0, 7, {4, 0, 2}, 0xA0), true, {4}},
        {"extension byte 0x1F kept",
         rtpDatagram(4, 0, 7, {5}, 0x90, {0, 0, 0, 1, 0x1F, 0, 0, 0}),
         true,
         {5}},
        {"extension byte 0x20 dropped",
         rtpDatagram(5, 0, 7, {6}, 0x90, {0, 0, 0, 1, 0x20, 0, 0, 0}),
         false,
         {}},
        {"extension without payload dropped",
         rtpDatagram(6, 0, 7, {}, 0x90, {0, 0, 0, 1, 0, 0, 0, 0}),
         false,
         {}},
        {"extension longer than the datagram",
         rtpDatagram(7, 0, 7, {}, 0x90, {0, 0, 0, 9, 0}),
         false,
         {}},
        {"version 1", rtpDatagram(8, 0, 7, {7}, 0x40), false, {}},
        {"eleven bytes", Bytes(11, 0x80), false, {}},
        {"larger than the buffer", rtpDatagram(9, 0, 7, Bytes(1600, 1)), false, {}},
    };
    for (const auto& c : cases) {
        sendAll({c.datagram});
    }
    receive(static_cast<int>(std::size(cases)));
    socket.flush(collect);
    std::vector<Bytes> kept;
    for (const auto& c : cases) {
        if (c.kept) {
            kept.push_back(c.payload);
        }
    }
    ASSERT_EQ(kept.size(), delivered.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_EQ(kept[i], delivered[i].payload) << i;
    }
    EXPECT_EQ(1, delivered[0].marker);
    EXPECT_EQ(8, delivered[0].payloadType);
    EXPECT_EQ(0xFFFFFFF0u, delivered[0].timestamp);
    EXPECT_EQ(0, delivered[1].marker);
}

TEST_F(UdpRtpSocketReceive, ASecondSsrcWaitsUntilTheFirstFallsSilent) {
    sendAll({rtpDatagram(10, 0, 7, {1}), rtpDatagram(500, 0, 8, {2})});
    receive(2);
    now += av::RtpSourceFilter::kSwitchAfterMs;
    sendAll({rtpDatagram(501, 0, 8, {3})});
    receive(2);  // the first call hands out 10, whose hold time is over
    socket.flush(collect);
    // 10 from the first source; 501 once it was silent; 500 never.
    EXPECT_EQ((std::vector<int>{10, 501}), sequences());
}

TEST_F(UdpRtpSocketReceive, MediaFromAnAddressOtherThanThePeersIsRefused) {
    // No traffic goes to 127.0.0.2: it only names a peer that is not the sender.
    socket.setPeer("127.0.0.2", 40000);
    sendAll({rtpDatagram(1, 0, 7, {1})});
    receive(1);
    socket.setPeer("127.0.0.1", peer.port);
    sendAll({rtpDatagram(2, 0, 7, {2})});
    receive(1);
    socket.flush(collect);
    EXPECT_EQ((std::vector<int>{2}), sequences());
}

TEST(UdpRtpSocketWake, AWakeBeforeTheWaitEndsTheNextWait) {
    av::UdpRtpSocket socket;
    ASSERT_TRUE(socket.open("127.0.0.1", 0));
    socket.wakeup();
    auto waiting = std::async(std::launch::async, [&] { return socket.recv(nullptr, -1); });
    ASSERT_EQ(std::future_status::ready,
              waiting.wait_for(std::chrono::milliseconds(transport_test::kLongWaitMs)));
    EXPECT_FALSE(waiting.get());

    // And a wake from another thread ends a wait in progress.
    auto second = std::async(std::launch::async, [&] { return socket.recv(nullptr, -1); });
    for (int i = 0;
         i < 100 && second.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
         ++i) {
        socket.wakeup();
    }
    ASSERT_EQ(std::future_status::ready, second.wait_for(std::chrono::seconds(0)));
    EXPECT_FALSE(second.get());
}

TEST(UdpSendDelay, TheFifthPacketOfABurstSleepsOneMillisecond) {
    int64_t now = 5000000;
    av::UdpSendDelay pacing([&] { return now; });
    std::vector<int> delays;
    for (int i = 0; i < 5; ++i) {
        delays.push_back(pacing.delay(1172));
        now += 999;
    }
    EXPECT_EQ((std::vector<int>{0, 0, 0, 0, 1}), delays);
    now += 1;  // 1 ms after the previous send: a new burst
    EXPECT_EQ(0, pacing.delay(1172));
    now += 10;
    EXPECT_EQ(0, pacing.delay(1172));  // counted 2
}

}  // namespace

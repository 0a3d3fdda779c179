/*
 * Tests RtcpRtpSocket against plain UDP peers, on a clock the test moves by hand through the
 * function it gives the socket. Sending checks the RTP header the socket writes. Receiving goes
 * through recv in short rounds into a Deliveries collector, and packets are held and put in order
 * by extended sequence until sixteen are held or their hold time passes. The socket learns where
 * to send from setPeer or from the RTP and RTCP it hears, forgets a learned source on silence or
 * BYE, and sends its own BYE at close.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "RtcpPacket.h"
#include "RtcpRtpSocket.h"
#include "RtpPort.h"
#include "TransportTestSupport.h"

namespace {

using transport_test::Bytes;
using transport_test::rtpDatagram;
using transport_test::UdpPeer;

av::RtpPacket outgoing(const Bytes& payload, uint32_t timestamp) {
    // Packets sent here carry payload type 8, which the peer sees in the second byte.
    return transport_test::packetOf(payload, timestamp, 0, 8);
}

// A socket on a clock the test moves, and a plain UDP peer.
class RtcpRtpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(socket.open("127.0.0.1", 0));
        port = socket.getLocalAddr().port();
    }
    // Lets the socket read what was sent, a few rounds, and collects deliveries.
    void receive(int rounds = 3) {
        for (int i = 0; i < rounds; ++i) {
            // Each round waits up to 50 ms for a datagram.
            socket.recv(collect, 50);
        }
    }
    std::vector<int> sequences() const { return got.sequences(); }

    // The time the socket reads; tests move it forward to let hold times and time outs pass.
    uint64_t now = 1000000;
    av::RtcpRtpSocket socket{[this] { return now; }};
    int port = 0;
    UdpPeer peer;
    transport_test::Deliveries got;
    // An alias of the collector's packets, for direct checks.
    std::vector<transport_test::Delivered>& delivered = got.packets;
    av::RtpPacketCallback collect = got.callback();
};

TEST_F(RtcpRtpSocketTest, SendsWithTheSocketsSsrcAndThePacketsOwnTimestamp) {
    socket.setPeer("127.0.0.1", peer.port);
    ASSERT_TRUE(socket.send(outgoing({1, 2}, 1000), 0));
    Bytes first = peer.receive();
    // A 12-byte header plus a 2-byte payload.
    ASSERT_EQ(14u, first.size());
    EXPECT_EQ(0x80, first[0]);
    EXPECT_EQ(8, first[1]);
    EXPECT_EQ(1000u, rtp::readUint32(first.data() + 4));
    EXPECT_EQ(1u, rtp::readUint32(first.data() + 8));  // the socket's SSRC, never set
    socket.setSsrc(0x55);
    ASSERT_TRUE(socket.send(outgoing({3}, 1000), 0));
    const Bytes second = peer.receive();
    ASSERT_EQ(13u, second.size());
    EXPECT_EQ(0x55u, rtp::readUint32(second.data() + 8));
    // The sequence rises by one from one send to the next, wrapping in 16 bits.
    EXPECT_EQ(static_cast<uint16_t>(rtp::readUint16(first.data() + 2) + 1),
              rtp::readUint16(second.data() + 2));
    EXPECT_FALSE(socket.send(outgoing(Bytes(1473, 0), 0), 0));  // beyond the packet size
}

TEST_F(RtcpRtpSocketTest, SixteenHeldThenTheLowestExtendedSequenceGoesFirst) {
    for (int i = 0; i < 15; ++i) {
        // Sequences near the wrap are sent in swapped pairs, 65531 before 65530 and so on, and the
        // cast to 16 bits carries the highest past 65535.
        const uint16_t s = static_cast<uint16_t>(65530 + (i % 2 == 0 ? i + 1 : i - 1));
        ASSERT_TRUE(peer.sendTo(rtpDatagram(s, 0, 9, {1}), static_cast<uint16_t>(port)));
    }
    receive();
    // Fifteen are held, fewer than sixteen, so nothing is delivered yet.
    EXPECT_TRUE(delivered.empty());
    ASSERT_TRUE(peer.sendTo(rtpDatagram(65545 % 65536, 0, 9, {1}), static_cast<uint16_t>(port)));
    receive();
    // The sixteenth releases only the one with the lowest extended sequence, 65530.
    EXPECT_EQ((std::vector<int>{65530}), sequences());
    // flush hands out the other fifteen in order and returns how many it handed out.
    EXPECT_EQ(15, socket.flush(collect));
    EXPECT_EQ(9, delivered.back().sequence);  // 65545 after the wrap
    now += av::RtpPacketList::kHoldMs;        // nothing left to release
    receive(1);
    EXPECT_EQ(16u, delivered.size());
}

TEST_F(RtcpRtpSocketTest, HeldPacketsGoAfterTheirHoldTimeAndMarkedExtensionsAreDropped) {
    // First byte 0x90 sets the extension bit. Both extensions have one 4-byte word and differ only
    // in its first byte; only the first packet is dropped.
    const Bytes marked = {0xAB, 0xCD, 0, 1, 0x20, 0, 0, 0};
    const Bytes other = {0xAB, 0xCD, 0, 1, 0x40, 0, 0, 0};
    ASSERT_TRUE(peer.sendTo(rtpDatagram(1, 0, 9, {1}, 0x90, marked), static_cast<uint16_t>(port)));
    ASSERT_TRUE(peer.sendTo(rtpDatagram(2, 0, 9, {2}, 0x90, other), static_cast<uint16_t>(port)));
    receive();
    EXPECT_TRUE(delivered.empty());
    now += av::RtpPacketList::kHoldMs;
    // With the hold time passed, the held packet is released: only sequence 2 comes out.
    receive(1);
    ASSERT_EQ((std::vector<int>{2}), sequences());
    EXPECT_EQ((Bytes{2}), delivered[0].payload);
}

TEST_F(RtcpRtpSocketTest, APeerHeardByRtcpOnlyIsAnsweredOnThePortBelow) {
    transport_test::PortPairPeer pair;
    ASSERT_NE(0, pair.port);
    rtp::RtcpWriter report;
    report.addReport(0x77, nullptr, {});
    report.addSourceDescription(0x77, "peer");
    const Bytes& bytes = report.bytes();
    // RTCP is sent to the socket's port + 1.
    comn::SockAddr to("127.0.0.1", static_cast<uint16_t>(port + 1));
    ASSERT_EQ(static_cast<int>(bytes.size()),
              pair.rtcp.sendTo(bytes.data(), static_cast<int>(bytes.size()), 0, to));
    receive();
    // Never told its peer, the socket answers at the port below the RTCP port.
    ASSERT_TRUE(socket.send(outgoing({8}, 0), 0));
    const Bytes got = rtp_test::receiveDatagram(pair.rtp);
    ASSERT_EQ(13u, got.size());
    EXPECT_EQ(8, got[12]);
}

TEST_F(RtcpRtpSocketTest, ALearnedPeerIsAnsweredUntilItFallsSilent) {
    ASSERT_TRUE(peer.sendTo(rtpDatagram(1, 0, 9, {1}), static_cast<uint16_t>(port)));
    receive();
    ASSERT_TRUE(socket.send(outgoing({5}, 0), 0));
    EXPECT_EQ(13u, peer.receive().size());
    // Five report intervals of silence: the source times out and its address goes.
    now += 25000;
    receive(1);
    ASSERT_TRUE(socket.send(outgoing({6}, 0), 0));
    EXPECT_TRUE(peer.receive(200).empty());
}

// A source that says BYE stops being answered, unless it is the peer the socket was
// told of: that one keeps its media and gets the socket's own BYE at close.
TEST_F(RtcpRtpSocketTest, ByeRemovesALearnedPeerButNotTheNamedOne) {
    // The first pass uses a source learned from its traffic, the second a peer named by setPeer.
    // Each pass reopens the socket at its end.
    for (bool named : {false, true}) {
        transport_test::PortPairPeer pair;
        ASSERT_NE(0, pair.port);
        if (named) {
            socket.setPeer("127.0.0.1", pair.port);
        }
        const Bytes rtp = rtpDatagram(1, 0, 0x99, {1});
        comn::SockAddr rtpTo("127.0.0.1", static_cast<uint16_t>(port));
        // RTP from the pair makes its address a learned source, with SSRC 0x99.
        ASSERT_EQ(13, pair.rtp.sendTo(rtp.data(), 13, 0, rtpTo));
        receive();
        rtp::RtcpWriter bye;
        bye.addReport(0x99, nullptr, {});
        bye.addSourceDescription(0x99, "peer");
        bye.addBye(0x99, "gone");
        comn::SockAddr rtcpTo("127.0.0.1", static_cast<uint16_t>(port + 1));
        ASSERT_GT(
            pair.rtcp.sendTo(bye.bytes().data(), static_cast<int>(bye.bytes().size()), 0, rtcpTo),
            0);
        receive();
        ASSERT_TRUE(socket.send(outgoing({4}, 0), 0));
        // The named peer still gets the media (waiting up to 10 s); the learned one gets nothing
        // within 200 ms.
        EXPECT_EQ(named, !rtp_test::receiveDatagram(pair.rtp, named ? 10000 : 200).empty())
            << named;
        socket.close();
        ASSERT_TRUE(socket.open("127.0.0.1", 0));
        port = socket.getLocalAddr().port();
    }
}

TEST_F(RtcpRtpSocketTest, NoMoreThanFourSourcesBecomeDestinations) {
    std::vector<std::unique_ptr<UdpPeer>> peers;
    for (int i = 0; i < 6; ++i) {
        peers.push_back(std::make_unique<UdpPeer>());
        // Six peers, each sending with its own SSRC from 100 to 105.
        ASSERT_TRUE(peers.back()->sendTo(rtpDatagram(1, 0, static_cast<uint32_t>(100 + i), {1}),
                                         static_cast<uint16_t>(port)));
    }
    receive();
    ASSERT_TRUE(socket.send(outgoing({7}, 0), 0));
    int answered = 0;
    for (auto& p : peers) {
        // Peers are checked in order. Once four have answered, each remaining one is given only
        // 200 ms, since no more answers are expected.
        answered += p->receive(answered < 4 ? 10000 : 200).empty() ? 0 : 1;
    }
    EXPECT_EQ(static_cast<int>(av::JRTPSession::kMaxLearned), answered);
}

TEST_F(RtcpRtpSocketTest, MediaFromAnotherAddressThanThePeersIsRefused) {
    // No traffic goes to 127.0.0.2: it only names a peer that is not the sender.
    socket.setPeer("127.0.0.2", 40000);
    ASSERT_TRUE(peer.sendTo(rtpDatagram(1, 0, 9, {1}), static_cast<uint16_t>(port)));
    receive();
    now += av::RtpPacketList::kHoldMs;
    receive(1);
    // Even after the hold time, nothing from the sender is delivered.
    EXPECT_TRUE(delivered.empty());
}

TEST_F(RtcpRtpSocketTest, CloseSaysByeToThePeer) {
    UdpPeer rtcpSide;  // any port: the BYE goes to the peer's port + 1
    socket.setPeer("127.0.0.1", static_cast<uint16_t>(rtcpSide.port - 1));
    socket.close();
    EXPECT_FALSE(socket.isOpen());
    const Bytes bye = rtcpSide.receive();
    // A visitor that records only the BYE's reason, which reads "none" until a BYE is seen.
    struct : rtp::RtcpVisitor {
        std::string reason = "none";
        void onSenderReport(uint32_t, const rtp::RtcpSenderInfo&) override {}
        void onReceiverReport(uint32_t) override {}
        void onReportBlock(uint32_t, const rtp::RtcpReportBlock&) override {}
        void onCname(uint32_t, const std::string&) override {}
        void onBye(uint32_t, const std::string& r) override { reason = r; }
    } reader;
    ASSERT_TRUE(rtp::RtcpReader::read(bye.data(), bye.size(), reader));
    EXPECT_EQ("session closed", reader.reason);
    // After close, both send and recv fail.
    EXPECT_FALSE(socket.send(outgoing({1}, 0), 0));
    EXPECT_FALSE(socket.recv(collect, 0));
}

TEST(RtcpRtpSocket, AnOddPortFailsAndPoolPortsAreTriedInstead) {
    av::RtcpRtpSocket socket;
    // Asked for the odd port 30001, open still succeeds, but on an even port other than 30001.
    ASSERT_TRUE(socket.open("127.0.0.1", 30001));
    const int port = socket.getLocalAddr().port();
    EXPECT_NE(30001, port);
    EXPECT_EQ(0, port % 2);
}

}  // namespace

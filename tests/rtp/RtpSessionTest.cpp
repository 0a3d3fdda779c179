/*
 * Exercises two RTP sessions bound to loopback port pairs. Each is a RecordingSession whose clock
 * reads a counter the test advances, so report and time-out timing is set by hand instead of wall
 * time. The sender gets the fixed SSRC 0xABCD and a packet limit of 1184 bytes, and the receiver
 * picks its own SSRC. Data goes from sender to receiver through addDestination and is pulled back
 * by receive(), which polls and walks sources between beginDataAccess and endDataAccess. One test
 * drives a lone session against a bare PortPairPeer to read its RTCP, and one runs three threads
 * at once.
 */
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RtcpPacket.h"
#include "RtpSession.h"
#include "RtpTestPeers.h"
#include "Socket.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint32_t kLoopback = 0x7F000001;
constexpr int kLongWaitMs = rtp_test::kLongWaitMs;

// A session that writes down its notifications, on a clock the test moves.
class RecordingSession : public rtp::RtpSession {
public:
    // The lambda keeps only the pointer, so the counter must outlive the session; the fixture
    // declares now before both sessions so it is built first and destroyed last.
    explicit RecordingSession(uint64_t* clock) : RtpSession([clock] { return *clock; }) {}
    // Each notification is stored as "<kind> <ssrc in decimal>", so SSRC 0xABCD shows up as "new
    // 43981".
    std::vector<std::string> seen;

protected:
    void onNewSource(const rtp::RtpSourceInfo& s) override { record("new", s); }
    void onRemoveSource(const rtp::RtpSourceInfo& s) override { record("removed", s); }
    void onTimeout(const rtp::RtpSourceInfo& s) override { record("timeout", s); }
    void onBye(const rtp::RtpSourceInfo& s) override { record("bye", s); }

private:
    void record(const char* what, const rtp::RtpSourceInfo& s) {
        seen.push_back(std::string(what) + " " + std::to_string(s.ssrc));
    }
};

// Creates the session on an even port pair that is free, trying a few.
uint16_t createOnFreePorts(rtp::RtpSession& session, rtp::RtpSessionParams params) {
    // Static, so successive calls for the two fixture sessions keep drawing new bases instead of
    // replaying the same sequence.
    static std::mt19937 random(std::random_device{}());
    for (int i = 0; i < 100; ++i) {
        // Bases are even, from 20000 to 39998, because create refuses an odd base with
        // kRtpBadPort.
        params.portBase = static_cast<uint16_t>(20000 + 2 * (random() % 10000));
        if (session.create(params) == rtp::kRtpOk) {
            return params.portBase;
        }
    }
    // 0 means all 100 tries failed; every caller asserts a nonzero result.
    return 0;
}

using rtp_test::PortPairPeer;

// Waits up to kLongWaitMs; an empty vector means nothing came.
Bytes receiveOn(comn::Socket& s) { return rtp_test::receiveDatagram(s); }

// What the RTCP reader finds in a report, one line per item.
struct ReportReader : rtp::RtcpVisitor {
    // Item kinds in the order the reader met them; report blocks go only to blocks and are not
    // listed here.
    std::vector<std::string> kinds;
    rtp::RtcpSenderInfo sender;
    std::vector<rtp::RtcpReportBlock> blocks;
    std::string cname, reason;
    void onSenderReport(uint32_t, const rtp::RtcpSenderInfo& i) override {
        kinds.push_back("SR");
        sender = i;
    }
    void onReceiverReport(uint32_t) override { kinds.push_back("RR"); }
    void onReportBlock(uint32_t, const rtp::RtcpReportBlock& b) override { blocks.push_back(b); }
    void onCname(uint32_t, const std::string& c) override {
        kinds.push_back("SDES");
        cname = c;
    }
    void onBye(uint32_t, const std::string& r) override {
        kinds.push_back("BYE");
        reason = r;
    }
};

class RtpSessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        rtp::RtpSessionParams params;
        params.predefinedSsrc = 0xABCD;
        // Whole packet including the 12-byte fixed header, which leaves 1172 payload bytes, the
        // bound RefusesWhatItCannotSendOrBind probes.
        params.maxPacketSize = 1184;
        senderPort = createOnFreePorts(sender, params);
        ASSERT_NE(0, senderPort);
        // Zero leaves the receiver's SSRC to the session, so the tests only ever know the
        // sender's.
        params.predefinedSsrc = 0;
        receiverPort = createOnFreePorts(receiver, params);
        ASSERT_NE(0, receiverPort);
    }
    void TearDown() override {
        // Runs even when a test already destroyed the sender with its own byeDestroy.
        sender.byeDestroy(1000, "");
        receiver.byeDestroy(1000, "");
    }
    // Polls the receiver until it holds n packets (or the wait gives up).
    std::vector<rtp::RtpReceivedPacketPtr> receive(size_t n) {
        std::vector<rtp::RtpReceivedPacketPtr> got;
        // At most 1000 rounds of up to 100 ms each, so a lost packet ends the loop with fewer than
        // n instead of hanging.
        for (int i = 0; i < 1000 && got.size() < n; ++i) {
            bool available = false;
            receiver.waitForIncomingData(100, &available);
            receiver.poll();
            // Source iteration and getNextPacket are used only between beginDataAccess and
            // endDataAccess.
            receiver.beginDataAccess();
            for (bool more = receiver.gotoFirstSourceWithData(); more;
                 more = receiver.gotoNextSourceWithData()) {
                while (auto p = receiver.getNextPacket()) {
                    got.push_back(std::move(p));
                }
            }
            receiver.endDataAccess();
        }
        return got;
    }

    // One clock shared by both sessions; tests add to it to bring on reports and time-outs.
    uint64_t now = 1000000;
    RecordingSession sender{&now};
    RecordingSession receiver{&now};
    uint16_t senderPort = 0;
    uint16_t receiverPort = 0;
};

TEST_F(RtpSessionTest, PacketsAtAbsoluteTimestampsKeepThemAndNumberOnFromARandomStart) {
    ASSERT_EQ(0, sender.addDestination(kLoopback, receiverPort));
    const uint8_t payload[] = {1, 2, 3};
    // The first two packets share timestamp 1000; only the one at 4600 carries the marker.
    for (uint32_t ts : {1000u, 1000u, 4600u}) {
        ASSERT_EQ(0, sender.sendPacketAtTimestamp(payload, sizeof(payload), 96, ts == 4600, ts));
    }
    const auto got = receive(3);
    ASSERT_EQ(3u, got.size());
    const uint32_t timestamps[] = {1000, 1000, 4600};
    for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(timestamps[i], got[i]->getTimestamp());
        // The uint16_t cast keeps the check right when a random start near 65535 wraps to 0.
        EXPECT_EQ(static_cast<uint16_t>(got[0]->getSequence() + i), got[i]->getSequence());
        EXPECT_EQ(0xABCDu, got[i]->getSsrc());
        EXPECT_EQ(96, got[i]->getPayloadType());
        EXPECT_EQ(Bytes(payload, payload + 3),
                  Bytes(got[i]->getPayload(), got[i]->getPayload() + got[i]->getPayloadLength()));
    }
    EXPECT_NE(0, got[0]->getSequence());
    EXPECT_TRUE(got[2]->hasMarker());
    // One "new" only, for the sender's SSRC 0xABCD (43981).
    EXPECT_EQ((std::vector<std::string>{"new 43981"}), receiver.seen);
}

TEST_F(RtpSessionTest, TheRunningTimestampGrowsByTheIncrementAfterEachPacket) {
    ASSERT_EQ(0, sender.addDestination(kLoopback, receiverPort));
    const uint8_t payload[] = {9};
    sender.setDefaultPayloadType(8);
    sender.setDefaultTimestampIncrement(160);
    ASSERT_EQ(0, sender.sendPacket(payload, 1));
    ASSERT_EQ(0, sender.sendPacket(payload, 1, 8, false, 3000));
    sender.incrementTimestamp(7);
    // An absolute-timestamp packet goes out at 5 and does not move the running timestamp.
    ASSERT_EQ(0, sender.sendPacketAtTimestamp(payload, 1, 8, false, 5));  // leaves it alone
    ASSERT_EQ(0, sender.sendPacket(payload, 1));
    const auto got = receive(4);
    ASSERT_EQ(4u, got.size());
    const uint32_t t = got[0]->getTimestamp();
    EXPECT_EQ(t + 160, got[1]->getTimestamp());
    EXPECT_EQ(5u, got[2]->getTimestamp());
    // Trace: packet 1 at t, running t+160; packet 2 with increment 3000 sent at t+160, running
    // t+3160; incrementTimestamp(7) gives t+3167; packet 3 at 5 leaves it; packet 4 at t+3167.
    EXPECT_EQ(t + 160 + 3000 + 7, got[3]->getTimestamp());
    EXPECT_EQ(8, got[0]->getPayloadType());
}

TEST_F(RtpSessionTest, RefusesWhatItCannotSendOrBind) {
    // 1173 bytes plus the 12-byte header makes 1185, one over maxPacketSize; one byte less makes
    // exactly 1184 and is sent.
    const Bytes big(1184 - 12 + 1, 0);
    EXPECT_EQ(rtp::kRtpPacketTooLarge, sender.sendPacket(big.data(), big.size(), 96, false, 0));
    EXPECT_EQ(0, sender.sendPacket(big.data(), big.size() - 1, 96, false, 0));
    // A second create on a live session fails, even with default parameters.
    EXPECT_EQ(rtp::kRtpAlreadyCreated, sender.create(rtp::RtpSessionParams()));

    rtp::RtpSession other;
    rtp::RtpSessionParams params;
    // An odd port base is refused outright.
    params.portBase = static_cast<uint16_t>(senderPort + 1);
    EXPECT_EQ(rtp::kRtpBadPort, other.create(params));
    params.portBase = senderPort;
    // The sender already holds this pair, so the bind fails.
    EXPECT_EQ(rtp::kRtpCannotBind, other.create(params));
    // other was never created, so sending and polling both report kRtpNotCreated.
    EXPECT_EQ(rtp::kRtpNotCreated, other.sendPacket(big.data(), 1));
    EXPECT_EQ(rtp::kRtpNotCreated, other.poll());

    // Comma operator: the first add's result is discarded and only the duplicate's result is
    // compared.
    EXPECT_EQ(rtp::kRtpDestinationExists,
              (sender.addDestination(kLoopback, 4000), sender.addDestination(kLoopback, 4000)));
    EXPECT_EQ(0, sender.deleteDestination(kLoopback, 4000));
    EXPECT_EQ(rtp::kRtpNoSuchDestination, sender.deleteDestination(kLoopback, 4000));
}

TEST(RtpSession, ReportsCarryTheNameAndMapTimeFromTheLastPacketSentThenByeOnDestroy) {
    uint64_t now = 1000000;
    // A standalone session with no partner session, so the peer sees its raw RTCP.
    RecordingSession session(&now);
    rtp::RtpSessionParams params;
    params.cname = "cam@test";
    ASSERT_NE(0, createOnFreePorts(session, params));
    PortPairPeer peer;
    ASSERT_NE(0, peer.port);
    ASSERT_EQ(0, session.addDestination(kLoopback, peer.port));

    // The first report comes within 0.75 of an interval, the next within 1.5.
    now += 3750;
    // At clock +3750 a single poll must already send the first report.
    session.poll();
    ReportReader first;
    const Bytes receiver = receiveOn(peer.rtcp);
    ASSERT_TRUE(rtp::RtcpReader::read(receiver.data(), receiver.size(), first));
    // Nothing has been sent yet, so the report is a receiver report followed by SDES with the
    // cname.
    EXPECT_EQ((std::vector<std::string>{"RR", "SDES"}), first.kinds);
    EXPECT_EQ("cam@test", first.cname);

    const uint8_t payload[] = {1, 2};
    ASSERT_EQ(0, session.sendPacketAtTimestamp(payload, 2, 96, true, 1000));
    // 2 payload bytes plus the 12-byte fixed header.
    ASSERT_EQ(2u + 12u, receiveOn(peer.rtp).size());
    now += 500;  // 45000 ticks of 90 kHz after the packet
    // Advances 250 per poll, up to 40 times, until the peer's RTCP socket is readable.
    for (int i = 0; i < 40 && !peer.rtcp.waitReadable(0); ++i) {
        now += 250;
        session.poll();
    }
    ReportReader second;
    const Bytes report = receiveOn(peer.rtcp);
    ASSERT_TRUE(rtp::RtcpReader::read(report.data(), report.size(), second));
    // Now that a packet has gone out, the report is a sender report.
    ASSERT_EQ((std::vector<std::string>{"SR", "SDES"}), second.kinds);
    EXPECT_EQ(1u, second.sender.packetCount);
    EXPECT_EQ(2u, second.sender.octetCount);
    // The report's RTP time is that of its own instant, counted from the packet.
    const uint32_t ticks = second.sender.rtpTimestamp - 1000;
    // Each clock unit is 90 ticks (500 units gave 45000), so the offset is a multiple of 90,
    // between 45000 and 45000 + 40·250·90 = 945000.
    EXPECT_EQ(0u, ticks % 90);
    EXPECT_GE(ticks, 45000u);
    EXPECT_LE(ticks, 45000u + 40u * 250u * 90u);

    // The BYE is the last item of the final report and carries the given reason.
    session.byeDestroy(1000, "session closed");
    ReportReader bye;
    const Bytes last = receiveOn(peer.rtcp);
    ASSERT_TRUE(rtp::RtcpReader::read(last.data(), last.size(), bye));
    EXPECT_EQ("BYE", bye.kinds.back());
    EXPECT_EQ("session closed", bye.reason);
    EXPECT_FALSE(session.isActive());
}

TEST_F(RtpSessionTest, ASourceThatSaysByeOrFallsSilentIsReportedAndRemoved) {
    ASSERT_EQ(0, sender.addDestination(kLoopback, receiverPort));
    ASSERT_EQ(0, receiver.addDestination(kLoopback, senderPort));
    const uint8_t payload[] = {1};
    ASSERT_EQ(0, sender.sendPacket(payload, 1));
    ASSERT_EQ(1u, receive(1).size());

    // Silence: a time-out after five report intervals.
    now += 25000;
    // A single poll past the silence limit fires the time-out and then the removal, after the
    // earlier "new".
    receiver.poll();
    EXPECT_EQ((std::vector<std::string>{"new 43981", "timeout 43981", "removed 43981"}),
              receiver.seen);

    // After removal, the sender's next packet announces it as new again.
    receiver.seen.clear();
    ASSERT_EQ(0, sender.sendPacket(payload, 1));
    ASSERT_EQ(1u, receive(1).size());
    sender.byeDestroy(1000, "bye");
    // Polls until both "new" and "bye" are recorded, at most 1000 waits of 100 ms.
    for (int i = 0; i < 1000 && receiver.seen.size() < 2; ++i) {
        bool available = false;
        receiver.waitForIncomingData(100, &available);
        receiver.poll();
    }
    // The source that said BYE is removed only at a later poll with the clock moved on.
    now += 1000;
    receiver.poll();
    EXPECT_EQ((std::vector<std::string>{"new 43981", "bye 43981", "removed 43981"}), receiver.seen);
}

TEST_F(RtpSessionTest, AnAbortedWaitReturnsAtOnceEvenWhenTheAbortCameFirst) {
    // The abort is issued before the wait starts, so the session must remember it.
    receiver.abortWait();
    auto wait = std::async(std::launch::async, [&] {
        bool available = true;
        // Asks for ten times the long wait; the future has to be ready within kLongWaitMs, so only
        // the pending abort can end it.
        receiver.waitForIncomingData(kLongWaitMs * 10, &available);
        return available;
    });
    ASSERT_EQ(std::future_status::ready, wait.wait_for(std::chrono::milliseconds(kLongWaitMs)));
    // An aborted wait reports no data.
    EXPECT_FALSE(wait.get());
}

// One thread sends, one polls and reads, one changes destinations: a run for the
// thread sanitizer, and every packet that arrives is whole.
TEST_F(RtpSessionTest, SendingPollingAndChangingDestinationsMayRunTogether) {
    // Set by the sending thread after its 2000 packets; it ends the other two loops.
    std::atomic<bool> stop{false};
    const Bytes payload(100, 0x42);
    std::thread sending([&] {
        for (int i = 0; i < 2000; ++i) {
            // Results are not checked, since the destination comes and goes meanwhile.
            sender.sendPacket(payload.data(), payload.size(), 96, false, 3600);
        }
        stop = true;
    });
    std::thread changing([&] {
        for (int i = 0; !stop && i < 100000; ++i) {
            sender.addDestination(kLoopback, receiverPort);
            // Changes the SSRC on every round while sends are in flight.
            sender.setLocalSsrc(static_cast<uint32_t>(i + 1));
            sender.deleteDestination(kLoopback, receiverPort);
        }
    });
    size_t whole = 0, total = 0;
    while (!stop) {
        receiver.poll();
        sender.poll();
        receiver.beginDataAccess();
        for (bool more = receiver.gotoFirstSourceWithData(); more;
             more = receiver.gotoNextSourceWithData()) {
            while (auto p = receiver.getNextPacket()) {
                ++total;
                // A packet counts as whole only if its payload is the full 100 bytes; the test
                // needs every packet to be whole.
                whole += p->getPayloadLength() == payload.size() ? 1 : 0;
            }
        }
        receiver.endDataAccess();
    }
    sending.join();
    changing.join();
    EXPECT_EQ(total, whole);
}

}  // namespace

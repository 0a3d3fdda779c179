/*
 * Runs the TCP RTP sockets against plain loopback sockets. TcpcRtpSocket connects out to a test
 * listener on its first send and reconnects after losing its peer, at most about once per retry
 * interval. TcpsRtpSocket listens, takes a connection from its peer, and lets a newer connection
 * replace the old one. On both, each RTP packet travels as a frame with a two-byte length ahead of
 * it, and recv yields one packet per call however the bytes arrive. The tests count callback state
 * 1 as a connect attempt and state 2 as a connection taken.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "TcpcRtpSocket.h"
#include "TcpsRtpSocket.h"
#include "TransportTestSupport.h"

namespace {

using transport_test::Bytes;
using transport_test::frame;
using transport_test::readFrame;
using transport_test::rtpDatagram;
using transport_test::TcpListener;

constexpr int kWaitMs = transport_test::kLongWaitMs;

// The fixed timestamp 0x01020304 and payload type 96 let header bytes be compared exactly; the
// marker is set by default.
av::RtpPacket tcpOutgoing(const Bytes& payload, uint8_t marker = 1) {
    return transport_test::packetOf(payload, 0x01020304, marker, 96);
}

// An active socket connected to a test listener.
class TcpcRtpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(socket.open("127.0.0.1", 0));
        socket.setPeer("127.0.0.1", listener.port);
    }
    // Sends a one-byte frame, which makes the socket connect, then accepts the connection and
    // reads that 13-byte frame off, leaving the stream at a frame boundary.
    void connect() {
        ASSERT_TRUE(socket.send(tcpOutgoing({0}), kWaitMs));
        peer = listener.accept();
        ASSERT_TRUE(peer.isOpen());
        ASSERT_EQ(13u, readFrame(peer).size());
        ASSERT_TRUE(socket.isConnected());
    }

    TcpListener listener;
    av::TcpcRtpSocket socket;
    comn::Socket peer;
};

TEST_F(TcpcRtpSocketTest, AFrameCarriesItsLengthBeforeTheRtpHeaderAndPayload) {
    // Nothing connects before the first send.
    EXPECT_FALSE(socket.isConnected());
    const Bytes payload(1160, 0x55);
    ASSERT_TRUE(socket.send(tcpOutgoing(payload), kWaitMs));
    peer = listener.accept();
    ASSERT_TRUE(peer.isOpen());
    const Bytes head = transport_test::readExactly(peer, 14);
    // 0x04 0x94 is 1172, the 12-byte header plus 1160 payload bytes. 0xE0 is the marker bit over
    // type 96, and sequence 1 and the fixed timestamp follow.
    EXPECT_EQ((Bytes{0x04, 0x94, 0x80, 0xE0, 0, 1, 1, 2, 3, 4, 0, 0, 0, 1}), head);
    EXPECT_EQ(payload, transport_test::readExactly(peer, 1160));
    ASSERT_TRUE(socket.send(tcpOutgoing({7}, 0), kWaitMs));
    // With the marker clear the second byte is 0x60, and the sequence has moved on to 2.
    EXPECT_EQ((Bytes{0x80, 0x60, 0, 2, 1, 2, 3, 4, 0, 0, 0, 1, 7}), readFrame(peer));
}

TEST_F(TcpcRtpSocketTest, AFrameInPiecesYieldsOnePacketOnTheCallThatCompletesIt) {
    connect();
    const Bytes whole = frame(rtpDatagram(42, 9, 3, Bytes(40, 0xAB)));
    // Pieces of 5 bytes, 20 bytes and the rest: the first holds the length and part of the header.
    // Only the recv that gets the last piece returns true.
    const size_t cuts[] = {0, 5, 25, whole.size()};
    transport_test::Deliveries got;
    for (int piece = 0; piece < 3; ++piece) {
        ASSERT_EQ(static_cast<int>(cuts[piece + 1] - cuts[piece]),
                  peer.sendAll(whole.data() + cuts[piece],
                               static_cast<int>(cuts[piece + 1] - cuts[piece])));
        EXPECT_EQ(piece == 2, socket.recv(got.callback(), kWaitMs)) << piece;
    }
    ASSERT_EQ(1u, got.packets.size());
    EXPECT_EQ(Bytes(40, 0xAB), got.packets[0].payload);
    EXPECT_EQ(42, got.packets[0].sequence);
}

TEST_F(TcpcRtpSocketTest, SeveralFramesInOneReadComeOutOneByOne) {
    connect();
    Bytes stream;
    for (uint16_t s = 1; s <= 3; ++s) {
        const Bytes f = frame(rtpDatagram(s, 0, 3, {static_cast<uint8_t>(s)}));
        stream.insert(stream.end(), f.begin(), f.end());
    }
    ASSERT_EQ(static_cast<int>(stream.size()),
              peer.sendAll(stream.data(), static_cast<int>(stream.size())));
    transport_test::Deliveries got;
    for (int i = 0; i < 3; ++i) {
        // All three frames came in one send, and each recv call hands out one of them.
        EXPECT_TRUE(socket.recv(got.callback(), kWaitMs));
    }
    EXPECT_EQ((std::vector<int>{1, 2, 3}), got.sequences());
}

TEST_F(TcpcRtpSocketTest, ALengthBelowTheRtpHeaderClosesTheConnection) {
    connect();
    // The length 5 is below the 12-byte RTP header, so the socket drops the connection instead of
    // delivering a packet.
    const Bytes bad = {0, 5, 1, 2, 3, 4, 5};
    ASSERT_EQ(7, peer.sendAll(bad.data(), 7));
    transport_test::Deliveries got;
    EXPECT_FALSE(socket.recv(got.callback(), kWaitMs));
    EXPECT_TRUE(got.packets.empty());
    EXPECT_FALSE(socket.isConnected());
    EXPECT_TRUE(transport_test::peerClosed(peer));
}

// A frame that the system does not take whole is finished before the next one:
// everything the socket reported as taken arrives once, in order, intact.
TEST_F(TcpcRtpSocketTest, AFrameTakenIsDeliveredOnceEvenWhenTheSystemTakesItInParts) {
    connect();
    const Bytes payload(1000, 0x3C);
    // Starts at 1 for the frame sent by connect(), which carried sequence 1, so frame n carries
    // sequence n.
    int taken = 1;  // the connecting frame
    for (int i = 0; i < 100000; ++i) {
        // A timeout of 0 makes send fail as soon as the system takes no more, which ends the loop
        // once the peer's buffers are full.
        if (!socket.send(tcpOutgoing(payload), 0)) {
            break;
        }
        ++taken;
    }
    ASSERT_LT(taken, 100000) << "the peer's buffers never filled";
    // The peer now reads everything, and the socket sends one more frame.
    std::atomic<bool> done{false};
    std::thread sender([&] {
        const Bytes last = {0xEE};
        EXPECT_TRUE(socket.send(tcpOutgoing(last), kWaitMs));
        done = true;
    });
    // Each frame is 12 header bytes plus 1000 payload bytes, numbered from 2 up to taken with no
    // gap or repeat.
    for (int expected = 2; expected <= taken; ++expected) {
        const Bytes packet = readFrame(peer);
        ASSERT_EQ(1012u, packet.size()) << expected;
        ASSERT_EQ(expected, rtp::readUint16(packet.data() + 2));
        ASSERT_EQ(payload, Bytes(packet.begin() + 12, packet.end())) << expected;
    }
    const Bytes last = readFrame(peer);
    ASSERT_EQ(13u, last.size());
    // The send that failed used up no sequence number: the final frame is numbered taken + 1.
    EXPECT_EQ(taken + 1, rtp::readUint16(last.data() + 2));
    sender.join();
    EXPECT_TRUE(done);
}

TEST(TcpcRtpSocket, ReconnectsAfterThePeerClosesWithoutABusyLoop) {
    TcpListener listener;
    av::TcpcRtpSocket socket;
    std::atomic<int> connecting{0};
    // Counts only state 1, the connect attempts that the bound below limits.
    socket.setCallback([&](av::RtpSocket*, int state) { connecting += state == 1 ? 1 : 0; });
    ASSERT_TRUE(socket.open("127.0.0.1", 0));
    socket.setPeer("127.0.0.1", listener.port);
    ASSERT_TRUE(socket.send(tcpOutgoing({1}), kWaitMs));
    comn::Socket first = listener.accept();
    ASSERT_TRUE(first.isOpen());
    // Closing the accepted connection makes the socket lose its peer.
    first.close();

    // Both threads of a channel keep using the socket while the peer is gone and
    // while it is back; the second connection comes within a few retries.
    const auto start = std::chrono::steady_clock::now();
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        while (!stop) {
            // A null callback is accepted here; this thread only keeps recv running next to the
            // sends.
            socket.recv(nullptr, 200);
        }
    });
    comn::Socket second;
    // Up to 50 sends, each waiting up to 200 ms, let the socket retry until the listener has a
    // connection.
    for (int i = 0; i < 50 && !second.isOpen(); ++i) {
        socket.send(tcpOutgoing({2}), 200);
        second = listener.accept(0);
    }
    stop = true;
    // wakeup ends the receiver's current recv wait, so the join need not wait out its timeout.
    socket.wakeup();
    receiver.join();
    ASSERT_TRUE(second.isOpen());
    // The bound is two connects plus one per whole retry interval elapsed; a socket that
    // reconnected on every send or recv call would exceed it.
    const auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                               std::chrono::steady_clock::now() - start)
                               .count();
    // One connect per retry interval at most, however many calls were made.
    EXPECT_LE(connecting.load(), 2 + elapsedMs / static_cast<long>(av::TcpcRtpSocket::kRetryMs))
        << elapsedMs << " ms";
    second.close();
}

TEST(TcpcRtpSocket, WithoutAPeerOrListenerCallsWaitTheirTimeOutAndFail) {
    av::TcpcRtpSocket socket;
    ASSERT_TRUE(socket.open("127.0.0.1", 0));
    // With no peer set, both calls wait their 10 ms and fail.
    EXPECT_FALSE(socket.send(tcpOutgoing({1}), 10));
    EXPECT_FALSE(socket.recv(nullptr, 10));
    uint16_t closedPort = 0;
    {
        // The listener is destroyed at the end of this block, leaving a port that nothing listens
        // on.
        TcpListener gone;
        closedPort = gone.port;
    }
    socket.setPeer("127.0.0.1", closedPort);
    EXPECT_FALSE(socket.send(tcpOutgoing({1}), 100));
    // A connect that found no listener leaves the socket unconnected.
    EXPECT_FALSE(socket.isConnected());
}

// A passive socket that tells the test each time it takes a connection.
class TcpsRtpSocketTest : public ::testing::Test {
protected:
    void SetUp() override {
        // May run on another thread, so connections is changed under lock and waiters are woken.
        socket.setCallback([this](av::RtpSocket*, int state) {
            if (state == 2) {
                std::lock_guard<std::mutex> guard(lock);
                ++connections;
                changed.notify_all();
            }
        });
        ASSERT_TRUE(socket.open("127.0.0.1", 0));
        port = socket.getLocalAddr().port();
    }
    // Connects a peer and waits until the socket has taken it.
    comn::Socket connectPeer() {
        std::unique_lock<std::mutex> guard(lock);
        const int before = connections;
        // The lock is released while connecting, so the callback, which takes it, is not held up.
        guard.unlock();
        comn::Socket peer = transport_test::connectTo(port);
        guard.lock();
        // If the socket does not report the new connection in time, the peer is closed, so the
        // caller's isOpen check fails.
        if (!changed.wait_for(guard, std::chrono::milliseconds(kWaitMs),
                              [&] { return connections > before; })) {
            peer.close();
        }
        return peer;
    }

    std::mutex lock;
    std::condition_variable changed;
    int connections = 0;
    av::TcpsRtpSocket socket;
    uint16_t port = 0;
};

TEST_F(TcpsRtpSocketTest, WithoutAConnectionSendFailsAtOnceAndRecvWaits) {
    EXPECT_FALSE(socket.isConnected());
    // Fails at once despite the long timeout, since no connection exists to send on.
    EXPECT_FALSE(socket.send(tcpOutgoing({1}), kWaitMs));
    EXPECT_FALSE(socket.recv(nullptr, 20));
}

TEST_F(TcpsRtpSocketTest, PacketsFlowBothWaysOverTheConnection) {
    comn::Socket peer = connectPeer();
    ASSERT_TRUE(peer.isOpen());
    ASSERT_TRUE(socket.send(tcpOutgoing({5, 6}), kWaitMs));
    const Bytes sent = readFrame(peer);
    // 14 bytes: the header plus the payload 5, 6.
    ASSERT_EQ(14u, sent.size());
    EXPECT_EQ(5, sent[12]);
    const Bytes in = frame(rtpDatagram(9, 0, 4, {8}));
    ASSERT_EQ(static_cast<int>(in.size()), peer.sendAll(in.data(), static_cast<int>(in.size())));
    transport_test::Deliveries got;
    EXPECT_TRUE(socket.recv(got.callback(), kWaitMs));
    EXPECT_EQ((std::vector<int>{9}), got.sequences());
}

TEST_F(TcpsRtpSocketTest, ASecondConnectionFromThePeerReplacesTheFirst) {
    comn::Socket first = connectPeer();
    ASSERT_TRUE(first.isOpen());
    comn::Socket second = connectPeer();
    ASSERT_TRUE(second.isOpen());
    // Taking the second connection closes the first one from the socket's side.
    EXPECT_TRUE(transport_test::peerClosed(first));
    EXPECT_EQ(2, connections);
    ASSERT_TRUE(socket.send(tcpOutgoing({3}), kWaitMs));
    EXPECT_EQ(13u, readFrame(second).size());
}

TEST_F(TcpsRtpSocketTest, AWakeLeavesThePlatformsConnectionInPlace) {
    comn::Socket peer = connectPeer();
    ASSERT_TRUE(peer.isOpen());
    socket.wakeup();
    // The wake makes this recv return false, yet the connection stays and is used by the send
    // below.
    EXPECT_FALSE(socket.recv(nullptr, kWaitMs));  // the wake ends the wait
    EXPECT_EQ(1, connections);
    ASSERT_TRUE(socket.send(tcpOutgoing({6}), kWaitMs));
    EXPECT_EQ(13u, readFrame(peer).size());
}

// Connections replaced while a send thread and a receive thread use the socket:
// a run for the thread sanitizer; every frame that arrives is whole.
TEST_F(TcpsRtpSocketTest, ConnectionsMayBeReplacedWhileBothThreadsRun) {
    std::atomic<bool> stop{false};
    std::thread sending([&] {
        const Bytes payload(200, 0x11);
        while (!stop) {
            // Fails while no peer is connected; yield gives the other threads a turn before the
            // next try.
            if (!socket.send(tcpOutgoing(payload), 10)) {
                std::this_thread::yield();  // nobody there yet
            }
        }
    });
    std::thread receiving([&] {
        while (!stop) {
            socket.recv(nullptr, 10);
        }
    });
    std::vector<comn::Socket> peers;
    for (int i = 0; i < 5; ++i) {
        peers.push_back(connectPeer());
        ASSERT_TRUE(peers.back().isOpen()) << i;
        const Bytes in = frame(rtpDatagram(static_cast<uint16_t>(i), 0, 4, {1}));
        peers.back().sendAll(in.data(), static_cast<int>(in.size()));
        const Bytes got = readFrame(peers.back());
        // 212 is 12 header bytes plus the 200-byte payload. An empty result is accepted, a partial
        // frame is not.
        EXPECT_TRUE(got.empty() || got.size() == 212u) << got.size();
    }
    stop = true;
    // Ends a recv wait in progress so that both threads see stop.
    socket.wakeup();
    sending.join();
    receiving.join();
    for (auto& p : peers) {
        p.close();
    }
}

TEST_F(TcpsRtpSocketTest, AConnectionFromAnotherAddressThanThePeersIsRefused) {
    // No traffic goes to 127.0.0.2: it only names a peer that is not the sender.
    socket.setPeer("127.0.0.2", 5000);
    comn::Socket stranger = transport_test::connectTo(port);
    ASSERT_TRUE(stranger.isOpen());
    EXPECT_TRUE(transport_test::peerClosed(stranger));
    EXPECT_FALSE(socket.isConnected());
}

TEST_F(TcpsRtpSocketTest, AfterThePeerLeavesRecvWaitsForTheNextConnection) {
    comn::Socket peer = connectPeer();
    ASSERT_TRUE(peer.isOpen());
    peer.close();
    // Calls recv until the socket reports the peer gone, at most 100 times of up to 100 ms each.
    for (int i = 0; i < 100 && socket.isConnected(); ++i) {
        socket.recv(nullptr, 100);
    }
    EXPECT_FALSE(socket.isConnected());
    comn::Socket back = connectPeer();
    EXPECT_TRUE(back.isOpen());
}

TEST(TcpsRtpSocket, APoolPortListensOnEveryAddressWhateverIpWasGiven) {
    av::TcpsRtpSocket socket;
    ASSERT_TRUE(socket.open("10.9.8.7", 0));
    EXPECT_EQ("0.0.0.0", socket.getLocalAddr().ip());
    EXPECT_EQ(0, socket.getLocalAddr().port() % 2);
    socket.close();
    EXPECT_FALSE(socket.isOpen());
}

}  // namespace

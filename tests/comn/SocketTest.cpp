/*
 * Exercises comn::Socket on loopback: UDP and TCP transfer, waiting and polling, non-blocking
 * connect and accept, resets, closes, option setters, and waking a thread blocked on a socket that
 * another thread closes. Sockets bind to port 0 so the system picks free ports, and TcpPair builds
 * a connected pair. Calls that might hang run on detached threads holding their state in shared
 * pointers, and every wait is capped by kLongWait.
 */
#include "Socket.h"

#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"

namespace {

using namespace std::chrono_literals;

constexpr int kLongWaitMs = 5000;
constexpr auto kLongWait = std::chrono::milliseconds(kLongWaitMs);

// Binds a socket of type to 127.0.0.1 with a port that the system picks.
bool openBound(comn::Socket& socket, int type, comn::SockAddr* bound) {
    comn::SockAddr any("127.0.0.1", 0);
    // Port 0 lets the system choose; getLocalAddr then reads back the port it picked. The chain
    // stops at the first failing step and returns false.
    return socket.open(type) && socket.bind(any) == 0 && socket.getLocalAddr(*bound) == 0;
}

// A connected TCP pair on 127.0.0.1. Receives on either end give up after
// 10 s, so that a fault makes a test fail instead of hang.
struct TcpPair {
    comn::Socket client;
    comn::Socket server;

    ~TcpPair() {
        client.close();
        server.close();
    }

    bool open() {
        comn::Socket listener;
        comn::SockAddr address;
        // The client's blocking connect completes against the listen backlog before accept is
        // called, so one thread can do all three steps.
        bool ok = openBound(listener, SOCK_STREAM, &address) && listener.listen(1) == 0 &&
                  client.open(SOCK_STREAM) && client.connect(address) == 0 &&
                  listener.accept(server, nullptr).isOpen();
        listener.close();
        return ok && client.setRecvTimeout(10000) && server.setRecvTimeout(10000);
    }
};

// A port on 127.0.0.1 where nothing listens.
uint16_t closedPort() {
    comn::Socket socket;
    comn::SockAddr address;
    // The port is bound briefly and released, so nothing should be listening on it when the caller
    // connects.
    openBound(socket, SOCK_STREAM, &address);
    socket.close();
    return address.getPort();
}

TEST(Socket, UdpDatagramArrivesWithItsSendersAddress) {
    comn::Socket sender;
    comn::Socket receiver;
    comn::SockAddr senderAddress;
    comn::SockAddr receiverAddress;
    ASSERT_TRUE(openBound(sender, SOCK_DGRAM, &senderAddress));
    ASSERT_TRUE(openBound(receiver, SOCK_DGRAM, &receiverAddress));

    const char message[] = "datagram";
    ASSERT_EQ(static_cast<int>(sizeof(message)),
              sender.sendTo(message, sizeof(message), 0, receiverAddress));
    // Waiting before recvFrom makes a lost datagram fail the test instead of blocking it.
    ASSERT_TRUE(receiver.waitReadable(kLongWaitMs));

    char buffer[64] = {};
    comn::SockAddr from;
    ASSERT_EQ(static_cast<int>(sizeof(message)),
              receiver.recvFrom(buffer, sizeof(buffer), 0, &from));
    EXPECT_STREQ(message, buffer);
    EXPECT_EQ(0x7F000001u, from.getIp());
    EXPECT_EQ(senderAddress.getPort(), from.getPort());

    sender.close();
    receiver.close();
}

TEST(Socket, TcpMovesALargeBlockIntactAndKnowsBothEnds) {
    comn::Socket listener;
    comn::SockAddr listenAddress;
    ASSERT_TRUE(openBound(listener, SOCK_STREAM, &listenAddress));
    ASSERT_EQ(0, listener.listen(4));

    comn::Socket client;
    ASSERT_TRUE(client.open(SOCK_STREAM));
    ASSERT_EQ(0, client.connect("127.0.0.1", listenAddress.getPort()));
    comn::Socket server;
    comn::SockAddr peer;
    ASSERT_TRUE(listener.accept(server, &peer).isOpen());
    ASSERT_TRUE(server.setRecvTimeout(10000));

    comn::SockAddr clientLocal;
    comn::SockAddr clientsPeer;
    ASSERT_EQ(0, client.getLocalAddr(clientLocal));
    ASSERT_EQ(0, client.getPeerAddr(clientsPeer));
    EXPECT_EQ(clientLocal.getPort(), peer.getPort());
    EXPECT_EQ(0x7F000001u, peer.getIp());
    EXPECT_EQ(listenAddress.getPort(), clientsPeer.getPort());

    // More than the socket buffers hold, so that both loops must go round.
    std::vector<char> sent(8 * 1024 * 1024);
    for (size_t i = 0; i < sent.size(); ++i) {
        // A position-dependent byte pattern, so a dropped, repeated or reordered chunk makes the
        // final comparison fail.
        sent[i] = static_cast<char>(i * 131 + i / 4093);
    }
    // Sending runs on another thread because eight megabytes cannot sit in the socket buffers;
    // with one thread, sendAll would block before recvAll ever started.
    auto sending = std::async(std::launch::async, [&] {
        return client.sendAll(sent.data(), static_cast<int>(sent.size()));
    });
    std::vector<char> received(sent.size());
    EXPECT_EQ(static_cast<int>(received.size()),
              server.recvAll(received.data(), static_cast<int>(received.size())));
    ASSERT_EQ(std::future_status::ready, sending.wait_for(kLongWait));
    EXPECT_EQ(static_cast<int>(sent.size()), sending.get());
    EXPECT_TRUE(sent == received);

    listener.close();
    client.close();
    server.close();
}

TEST(Socket, RecvAllGivesWhatArrivedWhenThePeerClosesMidway) {
    TcpPair pair;
    ASSERT_TRUE(pair.open());
    std::vector<char> block(100, 'a');
    ASSERT_EQ(100, pair.client.sendAll(block.data(), 100));
    pair.client.close();

    std::vector<char> buffer(200);
    // recvAll stops at end of stream and reports the 100 bytes it got, not an error, though 200
    // were asked for.
    EXPECT_EQ(100, pair.server.recvAll(buffer.data(), 200));
}

TEST(Socket, WaitReadableTimesOutWithoutDataAndSeesDataThatArrives) {
    TcpPair pair;
    ASSERT_TRUE(pair.open());
    // A timeout of 0 checks without waiting; 20 ms shows a real timed wait also returns false.
    EXPECT_FALSE(pair.server.waitReadable(0));
    EXPECT_FALSE(pair.server.waitReadable(20));
    EXPECT_TRUE(pair.client.waitWritable(kLongWaitMs));

    ASSERT_EQ(1, pair.client.send("x", 1, 0));
    EXPECT_TRUE(pair.server.waitReadable(kLongWaitMs));
}

TEST(Socket, PollReadableTellsDataFromAClosedPeer) {
    TcpPair pair;
    ASSERT_TRUE(pair.open());
    // pollReadable gives 0 for nothing yet, 1 for data and -1 for a closed peer.
    EXPECT_EQ(0, pair.server.pollReadable(0));

    ASSERT_EQ(3, pair.client.send("abc", 3, 0));
    EXPECT_EQ(1, pair.server.pollReadable(kLongWaitMs));
    char buffer[8] = {};
    ASSERT_EQ(3, pair.server.recv(buffer, sizeof(buffer), 0));  // the peek took nothing
    EXPECT_STREQ("abc", buffer);

    pair.client.close();
    // Once the data is consumed and the client has closed, the end of stream reads as -1 rather
    // than as readable data.
    EXPECT_EQ(-1, pair.server.pollReadable(kLongWaitMs));
}

TEST(Socket, WaitsOnAClosedSocketFailAtOnce) {
    // poll() skips a negative descriptor and would wait forever; run the waits
    // on a thread of their own so that such a fault fails instead of hanging.
    auto waits = std::make_shared<std::packaged_task<bool()>>([] {
        comn::Socket closed;
        // A default-constructed Socket was never opened; each wait must report failure at once,
        // even with -1 meaning no time limit.
        return !closed.waitReadable(-1) && !closed.waitWritable(-1) &&
               closed.pollReadable(-1) == -1 && closed.waitConnect(-1) == -1;
    });
    auto result = waits->get_future();
    // Detached so that a hang leaves the test to fail on the timeout; the shared task outlives
    // this function if it does.
    std::thread([waits] { (*waits)(); }).detach();
    ASSERT_EQ(std::future_status::ready, result.wait_for(kLongWait));
    EXPECT_TRUE(result.get());
}

TEST(Socket, WaitConnectReportsSuccessAndTheConnectError) {
    comn::Socket listener;
    comn::SockAddr listenAddress;
    ASSERT_TRUE(openBound(listener, SOCK_STREAM, &listenAddress));
    ASSERT_EQ(0, listener.listen(1));

    comn::Socket good;
    ASSERT_TRUE(good.open(SOCK_STREAM));
    ASSERT_TRUE(good.setNonBlocking(true));
    int started = good.connect(listenAddress);
    // A non-blocking connect usually returns -1 with EINPROGRESS; the streamed errno explains a
    // failure.
    ASSERT_TRUE(started == 0 || errno == EINPROGRESS) << errno;
    EXPECT_EQ(1, good.waitConnect(kLongWaitMs));

    comn::Socket refused;
    ASSERT_TRUE(refused.open(SOCK_STREAM));
    ASSERT_TRUE(refused.setNonBlocking(true));
    // Connecting to a closed loopback port may be refused at once or only after EINPROGRESS;
    // either way the refusal must surface as ECONNREFUSED in errno.
    if (refused.connect("127.0.0.1", closedPort()) == -1 && errno == EINPROGRESS) {
        // Cleared so the check below sees the errno set by waitConnect itself.
        errno = 0;
        EXPECT_EQ(-1, refused.waitConnect(kLongWaitMs));
        EXPECT_EQ(ECONNREFUSED, errno);
    } else {
        EXPECT_EQ(ECONNREFUSED, errno);
    }

    comn::Socket neverConnected;
    ASSERT_TRUE(neverConnected.open(SOCK_STREAM));
    // A socket that never started a connect has nothing to wait for, so -1.
    EXPECT_EQ(-1, neverConnected.waitConnect(kLongWaitMs));

    listener.close();
    good.close();
    refused.close();
    neverConnected.close();
}

TEST(Socket, NonBlockingListenerGivesNonBlockingConnections) {
    comn::Socket listener;
    comn::SockAddr listenAddress;
    ASSERT_TRUE(openBound(listener, SOCK_STREAM, &listenAddress));
    ASSERT_EQ(0, listener.listen(1));
    ASSERT_TRUE(listener.setNonBlocking(true));

    comn::Socket accepted;
    // A made-up handle number planted in the target, so the check below shows the failed accept
    // does not report it as open.
    accepted.attach(12345);
    errno = 0;
    // Nothing has connected yet, so a non-blocking accept must fail with EAGAIN or EWOULDBLOCK
    // instead of waiting.
    EXPECT_FALSE(listener.accept(accepted, nullptr).isOpen());
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;

    comn::Socket client;
    ASSERT_TRUE(client.open(SOCK_STREAM));
    ASSERT_EQ(0, client.connect(listenAddress));
    ASSERT_TRUE(listener.waitReadable(kLongWaitMs));
    ASSERT_TRUE(listener.accept(accepted, nullptr).isOpen());

    char byte = 0;
    errno = 0;
    // The accepted socket is expected to be non-blocking like the listener, so with no data recv
    // fails at once.
    EXPECT_EQ(-1, accepted.recv(&byte, 1, 0));  // would block forever if blocking
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;

    listener.close();
    client.close();
    accepted.close();
}

TEST(Socket, SendsToAResetPeerFailWithoutRaisingSigpipe) {
    TcpPair pair;
    ASSERT_TRUE(pair.open());
    ASSERT_TRUE(pair.server.setLinger(true));
    pair.server.close();  // resets the connection
    // Waits until the reset has reached the client, so the sends below meet a broken connection
    // instead of racing it.
    ASSERT_TRUE(pair.client.waitReadable(kLongWaitMs));

    // The first send may report the reset; the next ones hit the broken pipe,
    // which would kill the process with SIGPIPE.
    char block[256] = {};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(-1, pair.client.send(block, sizeof(block), 0));
    }
    // errno is left by the last failing send; the process still running shows no SIGPIPE was
    // raised.
    EXPECT_EQ(EPIPE, errno);
    // sendAll reports 0 bytes sent, not -1, when nothing could be sent.
    EXPECT_EQ(0, pair.client.sendAll(block, sizeof(block)));
    comn::SockAddr any("127.0.0.1", 9);
    // sendTo on the connected TCP socket fails the same way and must not raise the signal either.
    EXPECT_EQ(-1, pair.client.sendTo(block, sizeof(block), 0, any));
}

TEST(Socket, InvalidAddressIsRefusedBeforeReachingTheNetwork) {
    comn::SockAddr invalid("256.0.0.1", 5000);
    ASSERT_FALSE(invalid.isValid());

    comn::Socket udp;
    ASSERT_TRUE(udp.open(SOCK_DGRAM));
    errno = 0;
    // Each call is refused with EINVAL for the invalid address, before any system call could bind
    // or send to a wildcard.
    EXPECT_EQ(-1, udp.bind(invalid));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(-1, udp.sendTo("x", 1, 0, invalid));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    EXPECT_EQ(-1, udp.connect(invalid));
    EXPECT_EQ(EINVAL, errno);
    errno = 0;
    // The text overload of connect parses the host the same way and rejects a three-part address.
    EXPECT_EQ(-1, udp.connect("1.2.3", 5000));
    EXPECT_EQ(EINVAL, errno);

    // Still unbound: nothing above took a wildcard address.
    comn::SockAddr local;
    ASSERT_EQ(0, udp.getLocalAddr(local));
    EXPECT_EQ(0, local.getPort());
    udp.close();
}

TEST(Socket, CloseIsIdempotentAndKeepsTheCallersError) {
    comn::Socket socket;
    socket.close();
    EXPECT_FALSE(socket.isOpen());

    ASSERT_TRUE(socket.open(SOCK_STREAM));
    errno = ECONNRESET;
    socket.close();
    // close restores errno, so a caller can close after a failure and still report the original
    // error.
    EXPECT_EQ(ECONNRESET, errno);
    EXPECT_FALSE(socket.isOpen());
    EXPECT_EQ(comn::kInvalidSocket, socket.getHandle());
    socket.close();
    EXPECT_FALSE(socket.isOpen());
}

TEST(Socket, AttachTakesTheHandleWithoutClosingTheOldOne) {
    comn::Socket first;
    comn::Socket second;
    comn::SockAddr firstAddress;
    comn::SockAddr secondAddress;
    ASSERT_TRUE(openBound(first, SOCK_DGRAM, &firstAddress));
    ASSERT_TRUE(openBound(second, SOCK_DGRAM, &secondAddress));
    // Copying a Socket copies the handle, so firstCopy keeps the original descriptor reachable
    // after attach.
    comn::Socket firstCopy = first;

    // attach overwrites the handle without closing the old one; the first descriptor is still
    // bound, as the lookup through firstCopy shows.
    first.attach(second);
    EXPECT_EQ(second.getHandle(), first.getHandle());
    comn::SockAddr stillBound;
    ASSERT_EQ(0, firstCopy.getLocalAddr(stillBound));
    EXPECT_EQ(firstAddress.getPort(), stillBound.getPort());

    firstCopy.close();
    second.close();
}

// The calls a thread may be blocked in when its socket is closed by another.
struct BlockingCall {
    const char* name;
    int type;
    std::function<bool(comn::Socket&)> call;  // true when the call ended as on a close
};

void PrintTo(const BlockingCall& c, std::ostream* os) { *os << c.name; }

class SocketCloseWakes : public ::testing::TestWithParam<BlockingCall> {};

TEST_P(SocketCloseWakes, AThreadBlockedOnTheSocket) {
    auto pair = std::make_shared<TcpPair>();
    auto udp = std::make_shared<comn::Socket>();
    comn::SockAddr bound;
    if (GetParam().type == SOCK_STREAM) {
        ASSERT_TRUE(pair->open());
        // Clears TcpPair's ten second timeout, so recv waits with no limit, as a zero SO_RCVTIMEO
        // does.
        ASSERT_TRUE(pair->server.setRecvTimeout(0));
    } else {
        ASSERT_TRUE(openBound(*udp, SOCK_DGRAM, &bound));
    }
    // Points into the shared objects captured by the task, so it stays valid while the detached
    // thread runs.
    comn::Socket* blocked = GetParam().type == SOCK_STREAM ? &pair->server : udp.get();

    // Everything the thread uses is shared, so that it may outlive a failed test.
    auto started = std::make_shared<std::promise<pid_t>>();
    auto startedTid = started->get_future();
    auto task = std::make_shared<std::packaged_task<bool()>>(
        [call = GetParam().call, pair, udp, blocked, started] {
            started->set_value(gettid());
            return call(*blocked);
        });
    auto ended = task->get_future();
    std::thread([task] { (*task)(); }).detach();

    ASSERT_EQ(std::future_status::ready, startedTid.wait_for(kLongWait));
    pid_t tid = startedTid.get();
    auto deadline = std::chrono::steady_clock::now() + kLongWait;
    // Polls every millisecond until testsupport::isSleeping reports the thread blocked, giving up
    // at the deadline; closing before the call blocks would let it fail on an already closed
    // socket and pass without testing the wake-up.
    while (!testsupport::isSleeping(tid) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
    }
    ASSERT_EQ(std::future_status::timeout, ended.wait_for(0ms)) << "returned before the close";

    blocked->close();
    ASSERT_EQ(std::future_status::ready, ended.wait_for(kLongWait));
    EXPECT_TRUE(ended.get());
}

INSTANTIATE_TEST_SUITE_P(
    Calls, SocketCloseWakes,
    ::testing::Values(BlockingCall{"TcpRecv", SOCK_STREAM,
                                   [](comn::Socket& s) {
                                       char b[16];
                                       // 0 is an orderly end of stream and -1 an error; either
                                       // counts as ended by the close.
                                       return s.recv(b, sizeof(b), 0) <= 0;
                                   }},
                      BlockingCall{"TcpWaitReadable", SOCK_STREAM,
                                   [](comn::Socket& s) { return s.waitReadable(-1); }},
                      BlockingCall{"TcpPollReadable", SOCK_STREAM,
                                   [](comn::Socket& s) { return s.pollReadable(-1) == -1; }},
                      BlockingCall{"UdpRecvFrom", SOCK_DGRAM,
                                   [](comn::Socket& s) {
                                       char b[16];
                                       return s.recvFrom(b, sizeof(b), 0, nullptr) <= 0;
                                   }}),
    [](const ::testing::TestParamInfo<BlockingCall>& info) { return info.param.name; });

int getIntOption(const comn::Socket& socket, int level, int name) {
    int value = -1;
    socklen_t length = sizeof(value);
    // If getsockopt fails the value stays -1, which no expectation below accepts.
    getsockopt(socket.getHandle(), level, name, &value, &length);
    return value;
}

TEST(Socket, KeepAliveTimesAreGivenInSeconds) {
    comn::Socket tcp;
    ASSERT_TRUE(tcp.open(SOCK_STREAM));
    ASSERT_TRUE(tcp.setKeepAlive(true, 30, 5));
    EXPECT_EQ(1, getIntOption(tcp, SOL_SOCKET, SO_KEEPALIVE));
    // TCP_KEEPIDLE and TCP_KEEPINTVL read back in seconds, matching the 30 and 5 passed in.
    EXPECT_EQ(30, getIntOption(tcp, IPPROTO_TCP, TCP_KEEPIDLE));
    EXPECT_EQ(5, getIntOption(tcp, IPPROTO_TCP, TCP_KEEPINTVL));

    ASSERT_TRUE(tcp.setKeepAlive(false, 0, 0));
    EXPECT_EQ(0, getIntOption(tcp, SOL_SOCKET, SO_KEEPALIVE));
    tcp.close();
}

int timeoutMs(const comn::Socket& socket, int name) {
    struct timeval value {};
    socklen_t length = sizeof(value);
    getsockopt(socket.getHandle(), SOL_SOCKET, name, &value, &length);
    // Converts timeval to milliseconds: 2 s and 500000 µs gives 2000 + 500 = 2500.
    return static_cast<int>(value.tv_sec * 1000 + value.tv_usec / 1000);
}

TEST(Socket, TimeoutsAreGivenInMilliseconds) {
    comn::Socket udp;
    ASSERT_TRUE(udp.open(SOCK_DGRAM));
    ASSERT_TRUE(udp.setSendTimeout(2500));
    ASSERT_TRUE(udp.setRecvTimeout(1250));
    // The system keeps the times in clock ticks: allow a tick of rounding.
    EXPECT_NEAR(2500, timeoutMs(udp, SO_SNDTIMEO), 10);
    EXPECT_NEAR(1250, timeoutMs(udp, SO_RCVTIMEO), 10);

    char byte = 0;
    ASSERT_TRUE(udp.setRecvTimeout(20));
    errno = 0;
    // With a 20 ms timeout and no sender, recv returns -1 with EAGAIN or EWOULDBLOCK instead of
    // blocking.
    EXPECT_EQ(-1, udp.recv(&byte, 1, 0));
    EXPECT_TRUE(errno == EAGAIN || errno == EWOULDBLOCK) << errno;
    udp.close();
}

// The largest buffer the system grants, from /proc; 0 when it cannot be read.
int systemBufferLimit(const char* file) {
    std::ifstream in(std::string("/proc/sys/net/core/") + file);
    int limit = 0;
    in >> limit;
    return limit;
}

struct BufferCase {
    const char* name;
    bool send;
};

void PrintTo(const BufferCase& c, std::ostream* os) { *os << c.name; }

class SocketTryBuffer : public ::testing::TestWithParam<BufferCase> {
protected:
    bool trySet(comn::Socket& socket, int size, int minimum) {
        return GetParam().send ? socket.trySetSendBufferSize(size, minimum)
                               : socket.trySetRecvBufferSize(size, minimum);
    }
    int current(comn::Socket& socket) {
        return GetParam().send ? socket.getSendBufferSize() : socket.getRecvBufferSize();
    }
};

TEST_P(SocketTryBuffer, HalvesUntilTheSystemGrantsASizeAboveTheMinimum) {
    int limit = systemBufferLimit(GetParam().send ? "wmem_max" : "rmem_max");
    // Skips an unreadable or small limit; capping at 2^28 keeps 4 * limit, at most 2^30, within
    // int.
    if (limit < 65536 || limit > (1 << 28)) {
        GTEST_SKIP() << "no usable buffer limit in /proc";
    }
    comn::Socket udp;
    ASSERT_TRUE(udp.open(SOCK_DGRAM));

    // Four and two times the limit are capped: not granted, minimum reached.
    EXPECT_FALSE(trySet(udp, 4 * limit, limit));
    // The limit itself is granted after two halvings.
    EXPECT_TRUE(trySet(udp, 4 * limit, limit / 2));
    // GE because the size read back may exceed the one granted; Linux reports double the value
    // set.
    EXPECT_GE(current(udp), limit);
    udp.close();
}

TEST_P(SocketTryBuffer, SizeNotAboveTheMinimumMakesNoSystemCall) {
    comn::Socket closed;  // any system call on it would set EBADF
    errno = 0;
    // Neither size is above the minimum, equal in the first call and below in the second, so both
    // return false.
    EXPECT_FALSE(trySet(closed, 262144, 262144));
    EXPECT_FALSE(trySet(closed, 1000, 262144));
    // errno still 0 shows neither call touched the closed handle.
    EXPECT_EQ(0, errno);
}

INSTANTIATE_TEST_SUITE_P(Directions, SocketTryBuffer,
                         ::testing::Values(BufferCase{"Send", true}, BufferCase{"Recv", false}),
                         [](const ::testing::TestParamInfo<BufferCase>& info) {
                             return info.param.name;
                         });

}  // namespace

/*
 * Checks that a SocketWaker cuts short a wait on a loopback UDP socket, that one wait takes every
 * pending wake, and that real readiness is reported with or without a wake. It also checks that an
 * unopened waker just waits on the socket. BoundUdp gives each test a socket and the address it
 * was bound to.
 */
#include "SocketWaker.h"

#include <sys/socket.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

constexpr int kWakeWaitMs = 10000;

struct BoundUdp {
    comn::Socket socket;
    comn::SockAddr address;
    BoundUdp() {
        // Port 0 lets the system pick a free port; getLocalAddr reads the chosen one back so the
        // socket can send to itself.
        comn::SockAddr any("127.0.0.1", 0);
        socket.open(SOCK_DGRAM);
        socket.bind(any);
        socket.getLocalAddr(address);
    }
    ~BoundUdp() { socket.close(); }
};

TEST(SocketWaker, WakesBeforeTheWaitEndItAndAreAllTakenByIt) {
    comn::SocketWaker waker;
    ASSERT_TRUE(waker.open());
    BoundUdp udp;
    waker.wake();
    waker.wake();
    // The wait runs on another thread so a wait that never ends fails by time-out instead of
    // hanging; it reports false because a wake, not data, ended it.
    auto first = std::async(std::launch::async, [&] { return waker.waitRead(udp.socket, -1); });
    ASSERT_EQ(std::future_status::ready, first.wait_for(std::chrono::milliseconds(kWakeWaitMs)));
    EXPECT_FALSE(first.get());
    // Both wakes were taken: the next wait runs to its time-out.
    EXPECT_FALSE(waker.waitRead(udp.socket, 0));
}

TEST(SocketWaker, ReportsTheSocketReadyWithOrWithoutAWake) {
    comn::SocketWaker waker;
    ASSERT_TRUE(waker.open());
    BoundUdp udp;
    const char byte = 1;
    ASSERT_EQ(1, udp.socket.sendTo(&byte, 1, 0, udp.address));
    EXPECT_TRUE(waker.waitRead(udp.socket, kWakeWaitMs));
    waker.wake();
    EXPECT_TRUE(waker.waitRead(udp.socket, kWakeWaitMs));
    EXPECT_TRUE(waker.waitWrite(udp.socket, kWakeWaitMs));
}

TEST(SocketWaker, AClosedWakerLeavesTheSocketWaitAlone) {
    comn::SocketWaker waker;
    BoundUdp udp;
    waker.wake();  // nothing to signal yet
    EXPECT_FALSE(waker.isOpen());
    EXPECT_FALSE(waker.waitRead(udp.socket, 0));
    EXPECT_TRUE(waker.waitWrite(udp.socket, kWakeWaitMs));
    comn::Socket closed;
    EXPECT_FALSE(waker.waitRead(closed, 0));
}

}  // namespace

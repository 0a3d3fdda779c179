#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "RtpPort.h"

namespace {

std::vector<int> takePorts(int n) {
    std::vector<int> ports;
    for (int i = 0; i < n; ++i) {
        ports.push_back(av::RtpPort::next());
    }
    return ports;
}

TEST(RtpPort, AFreshPoolHandsOut22002FirstAndAllows4000Tries) {
    // The child re-runs this test alone, so the pool is in its first-use state.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const int count = av::RtpPort::count();
            const int first = av::RtpPort::next();
            std::exit(first == 22002 && count == 4000 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(RtpPort, RangeGivenInEitherOrderWrapsToItsMinimum) {
    av::RtpPort::setRange(30010, 30000);
    EXPECT_EQ(5, av::RtpPort::count());
    EXPECT_EQ((std::vector<int>{30002, 30004, 30006, 30008, 30010, 30000, 30002}), takePorts(7));
}

struct RangeCase {
    uint16_t a, b;
    std::vector<int> expected;
};

// The pool never hands out port 0, a port outside its range, or an odd port.
TEST(RtpPort, PortsStayEvenAndInsideTheRange) {
    const RangeCase cases[] = {
        // Near the top of the port space the sum would wrap to 0 in 16 bits.
        {65530, 65535, {65532, 65534, 65530, 65532}},
        // An odd minimum is rounded up to even.
        {30001, 30007, {30004, 30006, 30002, 30004}},
        {65535, 65535, {65534, 65534}},
        // A maximum below the rounded minimum collapses onto it.
        {40001, 40001, {40002, 40002}},
    };
    for (const auto& c : cases) {
        av::RtpPort::setRange(c.a, c.b);
        EXPECT_EQ(c.expected, takePorts(static_cast<int>(c.expected.size()))) << c.a << "-" << c.b;
    }
}

TEST(RtpPort, ThreadsTakingPortsTogetherNeverShareOneTurn) {
    av::RtpPort::setRange(20000, 28000);  // 4001 ports
    constexpr int kThreads = 4;
    constexpr int kEach = 1000;
    std::mutex lock;
    std::multiset<int> taken;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            const auto mine = takePorts(kEach);
            std::lock_guard<std::mutex> guard(lock);
            taken.insert(mine.begin(), mine.end());
        });
    }
    for (auto& t : threads) {
        t.join();
    }
    EXPECT_EQ(static_cast<size_t>(kThreads * kEach),
              std::set<int>(taken.begin(), taken.end()).size());
}

}  // namespace

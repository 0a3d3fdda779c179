#include <gtest/gtest.h>

#include "ParseBuffer.h"
#include "TestBytes.h"

namespace {

using namespace testbytes;

// Unread bytes survive every way of making room: moving to the front of the same
// block and moving to a larger one.
TEST(ParseBuffer, UnreadBytesSurviveCompactionAndGrowth) {
    av::ParseBuffer buffer;
    ASSERT_TRUE(buffer.reserve(16));
    Bytes expected;
    uint8_t next = 0;
    auto write = [&](size_t n) {
        Bytes chunk(n);
        for (auto& b : chunk) {
            b = next++;
        }
        ASSERT_TRUE(buffer.write(chunk.data(), chunk.size()));
        expected.insert(expected.end(), chunk.begin(), chunk.end());
    };
    auto consume = [&](size_t n) {
        ASSERT_TRUE(buffer.consume(n));
        expected.erase(expected.begin(), expected.begin() + n);
    };
    write(10);
    consume(8);
    write(12);  // fits once the 2 unread bytes move to the front
    consume(5);
    write(100);  // needs a larger block
    consume(1);
    write(3);
    ASSERT_EQ(expected.size(), buffer.unread());
    EXPECT_EQ(hex(expected), hex(buffer.read(), buffer.unread()));
}

TEST(ParseBuffer, ConsumeBeyondUnreadFailsAndFullConsumeRewinds) {
    av::ParseBuffer buffer;
    const Bytes data = bytes({1, 2, 3});
    ASSERT_TRUE(buffer.write(data.data(), data.size()));
    EXPECT_FALSE(buffer.consume(4));
    EXPECT_EQ(3u, buffer.unread());
    EXPECT_TRUE(buffer.consume(3));
    EXPECT_EQ(0u, buffer.unread());
    ASSERT_TRUE(buffer.write(data.data(), 1));
    EXPECT_EQ("01", hex(buffer.read(), buffer.unread()));
}

}  // namespace

/*
 * Checks the value types of the media layer: MediaPacket's single timestamp and its byte handling,
 * the growth rules of MemBuffer and both ByteBuffers (including refusal past 32 bits), the
 * ByteBufferPair double buffer, MediaFormat defaults and copies, the codec and event name tables,
 * TimePoint arithmetic, and NetAddress emptiness and equality. Each test builds fresh values and
 * checks only their public results. The typed suite runs the same growth tests against
 * comn::ByteBuffer and the global ByteBuffer, so the two must agree byte for byte on capacity.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <limits>

#include "ByteBuffer.h"
#include "ByteBufferPair.h"
#include "CodecName.h"
#include "MediaByteBuffer.h"
#include "MediaEventName.h"
#include "MediaFormat.h"
#include "MediaPacket.h"
#include "MemBuffer.h"
#include "NetAddress.h"
#include "TimePoint.h"

namespace {

// There is one timestamp, so the later setDts overwrites the earlier setPts: 1000, then 2000,
// leaves pts 2000.
TEST(MediaPacket, DtsWritesTheOneTimeStamp) {
    av::MediaPacket packet;
    packet.setPts(1000);
    packet.setDts(2000);
    EXPECT_EQ(2000, packet.pts);
}

TEST(MediaPacket, AppendAddsBehindAndSetDataReplaces) {
    av::MediaPacket packet;
    ASSERT_TRUE(packet.setData("0123456789", 10));
    ASSERT_TRUE(packet.appendData("ab", 2));
    EXPECT_EQ("0123456789ab", std::string(reinterpret_cast<const char*>(packet.data), packet.size));
    ASSERT_TRUE(packet.setData("xyz", 3));
    EXPECT_EQ("xyz", std::string(reinterpret_cast<const char*>(packet.data), packet.size));
    // After setData, data points into the packet's own buffer and not at the caller's bytes.
    EXPECT_EQ(packet.buffer.data(), packet.data);
}

TEST(MediaPacket, CopyFromTakesFieldsAndOwnCopyOfBytes) {
    av::MediaPacket source;
    source.setData("frame", 5);
    source.setType(av::MediaPacket::kAudio);
    source.setPts(42);
    source.setDuration(7);
    source.setFlags(av::MediaPacket::kKeyFrame);
    av::MediaPacket copy;
    ASSERT_TRUE(copy.copyFrom(source));
    // Overwriting the source after copyFrom still leaves "frame" in the copy, so the copy holds
    // its own bytes.
    source.setData("other", 5);
    EXPECT_EQ("frame", std::string(reinterpret_cast<const char*>(copy.data), copy.size));
    EXPECT_TRUE(copy.isAudio());
    EXPECT_TRUE(copy.isKeyFrame());
    EXPECT_EQ(42, copy.pts);
    EXPECT_EQ(7, copy.duration);
    // clear empties the bytes and zeroes pts and flags; the type reads as video afterwards.
    copy.clear();
    EXPECT_TRUE(copy.isEmpty());
    EXPECT_EQ(0, copy.pts);
    EXPECT_EQ(0, copy.flags);
    EXPECT_TRUE(copy.isVideo());
}

TEST(MemBuffer, GrowsToFirstRequestThenDoubles) {
    MemBuffer buffer;
    // The first reserve gives exactly 100. A request for 300 then yields 400, not 300. A request
    // below capacity returns false and leaves capacity at 400.
    EXPECT_TRUE(buffer.reserve(100));
    EXPECT_EQ(100u, buffer.capacity());
    EXPECT_TRUE(buffer.reserve(300));
    EXPECT_EQ(400u, buffer.capacity());
    EXPECT_FALSE(buffer.reserve(50));
    EXPECT_EQ(400u, buffer.capacity());
}

TEST(MemBuffer, GrowthBeyond32BitsFailsAndKeepsContent) {
    MemBuffer buffer;
    ASSERT_TRUE(buffer.append("abc", 3));
    // 2^32 bytes cannot be counted in 32 bits, so the reserve is refused; appending UINT32_MAX
    // more bytes is refused too, and "abc" survives both.
    EXPECT_FALSE(buffer.reserve(uint64_t{1} << 32));
    EXPECT_FALSE(buffer.append("x", std::numeric_limits<uint32_t>::max()));
    EXPECT_EQ(3u, buffer.size());
    EXPECT_EQ(0, std::memcmp(buffer.data(), "abc", 3));
}

TEST(MemBuffer, CopiesCopyTheContent) {
    MemBuffer a;
    a.append("hello", 5);
    // Both the copy constructor and assignment duplicate the bytes, so rewriting a afterwards
    // leaves b and c reading "hello".
    MemBuffer b(a);
    MemBuffer c;
    c = a;
    a.clear();
    a.append("HELLO", 5);
    EXPECT_EQ(0, std::memcmp(b.data(), "hello", 5));
    EXPECT_EQ(0, std::memcmp(c.data(), "hello", 5));
}

template <typename Buffer>
class ByteBufferGrowth : public ::testing::Test {};
using ByteBufferTypes = ::testing::Types<comn::ByteBuffer, ByteBuffer>;
// Every TYPED_TEST below runs once for each of the two buffer types.
TYPED_TEST_SUITE(ByteBufferGrowth, ByteBufferTypes);

TYPED_TEST(ByteBufferGrowth, KeepsSlackAndZeroBehindContent) {
    TypeParam buffer;
    ASSERT_TRUE(buffer.reserve(10));
    // reserve(10) on an empty buffer gives 52, and appending 10 bytes stays within it. Appending
    // 40 more grows capacity to 236, although 50 bytes would fit in 52, so growth keeps slack
    // behind the content. A zero byte always follows the last content byte.
    EXPECT_EQ(52u, buffer.capacity);
    ASSERT_TRUE(buffer.append("0123456789", 10));
    EXPECT_EQ(52u, buffer.capacity);
    ASSERT_TRUE(buffer.append("0123456789012345678901234567890123456789", 40));
    EXPECT_EQ(236u, buffer.capacity);
    EXPECT_EQ(50u, buffer.size);
    EXPECT_EQ(0, buffer.data[buffer.size]);
}

TYPED_TEST(ByteBufferGrowth, NullOrEmptyAppendChangesNothing) {
    TypeParam buffer;
    // Null data or a zero length counts as success and allocates nothing.
    EXPECT_TRUE(buffer.append(nullptr, 5));
    EXPECT_TRUE(buffer.append("x", 0));
    EXPECT_EQ(nullptr, buffer.data);
    EXPECT_EQ(0u, buffer.size);
}

TYPED_TEST(ByteBufferGrowth, GrowthBeyond32BitsFailsCleanly) {
    TypeParam buffer;
    ASSERT_TRUE(buffer.append("abc", 3));
    const uint32_t capacity = buffer.capacity;
    // (capacity + n + 16) * 2 overflows 32 bits: refused without touching the content.
    EXPECT_FALSE(buffer.reserve(std::numeric_limits<uint32_t>::max() / 2));
    EXPECT_FALSE(buffer.append("x", std::numeric_limits<uint32_t>::max()));
    // An unchanged capacity shows that no reallocation happened before the refusal.
    EXPECT_EQ(capacity, buffer.capacity);
    EXPECT_EQ(3u, buffer.size);
    EXPECT_STREQ("abc", reinterpret_cast<const char*>(buffer.data));
}

TEST(ByteBufferPair, SwapKeepsPreviousBytesAndEmptiesTheNewCurrent) {
    av::ByteBufferPair pair;
    pair.current().append("one", 3);
    // swap makes the other buffer current and empties it; the bytes written before the swap stay
    // readable through other().
    pair.swap();
    EXPECT_EQ(0u, pair.current().size);
    pair.current().append("two", 3);
    EXPECT_EQ(std::string("one"), std::string(reinterpret_cast<char*>(pair.other().data), 3));
    pair.swap();
    // Two swaps bring current back to first, which the swap has emptied again.
    EXPECT_EQ(&pair.first, &pair.current());
    EXPECT_EQ(0u, pair.current().size);
}

TEST(MediaFormat, DefaultsAndKnownWhenEitherCodecIsSet) {
    av::MediaFormat format;
    EXPECT_EQ(16, format.sampleBits);
    EXPECT_EQ(1024, format.frameSize);
    // A default format knows neither codec; setting only the audio codec makes it known.
    EXPECT_FALSE(format.isKnown());
    format.audioCodec = av::kCodecPcmAlaw;
    EXPECT_TRUE(format.isKnown());
    // prop holds zero bytes inside it, so both the copy and the self-assignment must keep all 5
    // bytes and not stop at the first zero.
    format.prop = std::string("\0\0\0\1g", 5);
    av::MediaFormat copy(format);
    EXPECT_EQ(format.prop, copy.prop);
    copy = copy;
    EXPECT_EQ(5u, copy.prop.size());
}

TEST(CodecName, TableIsExactAndCaseSensitive) {
    struct Row {
        int id;
        const char* name;
    };
    const Row rows[] = {{174, "HEVC"},       {28, "H264"},       {65542, "PCMU"},
                        {65543, "PCMA"},     {69660, "G722"},    {86018, "AAC"},
                        {0x10101010, "RAW"}, {0x484B4D49, "HK"}, {0x56414844, "DH"},
                        {0x5032504D, "PS"}};
    // Each row must map both ways, from id to name and from name to id.
    for (const auto& row : rows) {
        EXPECT_EQ(row.name, av::CodecName::getName(row.id));
        EXPECT_EQ(row.id, av::CodecName::getId(row.name));
    }
    // Lookup is case sensitive, so "h264" gives 0, and an id missing from the table gives an empty
    // name.
    EXPECT_EQ(0, av::CodecName::getId("h264"));
    EXPECT_EQ("", av::CodecName::getName(1));
}

TEST(MediaEventName, NamesEveryCodeAndUnknownOutside) {
    // Codes 256 through 270 have names; 255 and 271 lie outside that range and give "unknown".
    EXPECT_EQ("opening", av::MediaEventName::getName(256));
    EXPECT_EQ("format ready", av::MediaEventName::getName(261));
    EXPECT_EQ("stopped", av::MediaEventName::getName(270));
    EXPECT_EQ("unknown", av::MediaEventName::getName(271));
    EXPECT_EQ("unknown", av::MediaEventName::getName(255));
}

TEST(TimePoint, ValidOnlyWithBothFields) {
    // Both fields must be non-zero for the point to be valid.
    EXPECT_FALSE(av::TimePoint(5, 0).isValid());
    EXPECT_FALSE(av::TimePoint(0, 5).isValid());
    EXPECT_TRUE(av::TimePoint(5, 5).isValid());
}

TEST(TimePoint, OffsetsAndElapse) {
    const av::TimePoint anchor(1000, 5000);
    // From the anchor (1000, 5000), media moving 500 while the clock moves 400 gives +100, and a
    // clock move of 600 gives -100. With scale 2.0 the clock's 400 counts as 200, which gives 500
    // - 200.
    EXPECT_EQ(100, anchor.getOffset(1500, 5400));   // media 100 behind the clock
    EXPECT_EQ(-100, anchor.getOffset(1500, 5600));  // wait 100
    EXPECT_EQ(500 - 200, anchor.getOffset(1500, 5400, 2.0));
    EXPECT_EQ(500, anchor.getElapse(500));
    // Distances beyond 32 bits are not wrapped (microseconds over 35 minutes).
    EXPECT_EQ(int64_t{5} << 32, av::TimePoint(int64_t{5} << 32, 1).getElapse(0));
}

TEST(NetAddress, EmptyWithoutIpOrPortAndEqualByBoth) {
    // Either an empty ip or port 0 makes the address empty; clear resets the port to 0.
    EXPECT_TRUE(av::NetAddress("10.0.0.1", 0).isEmpty());
    EXPECT_TRUE(av::NetAddress("", 5000).isEmpty());
    av::NetAddress address("10.0.0.1", 5000);
    EXPECT_FALSE(address.isEmpty());
    EXPECT_EQ(address, av::NetAddress("10.0.0.1", 5000));
    EXPECT_NE(address, av::NetAddress("10.0.0.1", 5002));
    address.clear();
    EXPECT_TRUE(address.isEmpty());
    EXPECT_EQ(0, address.port());
}

}  // namespace

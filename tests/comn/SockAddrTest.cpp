/*
 * Checks comn::SockAddr: parsing dotted text and host names, rejecting loose numeric forms,
 * keeping address and port in host order, cutting toString output to the caller's buffer, and
 * giving each thread its own getIpText text. Parameterised suites supply the cases, and each
 * PrintTo makes gtest name a failing case by its text or size.
 */
#include "SockAddr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <ostream>
#include <string>
#include <thread>

namespace {

struct ValidText {
    const char* text;
    uint32_t ip;  // host byte order
};

void PrintTo(const ValidText& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SockAddrValidText : public ::testing::TestWithParam<ValidText> {};

TEST_P(SockAddrValidText, GivesTheAddressAndKeepsThePort) {
    comn::SockAddr addr;
    ASSERT_TRUE(addr.set(GetParam().text, 5060));
    EXPECT_TRUE(addr.isValid());
    EXPECT_EQ(GetParam().ip, addr.getIp());
    EXPECT_EQ(5060, addr.getPort());

    // The string constructor is checked as well as set, so both parsing paths must agree.
    comn::SockAddr constructed(std::string(GetParam().text), 5060);
    EXPECT_TRUE(constructed.isValid());
    EXPECT_EQ(GetParam().ip, constructed.getIp());
}

INSTANTIATE_TEST_SUITE_P(Texts, SockAddrValidText,
                         ::testing::Values(ValidText{"127.0.0.1", 0x7F000001},
                                           ValidText{"0.0.0.0", 0},
                                           ValidText{"255.255.255.255", 0xFFFFFFFF},
                                           ValidText{"10.1.2.3", 0x0A010203},
                                           ValidText{"192.168.100.200", 0xC0A864C8},
                                           ValidText{"", 0},  // any local address
                                           ValidText{"localhost", 0x7F000001}));

TEST(SockAddr, NullHostIsTheWildcardAddress) {
    comn::SockAddr addr("127.0.0.1", 1);
    // The cast picks the const char* overload of set rather than the numeric one.
    EXPECT_TRUE(addr.set(static_cast<const char*>(nullptr), 8000));
    EXPECT_TRUE(addr.isValid());
    EXPECT_EQ(0u, addr.getIp());
    EXPECT_EQ(8000, addr.getPort());
}

class SockAddrBadText : public ::testing::TestWithParam<const char*> {};

TEST_P(SockAddrBadText, LeavesTheAddressInvalidNeverBroadcastOrWildcard) {
    // Starting from a valid address proves a failed set clears validity rather than never setting
    // it; the port is still stored.
    comn::SockAddr addr("10.0.0.1", 1);
    EXPECT_FALSE(addr.set(GetParam(), 5060));
    EXPECT_FALSE(addr.isValid());
    // A rejected text must not leave a broadcast address behind.
    EXPECT_NE(0xFFFFFFFFu, addr.getIp());
    EXPECT_EQ(5060, addr.getPort());

    comn::SockAddr constructed(GetParam(), 5060);
    EXPECT_FALSE(constructed.isValid());
}

// Each text is refused: out-of-range parts, wrong part counts, leading zeros, hex, surrounding
// whitespace, a port suffix, a sign, and a name that does not resolve.
INSTANTIATE_TEST_SUITE_P(Texts, SockAddrBadText,
                         ::testing::Values("256.1.1.1", "1.2.3", "1.2.3.4.5", "1..2.3", "01.2.3.4",
                                           "127.1", "0x7f.0.0.1", " 1.2.3.4", "1.2.3.4 ",
                                           "1.2.3.4\n", "1.2.3.4:80", "-1.2.3.4", "a b",
                                           "abc.invalid"));

TEST(SockAddr, AValidSetAfterAFailedOneMakesTheAddressValidAgain) {
    comn::SockAddr addr;
    ASSERT_FALSE(addr.set("1.2.3", 1));
    ASSERT_TRUE(addr.set("1.2.3.4", 2));
    EXPECT_TRUE(addr.isValid());
    EXPECT_EQ(0x01020304u, addr.getIp());

    ASSERT_FALSE(addr.set("1.2.3", 1));
    // The numeric set carries no parse result and must make the address valid despite the failure
    // before it.
    addr.set(0x7F000001u, 3);
    EXPECT_TRUE(addr.isValid());
    EXPECT_STREQ("127.0.0.1", addr.getIpText());
}

TEST(SockAddr, NumericAddressAndPortRoundTripInHostOrder) {
    comn::SockAddr addr;
    addr.set(0xC0A80102u, 0xABCD);
    EXPECT_EQ(0xC0A80102u, addr.getIp());
    EXPECT_EQ(0xABCD, addr.getPort());
    EXPECT_STREQ("192.168.1.2", addr.getIpText());

    addr.setPort(7);
    EXPECT_EQ(0xC0A80102u, addr.getIp());
    EXPECT_EQ(7, addr.getPort());
}

struct CutCase {
    int size;
    int written;
    const char* text;
};

void PrintTo(const CutCase& c, std::ostream* os) { *os << "size " << c.size; }

class SockAddrToString : public ::testing::TestWithParam<CutCase> {};

TEST_P(SockAddrToString, CutsToTheBufferAndNeverWritesPastIt) {
    comn::SockAddr addr("192.168.100.200", 65535);
    char buffer[64];
    std::memset(buffer, 'x', sizeof(buffer));
    const CutCase& c = GetParam();

    // toString returns the characters actually written, without the terminator, not the full
    // length it would have needed.
    EXPECT_EQ(c.written, addr.toString(buffer, c.size));
    EXPECT_STREQ(c.text, buffer);
    // The byte just past the given size still holds the fill, so nothing was written beyond the
    // buffer.
    EXPECT_EQ('x', buffer[c.size]);
}

// The full text is 21 characters, so it fits from size 22 up; size 21 keeps 20 characters plus the
// terminator, and size 1 leaves only the terminator.
INSTANTIATE_TEST_SUITE_P(Sizes, SockAddrToString,
                         ::testing::Values(CutCase{32, 21, "192.168.100.200:65535"},
                                           CutCase{22, 21, "192.168.100.200:65535"},
                                           CutCase{21, 20, "192.168.100.200:6553"},
                                           CutCase{10, 9, "192.168.1"}, CutCase{1, 0, ""}));

TEST(SockAddr, ToStringRefusesAMissingOrEmptyBuffer) {
    comn::SockAddr addr("127.0.0.1", 80);
    char buffer[4] = {'x', 'x', 'x', 'x'};
    // A null buffer or a size of zero or below gives -1 and writes nothing.
    EXPECT_EQ(-1, addr.toString(nullptr, 16));
    EXPECT_EQ(-1, addr.toString(buffer, 0));
    EXPECT_EQ(-1, addr.toString(buffer, -5));
    EXPECT_EQ('x', buffer[0]);
}

TEST(SockAddr, IpTextOfOneThreadIsNotOverwrittenByAnother) {
    // Each thread keeps reading its own address's text while the other does the
    // same; a buffer shared between threads would show the other's text.
    auto check = [](uint32_t ip, const char* expected, int* mismatches) {
        comn::SockAddr addr;
        addr.set(ip, 0);
        for (int i = 0; i < 20000; ++i) {
            const char* text = addr.getIpText();
            if (std::strcmp(expected, text) != 0) {
                ++*mismatches;
            }
        }
    };
    int firstMismatches = 0;
    int secondMismatches = 0;
    // The two threads check different addresses, so text read from one shared buffer would
    // mismatch in at least one of them.
    std::thread first(check, 0x0A000001u, "10.0.0.1", &firstMismatches);
    std::thread second(check, 0xC0A8FFFEu, "192.168.255.254", &secondMismatches);
    first.join();
    second.join();
    EXPECT_EQ(0, firstMismatches);
    EXPECT_EQ(0, secondMismatches);
}

}  // namespace

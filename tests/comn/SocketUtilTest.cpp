/*
 * Checks the free socket helpers in comn: startup and cleanup, finding the local address that
 * routes to a peer, strict resolution of names and dotted text, dotted-text checks and conversion,
 * and errno helpers. Each parameterised suite lists inputs with their expected results, and
 * isStrictIpv4 judges returned addresses with inet_pton.
 */
#include "SocketUtil.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>

namespace {

bool isStrictIpv4(const std::string& text) {
    struct in_addr address {};
    // inet_pton with AF_INET accepts only four decimal parts, so loose forms such as 127.1 fail
    // here.
    return inet_pton(AF_INET, text.c_str(), &address) == 1;
}

TEST(SocketUtil, StartupAndCleanupSucceed) {
    EXPECT_EQ(0, comn::socketStartup());
    EXPECT_EQ(0, comn::socketCleanup());
}

TEST(SocketUtil, LocalIpIsTheInterfaceThatRoutesToThePeer) {
    // Asking for the route to loopback must give the loopback address, whether the peer is named
    // by number or by name.
    EXPECT_EQ("127.0.0.1", comn::getLocalIp("127.0.0.1"));
    EXPECT_EQ("127.0.0.1", comn::getLocalIp("localhost"));
}

TEST(SocketUtil, LocalIpWithoutPeerIsARealInterfaceAddress) {
    std::string ip = comn::getLocalIp();
    EXPECT_TRUE(isStrictIpv4(ip)) << ip;
    // Without a peer, the wildcard address must not be returned.
    EXPECT_NE("0.0.0.0", ip);
    // Debian maps the host's own name to this address; no interface has it.
    EXPECT_NE("127.0.1.1", ip);
}

TEST(SocketUtil, LocalIpFallsBackToLoopbackWhenThePeerHasNoAddress) {
    // An unresolvable name and a three-part address both give loopback rather than an empty or
    // wildcard result.
    EXPECT_EQ("127.0.0.1", comn::getLocalIp("no-such-host.invalid"));
    EXPECT_EQ("127.0.0.1", comn::getLocalIp("1.2.3"));
}

TEST(SocketUtil, ResolveGivesTheFirstIpv4AddressInNetworkOrder) {
    uint32_t address = 0;
    ASSERT_EQ(0, comn::resolveIPv4("localhost", &address));
    // resolveIPv4 writes network order, so the host-order constant goes through htonl before
    // comparing.
    EXPECT_EQ(htonl(0x7F000001), address);
    ASSERT_EQ(0, comn::resolveIPv4("10.20.30.40", &address));
    EXPECT_EQ(htonl(0x0A141E28), address);

    struct sockaddr_in record {};
    // The port is set beforehand to show resolveToSockAddr fills family and address but leaves the
    // port as it was.
    record.sin_port = htons(1234);
    ASSERT_EQ(0, comn::resolveToSockAddr("localhost", &record));
    EXPECT_EQ(AF_INET, record.sin_family);
    EXPECT_EQ(htonl(0x7F000001), record.sin_addr.s_addr);
    EXPECT_EQ(htons(1234), record.sin_port);
}

class SocketUtilUnresolvable : public ::testing::TestWithParam<const char*> {};

TEST_P(SocketUtilUnresolvable, ResolveFailsAndLeavesTheOutputAlone) {
    // A sentinel that a failed resolve must leave untouched.
    uint32_t address = 0x12345678;
    EXPECT_EQ(-1, comn::resolveIPv4(GetParam(), &address));
    EXPECT_EQ(0x12345678u, address);

    struct sockaddr_in record {};
    EXPECT_EQ(-1, comn::resolveToSockAddr(GetParam(), &record));
    // The family stays 0 from the zeroed record, so nothing was written.
    EXPECT_EQ(0, record.sin_family);
}

// Loose numeric forms that the system resolver would read as an address, texts
// that are no host name at all, and a name that never resolves.
INSTANTIATE_TEST_SUITE_P(Texts, SocketUtilUnresolvable,
                         ::testing::Values("", "1.2.3", "127.1", "0x7f.0.0.1", "017.0.0.1",
                                           "1.2.3.4 ", " 1.2.3.4", "host name", "host..name",
                                           "-host", "host-", "no-such-host.invalid"));

TEST(SocketUtil, ResolveRefusesNullArguments) {
    uint32_t address = 0;
    EXPECT_EQ(-1, comn::resolveIPv4(nullptr, &address));
    EXPECT_EQ(-1, comn::resolveIPv4("localhost", nullptr));
    EXPECT_EQ(-1, comn::resolveToSockAddr("localhost", nullptr));
}

struct DottedCase {
    const char* text;
    bool dotted;
};

void PrintTo(const DottedCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class SocketUtilDotted : public ::testing::TestWithParam<DottedCase> {};

TEST_P(SocketUtilDotted, TellsDigitsAndDotsFromOtherText) {
    EXPECT_EQ(GetParam().dotted, comn::isDottedIp(GetParam().text));
}

// isDottedIp only checks that every character is a digit or a dot: empty text, 999.1 and ... count
// as dotted, while a trailing space, a letter, a sign or a comma do not.
INSTANTIATE_TEST_SUITE_P(Texts, SocketUtilDotted,
                         ::testing::Values(DottedCase{"", true}, DottedCase{"1.2.3.4", true},
                                           DottedCase{"999.1", true}, DottedCase{"...", true},
                                           DottedCase{"1.2.3.4 ", false},
                                           DottedCase{"localhost", false}, DottedCase{"-1", false},
                                           DottedCase{"1,2", false}));

TEST(SocketUtil, ToDottedIpPassesDottedTextAndResolvesNames) {
    std::string dotted = "10.0.0.1";
    // Dotted text comes back as its own c_str pointer, not a copy.
    EXPECT_EQ(dotted.c_str(), comn::toDottedIp(dotted));
    EXPECT_STREQ("127.0.0.1", comn::toDottedIp("localhost"));
}

TEST(SocketUtil, ToDottedIpGivesNullInsteadOfAWildcardForAnUnknownName) {
    EXPECT_EQ(nullptr, comn::toDottedIp("no-such-host.invalid"));
    // Text with a space is no host name and also gives nullptr.
    EXPECT_EQ(nullptr, comn::toDottedIp("bad host"));
}

TEST(SocketUtil, IpToTextReadsNetworkOrder) {
    EXPECT_STREQ("192.168.1.20", comn::ipToText(htonl(0xC0A80114)));
    EXPECT_STREQ("0.0.0.0", comn::ipToText(0));
    // 0 and all-ones read the same in either byte order, so no conversion is needed.
    EXPECT_STREQ("255.255.255.255", comn::ipToText(0xFFFFFFFF));
}

TEST(SocketUtil, ErrorTextIsTheSystemMessageOrEmptyForUnknownCodes) {
    EXPECT_EQ(std::strerror(ECONNREFUSED), comn::getErrorText(ECONNREFUSED));
    EXPECT_EQ(std::strerror(EAGAIN), comn::getErrorText(EAGAIN));
    // Codes with no system message give an empty string rather than a generic message.
    EXPECT_EQ("", comn::getErrorText(123456));
    EXPECT_EQ("", comn::getErrorText(0xFFFFFFFFu));
}

struct ErrorCase {
    int error;
    bool wouldBlock;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << "errno " << c.error; }

class SocketUtilWouldBlock : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(SocketUtilWouldBlock, RecognisesCallsThatCouldNotCompleteAtOnce) {
    EXPECT_EQ(GetParam().wouldBlock, comn::isWouldBlock(GetParam().error));
}

// EINPROGRESS from a non-blocking connect counts as would-block; EINTR, ECONNREFUSED and 0 do not.
INSTANTIATE_TEST_SUITE_P(Errors, SocketUtilWouldBlock,
                         ::testing::Values(ErrorCase{EAGAIN, true}, ErrorCase{EWOULDBLOCK, true},
                                           ErrorCase{EINPROGRESS, true}, ErrorCase{EINTR, false},
                                           ErrorCase{ECONNREFUSED, false}, ErrorCase{0, false}));

TEST(SocketUtil, InterruptedReadsAndClearResetsTheLastError) {
    errno = EINTR;
    EXPECT_TRUE(comn::isInterrupted());
    // After clearSocketError, errno is 0 and the interrupted check no longer holds.
    comn::clearSocketError();
    EXPECT_EQ(0, errno);
    EXPECT_FALSE(comn::isInterrupted());
}

}  // namespace

/*
 * Checks that RtpUrl joins an address and a port into one string and parses such a string back. On
 * success, parse sets the host to the word before the first separator, and sets the port only when
 * a number that fits in an int follows.
 */
#include <gtest/gtest.h>

#include "RtpUrl.h"

namespace {

TEST(RtpUrl, FormatJoinsAddressAndPortWithAColon) {
    EXPECT_EQ("10.0.0.1:30000", av::RtpUrl::format("10.0.0.1", 30000));
    EXPECT_EQ(":0", av::RtpUrl::format("", 0));
}

struct ParseCase {
    const char* url;
    char separator;
    bool result;
    const char* host;
    int port;
};

TEST(RtpUrl, ParseTakesTheWordBeforeAndTheNumberAfterTheFirstSeparator) {
    // Without the separator, parse returns false and leaves both outputs as they were. With it,
    // the host is set even when the port stays at -1.
    const ParseCase cases[] = {
        {"10.0.0.1:30000", ':', true, "10.0.0.1", 30000},
        {"  10.0.0.1 :  30000 extra", ':', true, "10.0.0.1", 30000},
        {"34020000001320000001:3", ':', true, "34020000001320000001", 3},
        {"a:b:7", ':', true, "a", -1},  // no number after the first colon: port kept
        {"host:notanumber", ':', true, "host", -1},
        {"host:99999999999", ':', true, "host", -1},  // beyond int: kept
        {":5", ':', true, "", 5},
        {"10.0.0.1/40", '/', true, "10.0.0.1", 40},
        {"10.0.0.1", ':', false, "untouched", -1},
        {"", ':', false, "untouched", -1},
    };
    for (const auto& c : cases) {
        std::string host = "untouched";
        int port = -1;
        EXPECT_EQ(c.result, av::RtpUrl::parse(c.url, c.separator, host, port)) << c.url;
        EXPECT_EQ(c.host, host) << c.url;
        EXPECT_EQ(c.port, port) << c.url;
    }
}

TEST(RtpUrl, ParseWithoutSeparatorUsesTheColon) {
    std::string host;
    int port = 0;
    EXPECT_TRUE(av::RtpUrl::parse(av::RtpUrl::format("192.168.1.9", 22002), host, port));
    EXPECT_EQ("192.168.1.9", host);
    EXPECT_EQ(22002, port);
}

}  // namespace

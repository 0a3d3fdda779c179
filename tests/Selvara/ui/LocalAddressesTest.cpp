#include "LocalAddresses.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

TEST(LocalAddresses, ListsEachUpIpv4InterfaceOnceLoopbackIncluded) {
    const std::vector<std::string> addresses = LocalAddresses::ipv4();
    EXPECT_NE(addresses.end(), std::find(addresses.begin(), addresses.end(), "127.0.0.1"));
    EXPECT_EQ(addresses.size(), std::set<std::string>(addresses.begin(), addresses.end()).size());
    for (const std::string& address : addresses) {
        in_addr parsed{};
        EXPECT_EQ(1, inet_pton(AF_INET, address.c_str(), &parsed)) << address;
    }
}

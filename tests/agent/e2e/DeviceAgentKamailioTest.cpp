// The device agent registering with Kamailio, a real registrar with digest
// authentication (label e2e): open registers, connect moves the registration to
// another registrar, close unregisters.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "DeviceAgentTestSupport.h"
#include "KamailioRegistrar.h"

namespace agent_test {
namespace {

// This bounds how long a binding may take to appear in or leave a registrar's list, and how long
// the first connect report may take.
constexpr int kBindingMs = 5000;

// This builds a server entry for the local registrar on its own port, with the test device's user
// and password for the digest challenge.
GBT_ServerParam registrarRecord(const KamailioRegistrar& registrar) {
    GBT_ServerParam server{};
    std::strcpy(server.ip, "127.0.0.1");
    server.port = registrar.port();
    std::strcpy(server.serverId, "3402000000");
    std::strcpy(server.user, kDeviceId);
    std::strcpy(server.password, kPassword);
    return server;
}

TEST(DeviceAgentKamailioTest, OpenRegistersConnectMovesTheRegistrationAndCloseUnregisters) {
    LogCapture log;
    KamailioRegistrar first;
    KamailioRegistrar second;
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(second.started());
    TestAgentSink sink;
    gbt::CGbtDeviceAgent agent;
    agent.setSink(&sink);
    // Kamailio answers MESSAGEs 405: no keepalive within the test.
    agent.setKeepalive(3600, 3);

    const GBT_ServerParam firstRecord = registrarRecord(first);
    ASSERT_EQ(0, agent.open("127.0.0.1", 0, &firstRecord));
    // Contact is the URI each registrar's binding list is searched for. It uses the port the agent
    // actually bound, because open was given 0.
    const std::string contact = "sip:" + std::string(kDeviceId) +
                                "@127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort());
    Report connected;
    ASSERT_TRUE(sink.waitFor("connect", &connected, kBindingMs));
    EXPECT_TRUE(connected.flag);
    EXPECT_TRUE(first.bindingListed(contact, true, kBindingMs));

    const GBT_ServerParam secondRecord = registrarRecord(second);
    // Connect registers with the second registrar, and that binding must appear there.
    EXPECT_TRUE(agent.connect(&secondRecord));
    EXPECT_TRUE(second.bindingListed(contact, true, kBindingMs));
    // The move also drops the binding at the first registrar.
    EXPECT_TRUE(first.bindingListed(contact, false, kBindingMs));
    EXPECT_TRUE(agent.isRegistered());

    agent.close();
    // Close unregisters from the registrar in use at that point, which is the second one.
    EXPECT_TRUE(second.bindingListed(contact, false, kBindingMs));
    EXPECT_FALSE(agent.isOpened());
}

}  // namespace
}  // namespace agent_test

// The SIP agent registering with Kamailio, a real registrar with digest authentication
// (label e2e): the binding appears, is refreshed and goes with disconnect.

#include <gtest/gtest.h>

#include <string>

#include "AgentTestSupport.h"
#include "KamailioRegistrar.h"
#include "SipAgent.h"

namespace agent_test {
namespace {

/// Kamailio grants 10 s; the stack refreshes after 4 s.
constexpr int kRefreshMs = 10000;

class SipAgentKamailioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(registrar.started());
        port = registrar.port();
        agent.setSink(&sink);
        ASSERT_EQ(0, agent.open("127.0.0.1", 0));
    }

    void TearDown() override { agent.close(); }

    /// Waits up to timeoutMs until the binding of our Contact is listed (or not).
    bool bindingListed(bool listed, int timeoutMs) {
        const std::string contact =
            "sip:" + std::string(kDeviceId) + "@127.0.0.1:" + std::to_string(agent.getLocalPort());
        return registrar.bindingListed(contact, listed, timeoutMs);
    }

    KamailioRegistrar registrar;
    int port = 0;
    LogCapture log;
    RecordingSink sink;
    gbt::SipAgent agent;
};

TEST_F(SipAgentKamailioTest, RegistersRefreshesAndUnregisters) {
    agent.connect("127.0.0.1", static_cast<uint16_t>(port), "3402000000", kDeviceId, kPassword);
    Report connected;
    ASSERT_TRUE(sink.waitFor("connect", &connected, 5000));
    EXPECT_TRUE(connected.flag);
    EXPECT_TRUE(bindingListed(true, 5000));

    EXPECT_TRUE(log.waitFor("reg refresh success.\n", 1, kRefreshMs));
    EXPECT_EQ(1, sink.count("connect"));

    agent.disconnect();
    EXPECT_TRUE(bindingListed(false, 5000));
    EXPECT_FALSE(agent.isRegistered());
}

TEST_F(SipAgentKamailioTest, AWrongPasswordIsReportedOnce) {
    agent.connect("127.0.0.1", static_cast<uint16_t>(port), "3402000000", kDeviceId, "wrong");
    Report failed;
    ASSERT_TRUE(sink.waitFor("connect", &failed, 5000));
    EXPECT_FALSE(failed.flag);
    // The stack tries its three times, all refused; the sink heard the first only.
    EXPECT_TRUE(log.waitFor("reg failure.\n", 3, 5000));
    EXPECT_EQ(1, sink.count("connect"));
    EXPECT_FALSE(bindingListed(true, 0));
}

}  // namespace
}  // namespace agent_test

// The SIP agent registering with Kamailio, a real registrar with digest authentication
// (label e2e): the binding appears, is refreshed and goes with disconnect.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "AgentTestSupport.h"
#include "SipAgent.h"
#include "TestSupport.h"

namespace agent_test {
namespace {

using testsupport::ChildProcess;
using testsupport::Transport;

constexpr int kKamailioStartMs = 15000;
/// Kamailio grants 10 s; the stack refreshes after 4 s.
constexpr int kRefreshMs = 10000;

class SipAgentKamailioTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        port = testsupport::freePort(Transport::kUdp);
        ASSERT_GT(port, 0);
        // Its run-time folder (with the control socket) and working folder are the
        // test's own, removed afterwards.
        kamailio = std::make_unique<ChildProcess>(std::vector<std::string>{
            "kamailio", "-f", std::string(TEST_SOURCE_DIR) + "/kamailio_registrar.cfg", "-l",
            "udp:127.0.0.1:" + std::to_string(port), "-DD", "-E", "-n", "1", "-Y", folder.path(),
            "-w", folder.path()});
        ASSERT_TRUE(kamailio->started());
        ASSERT_TRUE(
            testsupport::waitForPort(Transport::kUdp, port, kKamailioStartMs, kamailio.get()));
        agent.setSink(&sink);
        ASSERT_EQ(0, agent.open("127.0.0.1", 0));
    }

    void TearDown() override {
        agent.close();
        kamailio.reset();
    }

    /// Kamailio's list of bindings (kamcmd ul.dump).
    std::string bindings() {
        std::string out;
        testsupport::run("kamcmd -s unix:" + folder.path() + "/kamailio_ctl ul.dump", &out, 10000);
        return out;
    }

    /// Waits up to timeoutMs until the binding of our Contact is listed (or not).
    bool bindingListed(bool listed, int timeoutMs) {
        const std::string contact =
            "sip:" + std::string(kDeviceId) + "@127.0.0.1:" + std::to_string(agent.getLocalPort());
        for (int i = 0; i <= timeoutMs / 100; ++i) {
            if ((bindings().find(contact) != std::string::npos) == listed) {
                return true;
            }
            // kamcmd shows the state of the moment; nothing announces a change.
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return false;
    }

    testsupport::ScratchFolder folder;
    int port = 0;
    std::unique_ptr<ChildProcess> kamailio;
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

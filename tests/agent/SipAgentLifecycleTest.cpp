// The SIP agent as a whole: open and close, its thread, the SN counter, the dispatch.

#include <sys/socket.h>

#include <set>
#include <thread>

#include "AgentTestSupport.h"

namespace agent_test {
namespace {

using sipua_test::header;

// Closing an agent that was never opened writes no close line. After a real open, two closes in a
// row still log only once, so the second close does nothing.
TEST(SipAgentLifecycle, CloseLogsOnlyWhenTheThreadRan) {
    LogCapture log;
    gbt::SipAgent agent;
    agent.close();
    EXPECT_EQ(0, log.count("SipAgent::close\n"));
    ASSERT_EQ(0, agent.open("127.0.0.1", 0));
    EXPECT_TRUE(agent.isOpen());
    agent.close();
    agent.close();
    EXPECT_FALSE(agent.isOpen());
    EXPECT_EQ(1, log.count("SipAgent::close\n"));
}

// The holder keeps the port busy, so open returns a negative stack code. The agent still counts as
// open and reports local port 0.
TEST(SipAgentLifecycle, OpenOnAPortInUseGivesTheStackCodeAndRunsTheThreadAllTheSame) {
    sipua_test::UdpPeer holder;  // holds a port of 127.0.0.1; the agent binds all interfaces
    gbt::SipAgent agent;
    EXPECT_LT(agent.open("127.0.0.1", static_cast<uint16_t>(holder.port())), 0);
    EXPECT_TRUE(agent.isOpen());
    EXPECT_EQ(0, agent.getLocalPort());
    agent.close();
}

// Two threads each draw 5000 SNs at the same time. The set keeps only distinct values, so a size
// of 10000 shows that no value was handed out twice.
TEST(SipAgentLifecycle, NextSnNeverHandsOutOneValueTwice) {
    gbt::SipAgent agent;
    constexpr int kPerThread = 5000;
    std::vector<int> first;
    std::vector<int> second;
    std::thread other([&] {
        for (int i = 0; i < kPerThread; ++i) {
            second.push_back(agent.nextSn());
        }
    });
    for (int i = 0; i < kPerThread; ++i) {
        first.push_back(agent.nextSn());
    }
    other.join();
    std::set<int> all(first.begin(), first.end());
    all.insert(second.begin(), second.end());
    EXPECT_EQ(2u * kPerThread, all.size());
}

class SipAgentLifecycleTest : public SipAgentFixture {};

// The agent is reopened on the same port after close. The second registration gets a new Call-ID,
// and the sink hears a second connect report.
TEST_F(SipAgentLifecycleTest, OpenCloseAndOpenAgainRegistersAgain) {
    std::string first = registerAgent();
    agent.close();
    ASSERT_EQ(0, agent.open("127.0.0.1", static_cast<uint16_t>(agentPort)));
    EXPECT_TRUE(agent.isOpen());
    // connect ends the registration still held, then registers anew.
    std::string second = registerAgent();
    EXPECT_NE(header(first, "Call-ID"), header(second, "Call-ID"));
    EXPECT_EQ(2, sink.count("connect"));
    EXPECT_TRUE(agent.isRegistered());
}

// Neither event type reaches the sink. Of the two, only one writes its debug line, so the line is
// counted exactly once.
TEST_F(SipAgentLifecycleTest, EventsOfOtherTypesAreDroppedWithTheirDebugLineAtMost) {
    sipua::Event noAnswer;
    noAnswer.type = sipua::kCallNoAnswer;
    agent.dispatch(noAnswer);
    sipua::Event proceeding;
    proceeding.type = sipua::kMessageProceeding;
    agent.dispatch(proceeding);
    EXPECT_EQ(1, log.count("message event. 24\n"));
    EXPECT_TRUE(sink.reports().empty());
}

TEST_F(SipAgentLifecycleTest, WithoutALocalAddressTheUrisNameTheInterfaceTowardsThePlatform) {
    agent.close();
    ASSERT_EQ(0, agent.open("0.0.0.0", static_cast<uint16_t>(agentPort)));
    connectAgent();
    std::string reg = receive("REGISTER");
    EXPECT_EQ("127.0.0.1", agent.getLocalIp());
    EXPECT_NE(std::string::npos, header(reg, "From").find("@127.0.0.1:"));
    EXPECT_NE(std::string::npos, header(reg, "Contact").find("@127.0.0.1:"));
    EXPECT_EQ(std::string::npos, reg.find("0.0.0.0"));
}

}  // namespace
}  // namespace agent_test

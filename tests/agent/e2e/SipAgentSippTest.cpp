// The SIP agent against sipp playing the platform on 127.0.0.1 (label e2e): one sipp
// as the platform's address (registrar, keepalives, answers to queries), a second one
// sending the platform's requests to the device.

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "GbtCodes.h"
#include "SipAgent.h"
#include "SippPlatform.h"
#include "TestSupport.h"

namespace agent_test {
namespace {

using testsupport::ChildProcess;
using testsupport::Transport;

class SipAgentSippTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        platformPort = testsupport::freePort(Transport::kUdp);
        ASSERT_GT(platformPort, 0);
        agent.setSink(&sink);
        agent.setInviteSessionHandler(&sink);
        agent.setSubscriptionSessionHandler(&sink);
        agent.setUserAgent("agent-e2e");
        ASSERT_EQ(0, agent.open("127.0.0.1", 0));
    }

    // No un-REGISTER at the end: sipp, stopped while it takes one in, can linger.
    void TearDown() override { agent.close(); }

    /// sipp as the platform, answering at platformPort.
    void startPlatform(const std::string& scenario, int calls) {
        platform = agent_test::startPlatform(scenarioPath(scenario), platformPort, platformTrace(),
                                             {}, calls);
        ASSERT_NE(nullptr, platform);
    }

    void connectAgent(const char* serverIp = "127.0.0.1") {
        agent.connect(serverIp, static_cast<uint16_t>(platformPort), kServerId, kDeviceId,
                      kPassword);
    }

    /// The backdrop platform, and the agent registered with it.
    void register_() {
        startPlatform("sipp_platform.xml", 1000);
        connectAgent();
        ASSERT_TRUE(sink.waitFor("connect", nullptr, kScenarioMs));
    }

    /// sipp sending the platform's requests of scenario to the agent; its exit code
    /// (-1 when it did not end in time).
    int runPlatformRequests(const std::string& scenario) {
        int port = testsupport::freePort(Transport::kUdp);
        ChildProcess sipp(sippArgs(scenarioPath(scenario), port,
                                   "127.0.0.1:" + std::to_string(agent.getLocalPort()), 1,
                                   folder.file("requests.log")));
        if (!sipp.started() || !sipp.waitExit(kScenarioMs)) {
            return -1;
        }
        return sipp.code();
    }

    std::string platformTrace() const { return folder.file("platform.log"); }

    /// Seconds since start, printed and kept as the test's property name.
    double report(const char* name, std::chrono::steady_clock::time_point start) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        RecordProperty(name, std::to_string(seconds));
        std::cout << "[ measured ] " << name << ": " << seconds << " s" << std::endl;
        return seconds;
    }

    /// The messages of the platform's trace that satisfy accept; waits up to timeoutMs
    /// for at least count of them.
    template <class Accept>
    std::vector<Traced> traced(Accept accept, size_t count, int timeoutMs = 5000) {
        return tracedMessages(platformTrace(), accept, count, timeoutMs);
    }

    testsupport::ScratchFolder folder;
    LogCapture log;
    RecordingSink sink;
    gbt::SipAgent agent;
    int platformPort = 0;
    std::unique_ptr<ChildProcess> platform;
};

TEST_F(SipAgentSippTest, RegistersThroughADigestChallengeAndAdoptsTheAddressTheRegistrarSaw) {
    startPlatform("sipp_registrar_adopt.xml", 1);
    connectAgent();
    ASSERT_TRUE(platform->waitExit(kScenarioMs));
    EXPECT_EQ(0, platform->code());
    Report connected;
    ASSERT_TRUE(sink.waitFor("connect", &connected));
    EXPECT_TRUE(connected.flag);
    EXPECT_EQ(gbtTimeParseDate("2026-12-14T15:00:00.000", 23), connected.number);
    EXPECT_EQ(1, sink.count("connect"));
    EXPECT_EQ(std::string("<sip:") + kDeviceId + "@127.0.0.1:40001>", agent.getConnectionUrl());
}

TEST_F(SipAgentSippTest, KeepalivesAreSpacedGoOnAfterA500AndTwoUnansweredOnesRegisterAgain) {
    agent.setKeepalive(2, 3);
    startPlatform("sipp_keepalive.xml", 7);
    connectAgent();
    Report lost;
    Report again;
    ASSERT_TRUE(sink.waitFor("connect", nullptr, kScenarioMs));
    ASSERT_TRUE(sink.waitFor("connect", &lost, 100000, 1));
    EXPECT_FALSE(lost.flag);
    ASSERT_TRUE(sink.waitFor("connect", &again, kScenarioMs, 2));
    EXPECT_TRUE(again.flag);
    ASSERT_TRUE(platform->waitExit(60000));
    EXPECT_EQ(0, platform->code());

    // Each beat goes one interval after the previous one's outcome; an answered beat's
    // outcome is at once, so the first copies of the beats leave at least 2 s apart.
    // The times are sipp's receive times, which carry its own scheduling delay on a
    // loaded machine: a gap may look shorter by that delay, never by a whole beat.
    std::set<std::string> callIds;
    std::vector<double> beats;
    std::set<std::string> registrations;
    for (const Traced& message :
         traced([](const std::string& e) { return contains(e, "received"); }, 0)) {
        const std::string callId =
            sipua_test::header(message.text.substr(message.text.find("\n\n") + 2), "Call-ID");
        if (contains(message.text, "\nMESSAGE sip:") && callIds.insert(callId).second) {
            beats.push_back(message.seconds);
        }
        if (contains(message.text, "\nREGISTER sip:")) {
            registrations.insert(callId);
        }
    }
    ASSERT_GE(beats.size(), 5u);
    for (size_t i = 1; i < beats.size(); ++i) {
        EXPECT_GE(beats[i] - beats[i - 1], 1.5) << "beat " << i;
    }
    EXPECT_EQ(2u, registrations.size());  // the new REGISTER has a new Call-ID
}

// The platform's network goes away for longer than the keepalive limit: the device
// notices, its REGISTER gets no answer either, and once the platform is back the next
// REGISTER goes within one keepalive interval (not the 120 s a refusal waits).
TEST_F(SipAgentSippTest, AfterAnOutageTheDeviceIsRegisteredAgainWithinOneIntervalOfTheReturn) {
    constexpr int kInterval = 5;
    agent.setKeepalive(kInterval, 2);
    register_();
    // One beat answered: the next one that fails is a miss, and the limit.
    ASSERT_FALSE(traced(
                     [](const std::string& e) {
                         return contains(e, "message sent") && contains(e, "SIP/2.0 200 OK") &&
                                contains(e, " MESSAGE");
                     },
                     1, 3 * kInterval * 1000)
                     .empty());
    platform.reset();
    ASSERT_TRUE(log.waitFor("Keepalive timeout. connection to the platform 127.0.0.1:" +
                                std::to_string(platformPort) + " dropped.\n",
                            1, 60000));
    Report lost;
    ASSERT_TRUE(sink.waitFor("connect", &lost, kWaitMs, 1));
    EXPECT_FALSE(lost.flag);
    // The REGISTER sent at once got no answer.
    ASSERT_TRUE(log.waitFor("reg failure.\n", 1, 45000));

    startPlatform("sipp_platform.xml", 1000);
    const auto back = std::chrono::steady_clock::now();
    // Reports after the loss: the failed REGISTER's, then the registration.
    Report again;
    for (int skip = 2; !again.flag && sink.waitFor("connect", &again, 3 * kInterval * 1000, skip);
         ++skip) {
    }
    ASSERT_TRUE(again.flag);
    // The loop looks at its timers about once a second.
    EXPECT_LT(report("seconds_back_after_outage", back), kInterval + 1.5);
}

// A platform that restarted has forgotten the device and refuses its keepalive 404:
// the device registers again right after that first refusal.
TEST_F(SipAgentSippTest, ARestartedPlatformGetsARegisterRightAfterItsFirstRefusedKeepalive) {
    constexpr int kInterval = 2;
    agent.setKeepalive(kInterval, 3);
    register_();
    platform.reset();
    startPlatform("sipp_restarted_platform.xml", 2);
    const auto restarted = std::chrono::steady_clock::now();
    Report lost;
    Report again;
    ASSERT_TRUE(sink.waitFor("connect", &lost, 3 * kInterval * 1000, 1));
    EXPECT_FALSE(lost.flag);
    ASSERT_TRUE(sink.waitFor("connect", &again, kWaitMs, 2));
    EXPECT_TRUE(again.flag);
    const double seconds = report("seconds_back_after_restart", restarted);
    ASSERT_TRUE(platform->waitExit(kScenarioMs));
    EXPECT_EQ(0, platform->code());

    const std::vector<Traced> requests = traced(
        [](const std::string& e) {
            return contains(e, "message received") &&
                   (contains(e, "\nMESSAGE sip:") || contains(e, "\nREGISTER sip:"));
        },
        2);
    ASSERT_EQ(2u, requests.size());
    EXPECT_TRUE(contains(requests[0].text, "<CmdType>Keepalive</CmdType>"));
    EXPECT_TRUE(contains(requests[1].text, "\nREGISTER sip:"));
    EXPECT_LT(requests[1].seconds - requests[0].seconds, 0.5);
    EXPECT_EQ(1, log.count("Keepalive refused: 404 Not Found. connection dropped.\n"));
    EXPECT_LT(seconds, kInterval + 1.5);
}

TEST_F(SipAgentSippTest, AQueryIsAnsweredAtOnceAndItsResponseReachesThePlatformInGbk) {
    register_();
    sink.onCommandHook = [](GBT_Cmd* command, std::string* response) {
        *response =
            "<?xml version=\"1.0\"?>\r\n<Response>\r\n<CmdType>DeviceInfo</CmdType>\r\n<SN>" +
            std::to_string(command->sn) + "</SN>\r\n<DeviceID>" + command->deviceId +
            "</DeviceID>\r\n<DeviceName>" + kNameUtf8 + "</DeviceName>\r\n</Response>\r\n";
        return true;
    };
    EXPECT_EQ(0, runPlatformRequests("sipua/sipp_message_in.xml"));
    Report command;
    ASSERT_TRUE(sink.waitFor("command", &command));
    EXPECT_EQ("DeviceInfo", command.text);
    std::vector<Traced> responses = traced(
        [](const std::string& e) { return contains(e, "<CmdType>DeviceInfo</CmdType>"); }, 1);
    ASSERT_EQ(1u, responses.size());
    EXPECT_TRUE(contains(responses[0].text, "<DeviceName>" + kNameGbk + "</DeviceName>"));
    EXPECT_FALSE(contains(responses[0].text, kNameUtf8));
}

TEST_F(SipAgentSippTest, ABodyDeclaredGb2312ReachesTheSinkAsUtf8) {
    register_();
    std::string scenario =
        testsupport::ScratchFolder::read(scenarioPath("sipua/sipp_message_in.xml"));
    size_t at = scenario.find("<?xml version=\"1.0\"?>", scenario.find("<![CDATA["));
    ASSERT_NE(std::string::npos, at);
    scenario.replace(at, 21, "<?xml version=\"1.0\" encoding=\"GB2312\"?>");
    at = scenario.find("</Query>");
    scenario.insert(at, "<Name>" + kNameGbk + "</Name>\n      ");
    EXPECT_EQ(0, runPlatformRequests(folder.write("gb2312.xml", scenario)));
    Report command;
    ASSERT_TRUE(sink.waitFor("command", &command));
    EXPECT_TRUE(contains(command.extra, "<Name>" + kNameUtf8 + "</Name>")) << command.extra;
}

TEST_F(SipAgentSippTest, OptionsAreAnswered200) {
    register_();
    EXPECT_EQ(0, runPlatformRequests("sipp_options.xml"));
}

TEST_F(SipAgentSippTest, AnInviteDialogIsAnsweredAcknowledgedSteeredAndEnded) {
    register_();
    const std::string sdp = "v=0\r\no=" + std::string(kDeviceId) +
                            " 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                            "m=video 30000 RTP/AVP 96\r\na=sendonly\r\na=rtpmap:96 PS/90000\r\n";
    const HookScope hooked = sink.onInviteHook.set(
        [&](gbt::InviteHandle handle) { agent.answerInvite(handle, 200, sdp); });
    EXPECT_EQ(0, runPlatformRequests("sipua/sipp_call.xml"));
    ASSERT_TRUE(sink.waitFor("closed"));
    Report info;
    ASSERT_TRUE(sink.waitFor("info", &info));
    EXPECT_TRUE(contains(info.text, "PAUSE RTSP/1.0"));
    EXPECT_EQ(1, sink.count("ack"));
}

TEST_F(SipAgentSippTest, ACancelledInviteIsClosed) {
    register_();
    EXPECT_EQ(0, runPlatformRequests("sipua/sipp_cancel.xml"));
    EXPECT_TRUE(sink.waitFor("closed"));
}

TEST_F(SipAgentSippTest, ASubscriptionIsAnsweredNotifiedAndEnded) {
    register_();
    sink.onSubscriptionHook = [&](int id) {
        agent.answerSubscription(id, 200);
        EXPECT_EQ(0, agent.notify(id, "<?xml version=\"1.0\"?>\r\n<Notify>1</Notify>\r\n"));
        // The second waits for the first's answer, unless sipp's answer was quicker.
        const int second = agent.notify(id, "<?xml version=\"1.0\"?>\r\n<Notify>2</Notify>\r\n");
        EXPECT_TRUE(second == 0 || second == 5) << second;
    };
    EXPECT_EQ(0, runPlatformRequests("sipua/sipp_subscribe.xml"));
    EXPECT_TRUE(sink.waitFor("subscriptionEnd"));
}

TEST_F(SipAgentSippTest, ASubscribeWithoutExpiresIsRefused400) {
    register_();
    EXPECT_EQ(0, runPlatformRequests("sipp_subscribe_no_expires.xml"));
    EXPECT_EQ(0, sink.count("subscribe"));
}

TEST_F(SipAgentSippTest, AMessageFromAnotherAddressThanThePlatformsIsRefused403) {
    connectAgent("127.0.0.2");  // the platform; sipp sends from 127.0.0.1
    EXPECT_EQ(0, runPlatformRequests("sipp_message_refused.xml"));
    EXPECT_EQ(0, sink.count("command"));
}

}  // namespace
}  // namespace agent_test

// Keepalive: the beat's body and spacing on the agent's clock, answers and failures,
// the drop of the registration and the new REGISTER.

#include <tinyxml2.h>

#include "AgentTestSupport.h"

namespace agent_test {
namespace {

using sipua_test::body;
using sipua_test::header;

class SipAgentKeepaliveTest : public SipAgentFixture {
protected:
    /// Moves the clock by seconds and gives the first lines of what the platform got
    /// once the loop has gone round.
    std::vector<std::string> after(int seconds) {
        advanceSeconds(seconds);
        return syncLoop();
    }

    /// Moves the clock by seconds once the answers sent so far have been dispatched, and
    /// returns the keepalive MESSAGE that follows.
    std::string beatAfter(int seconds) {
        advanceSeconds(seconds);
        return receive("MESSAGE");
    }

    /// The warnings of a failed beat (the failures since the last answer, from 1) and of
    /// the drop, which name the platform.
    std::string failureLine(int failures) const {
        return "Keepalive failure. " + std::to_string(failures) + ". platform " +
               platformAddress() + "\n";
    }
    std::string timeoutLine() const {
        return "Keepalive timeout. connection to the platform " + platformAddress() + " dropped.\n";
    }
    std::string platformAddress() const { return "127.0.0.1:" + std::to_string(platform.port()); }

    static std::string element(const std::string& xml, const char* name) {
        tinyxml2::XMLDocument document;
        document.Parse(xml.c_str(), xml.size());
        const tinyxml2::XMLElement* root = document.RootElement();
        const tinyxml2::XMLElement* child =
            root != nullptr ? root->FirstChildElement(name) : nullptr;
        return child != nullptr && child->GetText() != nullptr ? child->GetText() : "";
    }
};

TEST_F(SipAgentKeepaliveTest, TheFirstBeatGoesOneIntervalAfterTheRegistration) {
    registerAgent();
    EXPECT_TRUE(after(59).empty());
    std::string beat = beatAfter(1);
    ASSERT_FALSE(beat.empty());
    EXPECT_EQ("MESSAGE " + platformUri() + " SIP/2.0", sipua_test::firstLine(beat));
    EXPECT_EQ("Application/MANSCDP+xml", header(beat, "Content-Type"));
    std::string xml = body(beat);
    EXPECT_EQ(0u, xml.find("<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<Notify>\r\n"
                           "<CmdType>Keepalive</CmdType>"));
    EXPECT_EQ(kDeviceId, element(xml, "DeviceID"));
    EXPECT_EQ("OK", element(xml, "Status"));
    EXPECT_EQ("1", element(xml, "SN"));
    EXPECT_EQ(2, agent.nextSn());  // one counter for the beats and everything else
}

TEST_F(SipAgentKeepaliveTest, AnAnsweredBeatIsFollowedOneIntervalLater) {
    registerAgent();
    reply(beatAfter(60), 200);
    syncLoop();
    EXPECT_TRUE(after(59).empty());
    EXPECT_FALSE(beatAfter(1).empty());
}

TEST_F(SipAgentKeepaliveTest, SettingsOutsideTheirBoundsChangeNothing) {
    agent.setKeepalive(1, 5);
    agent.setKeepalive(30, 1);
    agent.setKeepalive(3601, 3);
    agent.setKeepalive(30, 101);
    registerAgent();
    EXPECT_TRUE(after(59).empty());
    EXPECT_FALSE(beatAfter(1).empty());
}

TEST_F(SipAgentKeepaliveTest, TwoFailedBeatsAfterAnAnsweredOneDropTheRegistrationAndRegisterAgain) {
    std::string registered = registerAgent();
    reply(beatAfter(60), 200);
    reply(beatAfter(60), 408);
    reply(beatAfter(60), 408);
    ASSERT_TRUE(sink.waitFor("connect", nullptr, kWaitMs, 1));
    EXPECT_FALSE(sink.reports()[1].flag);
    EXPECT_FALSE(agent.isRegistered());
    EXPECT_EQ(1, log.count(failureLine(1)));
    EXPECT_EQ(1, log.count(failureLine(2)));
    EXPECT_EQ(1, log.count(timeoutLine()));
    std::string again = receive("REGISTER");
    ASSERT_FALSE(again.empty());
    EXPECT_NE(header(registered, "Call-ID"), header(again, "Call-ID"));
    EXPECT_EQ("3600", header(again, "Expires"));
}

// A platform that restarted has forgotten the device and refuses its beats: the first
// such refusal ends the registration, and a new one starts at once.
TEST_F(SipAgentKeepaliveTest,
       ABeatRefusedAsFromAnUnknownDeviceDropsTheRegistrationAndRegistersAtOnce) {
    std::string registered = registerAgent();
    for (int status : {403, 404, 481}) {
        SCOPED_TRACE(status);
        const int reports = sink.count("connect");
        reply(beatAfter(60), status);
        Report lost;
        ASSERT_TRUE(sink.waitFor("connect", &lost, kWaitMs, reports));
        EXPECT_FALSE(lost.flag);
        EXPECT_FALSE(agent.isRegistered());
        EXPECT_EQ(1, log.count("Keepalive refused: " + std::to_string(status) +
                               " Answer. connection dropped.\n"));
        std::string again = receive("REGISTER");  // without the clock moving
        ASSERT_FALSE(again.empty());
        EXPECT_NE(header(registered, "Call-ID"), header(again, "Call-ID"));
        EXPECT_EQ("3600", header(again, "Expires"));
        reply(again, 200);
        Report back;
        ASSERT_TRUE(sink.waitFor("connect", &back, kWaitMs, reports + 1));
        EXPECT_TRUE(back.flag);
        registered = again;
    }
    EXPECT_EQ(0, log.count(timeoutLine()));
}

TEST_F(SipAgentKeepaliveTest, ABeatRefusedAfterDisconnectRegistersNothing) {
    registerAgent();
    std::string beat = beatAfter(60);
    ASSERT_FALSE(beat.empty());
    agent.disconnect();
    reply(receive("REGISTER"), 200);  // the un-REGISTER
    reply(beat, 404);
    std::vector<std::string> sent = syncLoop();
    EXPECT_TRUE(sent.empty()) << sent.front();
    EXPECT_EQ(1, sink.count("connect"));
}

TEST_F(SipAgentKeepaliveTest, BeatsThatGetNoAnswerAtAllFailWhenTheirTransactionEnds) {
    registerAgent();
    reply(beatAfter(60), 200);
    EXPECT_FALSE(beatAfter(60).empty());  // never answered
    advanceSeconds(33);                   // past the 32 s the transaction waits
    ASSERT_TRUE(log.waitFor(failureLine(1), 1, kWaitMs));
    EXPECT_TRUE(agent.isRegistered());
    EXPECT_FALSE(beatAfter(60).empty());
    advanceSeconds(33);  // past the 32 s the transaction waits
    ASSERT_TRUE(sink.waitFor("connect", nullptr, kWaitMs, 1));
    EXPECT_FALSE(agent.isRegistered());
    EXPECT_EQ(1, log.count(timeoutLine()));
}

TEST_F(SipAgentKeepaliveTest, TheMissLimitFollowsSetKeepalive) {
    agent.setKeepalive(30, 5);
    registerAgent();
    reply(beatAfter(30), 200);
    for (int miss = 1; miss <= 3; ++miss) {
        reply(beatAfter(30), 500);
    }
    syncLoop();
    EXPECT_TRUE(agent.isRegistered());
    reply(beatAfter(30), 500);  // misses 4 = limit - 1
    ASSERT_TRUE(sink.waitFor("connect", nullptr, kWaitMs, 1));
    EXPECT_FALSE(agent.isRegistered());
}

TEST_F(SipAgentKeepaliveTest, AnyFinalFailureOfABeatKeepsTheBeatsGoing) {
    registerAgent();
    reply(beatAfter(60), 200);
    for (int status : {302, 500, 603}) {
        std::string beat = beatAfter(60);
        ASSERT_FALSE(beat.empty()) << status;
        reply(beat, status);
        reply(beatAfter(60), 200);  // the next beat comes, and is answered
    }
    EXPECT_EQ(3, log.count(failureLine(1)));
    EXPECT_TRUE(agent.isRegistered());
}

TEST_F(SipAgentKeepaliveTest, ALongSilenceDropsTheRegistrationBeforeTheMissLimit) {
    agent.setKeepalive(2, 3);
    registerAgent();
    reply(beatAfter(2), 200);
    std::string beat = beatAfter(2);  // miss 1 of 2 allowed
    clock.advance(181 * 1000);
    reply(beat, 408);
    ASSERT_TRUE(sink.waitFor("connect", nullptr, kWaitMs, 1));
    EXPECT_EQ(1, log.count(timeoutLine()));
}

TEST_F(SipAgentKeepaliveTest, ABeatThatCannotBeSentFailsAtOnce) {
    registerAgent();
    agent.failSends = true;
    after(60);
    EXPECT_EQ(1, log.count(failureLine(1)));
    after(60);
    EXPECT_EQ(1, log.count(failureLine(2)));
    EXPECT_TRUE(agent.isRegistered());
    after(60);
    ASSERT_TRUE(sink.waitFor("connect", nullptr, kWaitMs, 1));
    EXPECT_FALSE(agent.isRegistered());
}

TEST_F(SipAgentKeepaliveTest, ABeatDueAfterDisconnectSendsNothing) {
    registerAgent();
    agent.disconnect();
    reply(receive("REGISTER"), 200);
    std::vector<std::string> sent = after(60);
    EXPECT_TRUE(sent.empty()) << sent.front();
    EXPECT_TRUE(after(60).empty());
}

}  // namespace
}  // namespace agent_test

// Registration with the platform: digest challenge, Date, failure reports, refresh,
// lost registrations, the registrar's view of our address, and no password in the log.

#include <map>

#include "AgentTestSupport.h"
#include "GbtCodes.h"

namespace agent_test {
namespace {

using sipua_test::header;
using sipua_test::param;

// The log level that countAt checks for warnings.
constexpr int kWarningLevel = 3;

// The challenge sent back with 401s. Its nonce has no stale flag, so a 401 carrying it after
// credentials were sent counts as a refusal.
constexpr const char* kChallenge =
    "WWW-Authenticate: Digest realm=\"3402000000\", nonce=\"abc123\", qop=\"auth\", "
    "algorithm=MD5\r\n";

class SipAgentRegistrationTest : public SipAgentFixture {
protected:
    /// Answers count REGISTERs with status, each failure dispatched before the next.
    void failRegistrations(int count, int status) {
        for (int i = 0; i < count; ++i) {
            if (i > 0) {
                EXPECT_EQ(0, agent.registerNow());
            }
            std::string reg = receive("REGISTER");
            ASSERT_FALSE(reg.empty()) << i;
            reply(reg, status);
            // If the next REGISTER went out before this failure was dispatched, the failure counts
            // that later tests check would run out of order.
            syncLoop();  // the failure has been dispatched
        }
    }

    /// The warning that a REGISTER got no answer, with the wait before the next.
    std::string noAnswerLine(int wait) const {
        return "registration failed: no answer from 127.0.0.1:" + std::to_string(platform.port()) +
               "; next try in " + std::to_string(wait) + " s\n";
    }

    // atoi reads the leading number of a CSeq such as "3 REGISTER" and stops at the space.
    static int cseqOf(const std::string& request) {
        return std::atoi(header(request, "CSeq").c_str());
    }

    /// The 200 to reg, with the top Via carrying received and rport as given.
    std::string okSeenFrom(const std::string& reg, const std::string& received, int rport) {
        std::string answer = sipua_test::answer(reg, 200, "OK", "plat");
        size_t at = answer.find(";rport");
        answer.replace(at, 6, ";rport=" + std::to_string(rport) + ";received=" + received);
        return answer;
    }
};

// After one challenge the REGISTER with credentials is accepted. The single success report carries
// the platform's Date, as parsed by gbtTimeParseDate.
TEST_F(SipAgentRegistrationTest, AChallengeAnsweredOnceReportsOneSuccessWithThePlatformsClock) {
    std::string accepted = registerAgent("Date: 2026-12-14T15:00:00.500\r\n");
    Report connected;
    ASSERT_TRUE(sink.waitFor("connect", &connected));
    EXPECT_TRUE(connected.flag);
    // 23 is the length of the Date value that was passed in.
    EXPECT_EQ(gbtTimeParseDate("2026-12-14T15:00:00.500", 23), connected.number);
    EXPECT_NE(0, connected.number);
    EXPECT_TRUE(agent.isRegistered());
    EXPECT_EQ(1, log.count("reg success.\n"));
    EXPECT_EQ(0, log.count("reg failure.\n"));
    EXPECT_EQ(1, sink.count("connect"));
    std::string credentials = header(accepted, "Authorization");
    // The digest username is the device ID. Contact is the connection URL, and From contains it.
    EXPECT_NE(std::string::npos, credentials.find("username=\"34020000001320000001\""));
    EXPECT_EQ("3600", header(accepted, "Expires"));
    EXPECT_EQ(agent.getConnectionUrl(), header(accepted, "Contact"));
    EXPECT_NE(std::string::npos, header(accepted, "From").find(agent.getConnectionUrl()));
}

// With no Date header in the 200, the success report carries 0 as the server time.
TEST_F(SipAgentRegistrationTest, ASuccessWithoutDateReportsServerTimeZero) {
    registerAgent();
    Report connected;
    ASSERT_TRUE(sink.waitFor("connect", &connected));
    EXPECT_TRUE(connected.flag);
    EXPECT_EQ(0, connected.number);
}

// All seven 403s in a row are logged, but the sink hears only two of them. Each report has flag
// false and time 0.
TEST_F(SipAgentRegistrationTest, TheSinkHearsTheFirstAndEveryFifthFailureInARow) {
    connectAgent();
    failRegistrations(7, 403);
    ASSERT_EQ(2, sink.count("connect"));
    for (const Report& report : sink.reports()) {
        EXPECT_FALSE(report.flag);
        EXPECT_EQ(0, report.number);
    }
    EXPECT_EQ(7, log.count("reg failure.\n"));
    EXPECT_FALSE(agent.isRegistered());
}

// After three failures the sink has heard once. Connect resets the count, so the very next failure
// is reported again, as a new first one.
TEST_F(SipAgentRegistrationTest, ConnectRestartsTheFailureCount) {
    connectAgent();
    failRegistrations(3, 403);
    EXPECT_EQ(1, sink.count("connect"));
    connectAgent();
    // The attempt still held is ended with Expires 0 before the new REGISTER goes out.
    std::string unregister = receive("REGISTER");  // the attempt still held goes first
    EXPECT_EQ("0", header(unregister, "Expires"));
    failRegistrations(1, 403);
    EXPECT_EQ(2, sink.count("connect"));
}

// registerNow on a registered agent sends a refresh with the same credentials. Its success is
// logged under its own line and adds no connect report.
TEST_F(SipAgentRegistrationTest, ARefreshIsLoggedButNotReported) {
    registerAgent();
    ASSERT_EQ(0, agent.registerNow());
    std::string refresh = receive("REGISTER");
    EXPECT_FALSE(header(refresh, "Authorization").empty());  // the credentials stayed
    reply(refresh, 200);
    syncLoop();
    EXPECT_EQ(1, log.count("reg refresh success.\n"));
    EXPECT_EQ(1, sink.count("connect"));
    EXPECT_TRUE(agent.isRegistered());
}

// The first 401 brings credentials. A 401 with stale=true is retried silently, with no log and no
// report. A plain 401 after credentials counts as a failure.
TEST_F(SipAgentRegistrationTest, CredentialsRefusedAfterAChallengeAreAFailureAStaleNonceIsNot) {
    connectAgent();
    reply(receive("REGISTER"), 401, kChallenge);
    std::string answered = receive("REGISTER");
    reply(answered, 401,
          "WWW-Authenticate: Digest realm=\"3402000000\", nonce=\"fresh\", stale=true, "
          "qop=\"auth\"\r\n");
    std::string retried = receive("REGISTER");
    ASSERT_FALSE(retried.empty());
    EXPECT_EQ(0, log.count("reg failure.\n"));
    EXPECT_EQ(0, sink.count("connect"));
    reply(retried, 401, kChallenge);  // the password itself is refused
    ASSERT_TRUE(sink.waitFor("connect"));
    EXPECT_FALSE(sink.reports()[0].flag);
    EXPECT_EQ(1, log.count("reg failure.\n"));
}

// Without a prior connect, disconnect neither logs nor sends.
TEST_F(SipAgentRegistrationTest, DisconnectWithoutConnectDoesNothing) {
    agent.disconnect();
    EXPECT_EQ(0, log.count("SipAgent::disconnect\n"));
    EXPECT_TRUE(syncLoop().empty());
}

// isRegistered turns false right away. The un-REGISTER reuses the registration's Call-ID with
// Expires 0, and the sink hears nothing of it.
TEST_F(SipAgentRegistrationTest, DisconnectUnregistersWithoutTellingTheSink) {
    std::string accepted = registerAgent();
    agent.disconnect();
    EXPECT_FALSE(agent.isRegistered());
    std::string unregister = receive("REGISTER");
    EXPECT_EQ("0", header(unregister, "Expires"));
    EXPECT_EQ(header(accepted, "Call-ID"), header(unregister, "Call-ID"));
    reply(unregister, 200);
    syncLoop();
    EXPECT_EQ(1, log.count("SipAgent::disconnect\n"));
    EXPECT_EQ(1, sink.count("connect"));
}

// The refresh is still pending, yet disconnect sends Expires 0 on that same Call-ID.
TEST_F(SipAgentRegistrationTest, DisconnectDuringARefreshStillUnregisters) {
    registerAgent();
    ASSERT_EQ(0, agent.registerNow());
    std::string refresh = receive("REGISTER");  // left unanswered
    ASSERT_EQ("3600", header(refresh, "Expires"));
    agent.disconnect();
    std::string unregister = receive("REGISTER");
    EXPECT_EQ("0", header(unregister, "Expires"));
    EXPECT_EQ(header(refresh, "Call-ID"), header(unregister, "Call-ID"));
}

// After a 403, nothing is sent at 119 s. The retry comes at exactly 120 s on the same Call-ID, and
// its success is the second report.
TEST_F(SipAgentRegistrationTest, AFailedRegistrationIsTriedAgainAfter120Seconds) {
    connectAgent();
    std::string first = receive("REGISTER");
    reply(first, 403);
    advanceSeconds(119);
    EXPECT_TRUE(syncLoop().empty());
    advanceSeconds(1);
    std::string again = receive("REGISTER");
    EXPECT_EQ(header(first, "Call-ID"), header(again, "Call-ID"));
    reply(again, 200);
    Report connected;
    ASSERT_TRUE(sink.waitFor("connect", &connected, kWaitMs, 1));
    EXPECT_TRUE(connected.flag);
}

// The platform's network may come back at any moment: a REGISTER that got no answer is
// tried again after the keepalive interval (at least 5 s), then after twice as long
// each time up to 120 s. A refusal waits 120 s (a wrong password must not hammer the
// platform) and starts the count afresh.
TEST_F(SipAgentRegistrationTest, RegistrationsWithoutAnswerAreTriedAgainSoonRefusedOnesAfter120s) {
    // One failed attempt and the wait that has to follow it.
    struct Step {
        int status;  ///< the REGISTER's answer; 0: none, its transaction times out
        int wait;    ///< seconds until the next REGISTER
    };
    const struct {
        int interval;
        std::vector<Step> steps;
    } cases[] = {
        {2, {{0, 5}, {0, 10}, {0, 20}, {0, 40}, {0, 80}, {0, 120}, {0, 120}}},
        {60, {{0, 60}, {0, 120}, {0, 120}}},
        {10, {{0, 10}, {403, 120}, {0, 10}, {0, 20}, {500, 120}, {0, 10}}},
        {3600, {{0, 120}}},
    };
    // Tracks how often each line has been expected so far. The same line recurs across steps and
    // cases, so waitFor needs its running occurrence.
    std::map<std::string, int> logged;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        agent.setKeepalive(c.interval, 3);
        connectAgent();
        std::string reg = receive("REGISTER");
        ASSERT_FALSE(reg.empty());
        for (const Step& step : c.steps) {
            SCOPED_TRACE(step.status);
            // The line for a refusal. A step with no answer swaps it for noAnswerLine below.
            std::string line = "registration failed: " + std::to_string(step.status) + " Answer\n";
            if (step.status == 0) {
                // 32 s is the time the REGISTER's transaction waits before giving up.
                advanceSeconds(32);  // the REGISTER's transaction gives up
                line = noAnswerLine(step.wait);
            } else {
                reply(reg, step.status);
            }
            ASSERT_TRUE(log.waitFor(line, ++logged[line], kWaitMs));
            EXPECT_EQ(logged[line], log.countAt(kWarningLevel, line));
            // Other datagrams may be sent one second early, but none of them may start with
            // "REGISTER ".
            advanceSeconds(step.wait - 1);
            for (const std::string& sent : syncLoop()) {
                EXPECT_NE(0u, sent.find("REGISTER ")) << "too early: " << sent;
            }
            advanceSeconds(1);
            std::string next = receive("REGISTER");
            ASSERT_FALSE(next.empty());
            // A higher CSeq on the same Call-ID shows a new attempt within the same registration,
            // not a retransmission.
            EXPECT_GT(cseqOf(next), cseqOf(reg));  // a new attempt, not a retransmission
            EXPECT_EQ(header(reg, "Call-ID"), header(next, "Call-ID"));
            reg = next;
        }
        // Disconnecting between cases lets the next case's connect start with no held attempt and
        // a fresh failure count.
        agent.disconnect();
        syncLoop();
    }
    EXPECT_FALSE(agent.isRegistered());
}

TEST_F(SipAgentRegistrationTest, AFailedRegistrationSaysWhyAtWarningLevel) {
    connectAgent();
    std::string reg = receive("REGISTER");
    platform.send(sipua_test::answer(reg, 403, "Forbidden", "plat"), agentPort);
    ASSERT_TRUE(sink.waitFor("connect"));
    // The reason phrase from the status line appears in the warning.
    EXPECT_EQ(1, log.countAt(kWarningLevel, "registration failed: 403 Forbidden\n"));

    // Credentials refused after the challenge: the status, not a bare "failure".
    agent.disconnect();
    syncLoop();
    connectAgent();
    reply(receive("REGISTER"), 401, kChallenge);
    platform.send(sipua_test::answer(receive("REGISTER"), 401, "Unauthorized", "plat", kChallenge),
                  agentPort);
    // Index 1 means the second connect report, for the credentials that were refused.
    ASSERT_TRUE(sink.waitFor("connect", nullptr, kWaitMs, 1));
    EXPECT_EQ(1, log.countAt(kWarningLevel, "registration failed: 401 Unauthorized\n"));

    agent.disconnect();
    syncLoop();
    connectAgent();
    ASSERT_FALSE(receive("REGISTER").empty());
    advanceSeconds(32);
    ASSERT_TRUE(sink.waitFor("connect", nullptr, kWaitMs, 2));
    // The default keepalive interval of 60 s is the first retry wait after no answer.
    EXPECT_EQ(1, log.countAt(kWarningLevel, noAnswerLine(60)));  // the interval
    // Neither the challenge nor the failures ever put the password into any log line.
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(std::string::npos, line.find(kPassword)) << line;
    }
}

TEST_F(SipAgentRegistrationTest, ALostRegistrationIsRegisteredAgainAndReportedAgain) {
    registerAgent();
    ASSERT_EQ(0, agent.registerNow());
    // A refused refresh loses the registration. The sink hears flag false, and the retry comes
    // after 120 s.
    reply(receive("REGISTER"), 500);
    Report lost;
    ASSERT_TRUE(sink.waitFor("connect", &lost, kWaitMs, 1));
    EXPECT_FALSE(lost.flag);
    advanceSeconds(120);
    reply(receive("REGISTER"), 200);
    Report again;
    ASSERT_TRUE(sink.waitFor("connect", &again, kWaitMs, 2));
    EXPECT_TRUE(again.flag);
    EXPECT_EQ(2, log.count("reg success.\n"));
}

// With auto-register off, a refused refresh drops the connection and nothing is tried on its own.
// The next registerNow starts a new Call-ID and goes through the challenge again.
TEST_F(SipAgentRegistrationTest, ALostRegistrationWithoutAutoReconnectStartsAfreshOnRegisterNow) {
    std::string accepted = registerAgent();
    agent.setAutoRegister(false);
    ASSERT_EQ(0, agent.registerNow());
    reply(receive("REGISTER"), 403);
    ASSERT_TRUE(sink.waitFor("connect", nullptr, kWaitMs, 1));
    EXPECT_FALSE(sink.reports()[1].flag);
    EXPECT_FALSE(agent.isRegistered());
    EXPECT_EQ(1, log.count("drop connection.\n"));

    ASSERT_EQ(0, agent.registerNow());
    std::string fresh = receive("REGISTER");
    EXPECT_NE(header(accepted, "Call-ID"), header(fresh, "Call-ID"));
    reply(fresh, 401, kChallenge);
    std::string withCredentials = receive("REGISTER");
    EXPECT_FALSE(header(withCredentials, "Authorization").empty());
}

// The first 200 names another address as the one the registrar saw. The stack registers again with
// that address in Contact, and only the second 200 makes the agent registered and is reported.
// Each 200 logs the received address.
TEST_F(SipAgentRegistrationTest, AnotherSourceAddressIsAdoptedAndOnlyItsSuccessReported) {
    connectAgent();
    std::string first = receive("REGISTER");
    platform.send(okSeenFrom(first, "127.0.0.1", 40000), agentPort);
    // The stack registers again with the address the registrar saw.
    std::string second = receive("REGISTER");
    EXPECT_NE(std::string::npos, header(second, "Contact").find("@127.0.0.1:40000>"));
    syncLoop();  // the first success has been dispatched
    EXPECT_EQ(std::string("<sip:") + kDeviceId + "@127.0.0.1:40000>", agent.getConnectionUrl());
    EXPECT_EQ(0, sink.count("connect"));
    EXPECT_FALSE(agent.isRegistered());
    platform.send(okSeenFrom(second, "127.0.0.1", 40000), agentPort);
    ASSERT_TRUE(sink.waitFor("connect"));
    EXPECT_TRUE(agent.isRegistered());
    EXPECT_EQ(2, log.count("reg received. 127.0.0.1:40000\n"));
}

// A host name in received= is not adopted. The connection URL stays as it was, yet the success is
// still reported.
TEST_F(SipAgentRegistrationTest, AReceivedThatIsNoIpv4AddressIsNotAdopted) {
    connectAgent();
    std::string url = agent.getConnectionUrl();
    std::string reg = receive("REGISTER");
    platform.send(okSeenFrom(reg, "registrar.example", 40000), agentPort);
    ASSERT_TRUE(sink.waitFor("connect"));
    EXPECT_EQ(url, agent.getConnectionUrl());
}

// The connect line shows ****** in place of the password, and no line carries the password itself.
TEST_F(SipAgentRegistrationTest, ThePasswordNeverReachesTheLog) {
    registerAgent();
    agent.disconnect();
    for (const std::string& line : log.lines()) {
        EXPECT_EQ(std::string::npos, line.find(kPassword)) << line;
    }
    std::string connectLine = std::string("SipAgent::connect ") + kServerId +
                              "@127.0.0.1:" + std::to_string(platform.port()) + ". " + kDeviceId +
                              ", ******\n";
    EXPECT_EQ(1, log.count(connectLine));
}

}  // namespace
}  // namespace agent_test

/*
 * Checks how the SIP context reacts to authentication challenges from the fixture's peer.
 * challenge() answers a captured request with a 401 or 407 carrying a fresh numbered nonce, then
 * pumps automaticAction until the context resends the request. The parametrized test covers server
 * and proxy challenges, each over INVITE and SUBSCRIBE. A second test covers a NOTIFY inside a
 * subscription the peer started.
 */
#include <gtest/gtest.h>

#include "StackFixture.h"

namespace sipua_test {
namespace {

class AuthRetryTest : public StackFixture {
protected:
    void SetUp() override {
        StackFixture::SetUp();
        // Credentials the context uses to answer every challenge below.
        context.addAuthenticationInfo("34020000001320000001", "34020000001320000001", "pw", nullptr,
                                      nullptr);
    }

    /// Challenges received with status/header and returns the request sent again.
    std::string challenge(const std::string& received, const std::string& method, int status,
                          const std::string& headerName) {
        // Nonces run "n1", "n2", and so on, so each resend can be matched to the challenge that
        // caused it.
        peer.send(answer(received, status, "Unauthorized", "pt",
                         headerName + ": Digest realm=\"3402000000\", nonce=\"n" +
                             std::to_string(++nonce) + "\"\r\n"),
                  port);
        std::string again;
        // Up to 30 rounds of automaticAction plus a 100 ms wait; the result is empty when no
        // resend came.
        for (int i = 0; i < 30 && again.empty(); ++i) {
            context.automaticAction();
            again = peer.receiveStarting(method, 100);
        }
        return again;
    }

    // Never reset between methods, so nonces keep rising from INVITE into SUBSCRIBE.
    int nonce = 0;
};

struct ChallengeCase {
    const char* name;
    int status;
    const char* challengeHeader;
    // Header the resend must carry in answer to challengeHeader.
    const char* credentialsHeader;
};

class ChallengedRequestTest : public AuthRetryTest,
                              public ::testing::WithParamInterface<ChallengeCase> {};

TEST_P(ChallengedRequestTest, InviteAndSubscribeAreSentAgainWithCredentialsThreeTimesAtMost) {
    const ChallengeCase& c = GetParam();
    std::string to = "<" + peerUri() + ">";
    std::string from = "<" + contextUri() + ">";
    for (const char* method : {"INVITE", "SUBSCRIBE"}) {
        SCOPED_TRACE(method);
        sipua::Message out;
        bool invite = std::string(method) == "INVITE";
        if (invite) {
            ASSERT_EQ(0,
                      context.buildInitialInvite(out, to.c_str(), from.c_str(), nullptr, nullptr));
            ASSERT_GT(context.sendInitialInvite(std::move(out)), 0);
        } else {
            ASSERT_EQ(0, context.buildInitialSubscribe(out, to.c_str(), from.c_str(), nullptr,
                                                       "presence", 600));
            ASSERT_GT(context.sendInitialSubscribe(std::move(out)), 0);
        }
        std::string sent = peer.receiveStarting(method, 3000);
        // Three challenges in a row, each resend keeping the Call-ID, raising CSeq by one and
        // quoting the latest nonce.
        for (int attempt = 1; attempt <= 3; ++attempt) {
            std::string again = challenge(sent, method, c.status, c.challengeHeader);
            ASSERT_FALSE(again.empty()) << "attempt " << attempt;
            EXPECT_NE(std::string::npos,
                      header(again, c.credentialsHeader).find("nonce=\"n" + std::to_string(nonce)));
            EXPECT_EQ(header(sent, "Call-ID"), header(again, "Call-ID"));
            EXPECT_EQ(std::stoi(header(sent, "CSeq")) + 1, std::stoi(header(again, "CSeq")));
            sent = again;
        }
        // The fourth challenge is the answer.
        EXPECT_TRUE(challenge(sent, method, c.status, c.challengeHeader).empty());
        // After the fourth challenge nothing is resent, and a failure event carries the
        // challenge's status.
        int failure = invite ? sipua::kCallRequestFailure : sipua::kSubscriptionRequestFailure;
        sipua::EventPtr event = waitFor(failure);
        ASSERT_NE(nullptr, event);
        EXPECT_EQ(c.status, event->response->status_code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Challenges, ChallengedRequestTest,
    ::testing::Values(ChallengeCase{"Server", 401, "WWW-Authenticate", "Authorization"},
                      ChallengeCase{"Proxy", 407, "Proxy-Authenticate", "Proxy-Authorization"}),
    [](const ::testing::TestParamInfo<ChallengeCase>& info) { return info.param.name; });

TEST_F(AuthRetryTest, AChallengedNotifyIsSentAgainAndOnlyItsFinalAnswerIsReported) {
    peer.send(request("SUBSCRIBE", "a1@peer", "sf", "", 1,
                      "Contact: <" + peerUri() + ">\r\nEvent: Alarm\r\nExpires: 600\r\n"),
              port);
    sipua::EventPtr sub = waitFor(sipua::kInSubscriptionNew);
    ASSERT_NE(nullptr, sub);
    ASSERT_EQ(0, context.sendInSubscriptionAnswer(sub->tid, 200, nullptr));
    sipua::Message notify;
    ASSERT_EQ(0, context.buildNotify(sub->did, sipua::kStateActive, 0, notify));
    ASSERT_EQ(0, context.sendInSubscriptionRequest(sub->did, std::move(notify)));
    std::string sent = peer.receiveStarting("NOTIFY", 3000);
    std::string again = challenge(sent, "NOTIFY", 401, "WWW-Authenticate");
    ASSERT_FALSE(again.empty());
    EXPECT_FALSE(header(again, "Authorization").empty());
    // The challenged NOTIFY was resent, so no failure event comes within 200.
    EXPECT_EQ(nullptr, waitFor(sipua::kNotificationRequestFailure, 200));
    peer.send(answer(again, 200, "OK", ""), port);
    // Only the final 200 answer to the resend is reported.
    ASSERT_NE(nullptr, waitFor(sipua::kNotificationAnswered));
}

}  // namespace
}  // namespace sipua_test

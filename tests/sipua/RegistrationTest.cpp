/*
 * Drives client registration through the context against a peer acting as registrar. The helpers
 * chain: startRegistration sends the first REGISTER, challengeAndRetry answers it with 401 and
 * collects the credentialed retry, and grantAndRefresh grants 60 s and collects the refresh. Each
 * helper takes the REGISTER text the peer last received. rid, set by startRegistration, is shared
 * by all later calls. The tests cover digest correctness, refresh timing from the granted expiry,
 * unregister, NAT-driven re-registration, the 120 s retry after a failure, and the nine-use limit
 * on a nonce.
 */
#include <gtest/gtest.h>

#include "Digest.h"
#include "StackFixture.h"

namespace sipua_test {
namespace {

class RegistrationTest : public StackFixture {
protected:
    /// Sends the first REGISTER and returns what the peer received.
    std::string startRegistration(int expires) {
        // Credentials are stored before the REGISTER, so a later 401 can be answered.
        context.addAuthenticationInfo("34020000001320000001", "34020000001320000001", "12345678",
                                      nullptr, nullptr);
        sipua::Message reg;
        std::string from = "<" + contextUri() + ">";
        // A positive rid names this registration in every later call.
        rid = context.buildInitialRegister(from.c_str(), peerUri().c_str(), from.c_str(), expires,
                                           reg);
        EXPECT_GT(rid, 0);
        EXPECT_EQ(0, context.sendRegister(rid, std::move(reg)));
        return peer.receiveStarting("REGISTER", 3000);
    }

    /// Answers the REGISTER with a challenge and returns the REGISTER that follows.
    std::string challengeAndRetry(const std::string& reg) {
        peer.send(answer(reg, 401, "Unauthorized", "reg1",
                         "WWW-Authenticate: Digest realm=\"3402000000\", "
                         "nonce=\"9bd055\", qop=\"auth\", algorithm=MD5\r\n"),
                  port);
        sipua::EventPtr failure = waitFor(sipua::kRegistrationFailure);
        EXPECT_NE(nullptr, failure);
        if (failure != nullptr) {
            EXPECT_EQ(rid, failure->rid);
            EXPECT_EQ(401, failure->response->status_code);
        }
        // The credentialed retry is sent only from automaticAction. Without this call the peer
        // would receive no second REGISTER.
        context.automaticAction();
        return peer.receiveStarting("REGISTER", 3000);
    }

    /// Grants the REGISTER for 60 s and returns the refresh that follows.
    std::string grantAndRefresh(const std::string& reg) {
        peer.send(answer(reg, 200, "OK", "reg1", "Expires: 60\r\n"), port);
        EXPECT_NE(nullptr, waitFor(sipua::kRegistrationSuccess));
        // 60 s granted, less 6 s, gives a refresh at 54000 ms.
        advance(54000);  // the refresh is due 6 s before the grant ends
        return peer.receiveStarting("REGISTER", 3000);
    }

    // Set by startRegistration and used by every later call on the registration.
    int rid = 0;
};

TEST_F(RegistrationTest, AChallengeIsAnsweredWithAValidDigestAndTheGrantIsReported) {
    std::string first = startRegistration(3600);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ("3600", header(first, "Expires"));
    std::string second = challengeAndRetry(first);
    ASSERT_FALSE(second.empty());
    std::string auth = header(second, "Authorization");
    ASSERT_FALSE(auth.empty());
    EXPECT_EQ(header(first, "Call-ID"), header(second, "Call-ID"));
    // The retry stays on the same Call-ID with a higher CSeq.
    EXPECT_NE(header(first, "CSeq"), header(second, "CSeq"));

    // The peer checks the digest as a registrar would.
    auto quoted = [&](const std::string& name) {
        size_t pos = auth.find(name + "=\"");
        size_t start = pos + name.size() + 2;
        return auth.substr(start, auth.find('"', start) - start);
    };
    sipua::DigestInput in;
    in.username = "34020000001320000001";
    in.realm = "3402000000";
    in.password = "12345678";
    in.method = "REGISTER";
    // uri and cnonce come from what the stack sent. Recomputing the response from the shared
    // password then checks the stack's digest.
    in.uri = quoted("uri");
    in.nonce = "9bd055";
    in.qop = "auth";
    in.nc = "00000001";
    in.cnonce = quoted("cnonce");
    EXPECT_NE(std::string::npos, auth.find("nc=00000001"));
    EXPECT_EQ(sipua::digestResponse(in), quoted("response"));

    peer.send(answer(second, 200, "OK", "reg1", "Date: 2026-12-14T15:00:00.000\r\n"), port);
    sipua::EventPtr success = waitFor(sipua::kRegistrationSuccess);
    ASSERT_NE(nullptr, success);
    EXPECT_EQ(rid, success->rid);
    EXPECT_EQ(200, success->response->status_code);
}

TEST_F(RegistrationTest, TheRegistrarsShorterExpiryIsRefreshedBeforeItRunsOut) {
    std::string first = startRegistration(3600);
    ASSERT_FALSE(first.empty());
    // Granted 7 s: the refresh is due after 1 s (the period less 6 s).
    peer.send(answer(first, 200, "OK", "reg1", "Expires: 7\r\n"), port);
    ASSERT_NE(nullptr, waitFor(sipua::kRegistrationSuccess));
    // A grant of 7 s puts the refresh at 1000 ms: none at 999, one at 1000.
    advance(999);
    EXPECT_TRUE(peer.receiveStarting("REGISTER", 200).empty());
    advance(1);
    std::string refresh = peer.receiveStarting("REGISTER", 3000);
    ASSERT_FALSE(refresh.empty());
    EXPECT_EQ(header(first, "Call-ID"), header(refresh, "Call-ID"));
}

TEST_F(RegistrationTest, ARemovedRegistrationReportsNothingMore) {
    std::string first = startRegistration(3600);
    ASSERT_FALSE(first.empty());
    // After removal, the 200 is not reported, and a second removal gives OSIP_NOTFOUND.
    EXPECT_EQ(0, context.removeRegister(rid));
    peer.send(answer(first, 200, "OK", "reg1"), port);
    EXPECT_EQ(nullptr, waitFor(sipua::kRegistrationSuccess, 500));
    EXPECT_EQ(OSIP_NOTFOUND, context.removeRegister(rid));
}

TEST_F(RegistrationTest, AnUnregisterCarriesExpiryZeroOnTheSameCallId) {
    std::string first = startRegistration(3600);
    peer.send(answer(first, 200, "OK", "reg1"), port);
    ASSERT_NE(nullptr, waitFor(sipua::kRegistrationSuccess));
    sipua::Message reg;
    // Expiry 0 on the existing rid builds the unregister for the same registration.
    ASSERT_EQ(0, context.buildRegister(rid, 0, reg));
    ASSERT_EQ(0, context.sendRegister(rid, std::move(reg)));
    std::string unregister = peer.receiveStarting("REGISTER", 3000);
    EXPECT_EQ("0", header(unregister, "Expires"));
    EXPECT_EQ(header(first, "Call-ID"), header(unregister, "Call-ID"));
}

TEST_F(RegistrationTest, ARegistrarThatSawAnotherAddressGetsAFreshRegisterWithIt) {
    std::string first = startRegistration(3600);
    std::string via = header(first, "Via");
    std::string seen = "SIP/2.0 200 OK\r\nVia: " + via.substr(0, via.find(";rport")) +
                       ";rport=40000;received=127.0.0.9" + via.substr(via.find(";branch")) + "\r\n";
    std::string ok = answer(first, 200, "OK", "reg1");
    // Joins the forged status and Via to the rest of answer()'s text, starting at its From line.
    ok = seen + ok.substr(ok.find("\r\nFrom:") + 2);
    peer.send(ok, port);
    ASSERT_NE(nullptr, waitFor(sipua::kRegistrationSuccess));
    std::string again = peer.receiveStarting("REGISTER", 3000);
    ASSERT_FALSE(again.empty());
    // The fresh REGISTER's Contact carries the address and port the registrar reported.
    EXPECT_NE(std::string::npos, header(again, "Contact").find("127.0.0.9:40000"));

    // Behind that NAT the platform reaches our dialogs only at the address it saw.
    peer.send(request("INVITE", "nat@peer", "pf", "", 1, "Contact: <" + peerUri() + ">\r\n"), port);
    sipua::EventPtr invite = waitFor(sipua::kCallInvite);
    ASSERT_NE(nullptr, invite);
    ASSERT_EQ(0, context.sendCallAnswer(invite->tid, 200, nullptr));
    std::string ok200 = peer.receiveStarting("SIP/2.0 200", 3000);
    // Dialogs too advertise that reported address in their Contact.
    EXPECT_EQ("<sip:34020000001320000001@127.0.0.9:40000>", header(ok200, "Contact"));
}

// The grant is read from the Contact equal to ours. Ours at 7 s must refresh after 1 s. Another
// binding at 7 s, with ours at 3600, must not.
TEST_F(RegistrationTest, TheGrantIsReadFromOurOwnBindingAmongTheRegistrarsList) {
    struct Case {
        const char* name;
        const char* otherExpires;
        const char* ourExpires;
        bool refreshAfterOneSecond;
    } cases[] = {{"ours short, another long", "3600", "7", true},
                 {"another short, ours long", "7", "3600", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string first = startRegistration(3600);
        std::string contacts = "Contact: <sip:34020000001320000099@127.0.0.1:5999>;expires=" +
                               std::string(c.otherExpires) +
                               "\r\nContact: " + header(first, "Contact") +
                               ";expires=" + c.ourExpires + "\r\n";
        peer.send(answer(first, 200, "OK", "reg1", contacts), port);
        ASSERT_NE(nullptr, waitFor(sipua::kRegistrationSuccess));
        advance(1000);
        bool refreshed = false;  // (the first case's refresh may come again: not ours)
        for (int i = 0; i < 10; ++i) {
            std::string sent = peer.receiveStarting("REGISTER", i == 0 ? 300 : 100);
            refreshed = refreshed || header(sent, "Call-ID") == header(first, "Call-ID");
        }
        EXPECT_EQ(c.refreshAfterOneSecond, refreshed);
        context.removeRegister(rid);
    }
}

TEST_F(RegistrationTest, AnOutlandishGrantedExpiryIsBoundedNotRefreshedAtOnce) {
    // An overflowing, a negative and a non-numeric Expires must not bring an immediate refresh.
    for (const char* granted : {"99999999999999999999", "-5", "soon"}) {
        SCOPED_TRACE(granted);
        std::string first = startRegistration(3600);
        ASSERT_FALSE(first.empty());
        peer.send(answer(first, 200, "OK", "reg1", std::string("Expires: ") + granted + "\r\n"),
                  port);
        ASSERT_NE(nullptr, waitFor(sipua::kRegistrationSuccess));
        context.automaticAction();
        EXPECT_TRUE(peer.receiveStarting("REGISTER", 300).empty());
        context.removeRegister(rid);
    }
}

// The unregister is sent either while the first REGISTER is unanswered, or after a 401 whose
// answer automaticAction has not yet sent. Either way it keeps the Call-ID, raises the CSeq, and
// carries credentials only in the challenged case.
TEST_F(RegistrationTest, AnUnregisterSupersedesARegisterUnderWayOrAPendingChallengeAnswer) {
    for (bool challenged : {false, true}) {
        SCOPED_TRACE(challenged ? "challenge answer pending" : "register under way");
        std::string first = startRegistration(3600);
        ASSERT_FALSE(first.empty());
        if (challenged) {
            peer.send(answer(first, 401, "Unauthorized", "reg1",
                             "WWW-Authenticate: Digest realm=\"3402000000\", nonce=\"u1\"\r\n"),
                      port);
            ASSERT_NE(nullptr, waitFor(sipua::kRegistrationFailure));
        }
        sipua::Message reg;
        ASSERT_EQ(0, context.buildRegister(rid, 0, reg));
        ASSERT_EQ(0, context.sendRegister(rid, std::move(reg)));
        std::string unregister = peer.receiveStarting("REGISTER", 3000);
        ASSERT_FALSE(unregister.empty());
        EXPECT_EQ("0", header(unregister, "Expires"));
        EXPECT_EQ(header(first, "Call-ID"), header(unregister, "Call-ID"));
        EXPECT_LT(std::stoi(header(first, "CSeq")), std::stoi(header(unregister, "CSeq")));
        EXPECT_EQ(challenged, !header(unregister, "Authorization").empty());

        // The superseded REGISTER is neither sent again with credentials nor reported.
        context.automaticAction();
        if (!challenged) {
            peer.send(answer(first, 200, "OK", "reg1"), port);
        }
        sipua::EventPtr none = waitFor(sipua::kRegistrationSuccess, 300);
        EXPECT_EQ(nullptr, none);
        // (Retransmissions of what was sent may still come; nothing newer.)
        for (int i = 0; i < 20; ++i) {
            std::string more = peer.receive(100);
            if (more.empty()) {
                break;
            }
            // Anything still arriving is a retransmission, never a request newer than the
            // unregister.
            EXPECT_GE(std::stoi(header(unregister, "CSeq")), std::stoi(header(more, "CSeq")));
        }
        peer.send(answer(unregister, 200, "OK", "reg1"), port);
        // The unregister's 200 is reported as kRegistrationSuccess for the same rid.
        sipua::EventPtr removed = waitFor(sipua::kRegistrationSuccess);
        ASSERT_NE(nullptr, removed);
        EXPECT_EQ(rid, removed->rid);
        context.removeRegister(rid);
    }
}

TEST_F(RegistrationTest, ASecondRefreshWaitsForTheOneUnderWay) {
    std::string first = startRegistration(3600);
    ASSERT_FALSE(first.empty());
    sipua::Message reg;
    // A build while the first REGISTER is unanswered is refused.
    EXPECT_EQ(OSIP_WRONG_STATE, context.buildRegister(rid, 3600, reg));
}

TEST_F(RegistrationTest, AfterAFailureThatIsNoChallengeTheNextRegisterAsksForAFreshNonce) {
    std::string second = challengeAndRetry(startRegistration(3600));
    ASSERT_FALSE(header(second, "Authorization").empty());
    // A failure that is not a challenge drops the nonce, so the 120 s retry goes without
    // Authorization.
    peer.send(answer(second, 403, "Forbidden", "reg1"), port);
    ASSERT_NE(nullptr, waitFor(sipua::kRegistrationFailure));
    advance(120000);
    std::string retry = peer.receiveStarting("REGISTER", 3000);
    ASSERT_FALSE(retry.empty());
    EXPECT_EQ("", header(retry, "Authorization"));
}

// The 401 answer plus eight refreshes carry nc 1 to 9. The ninth refresh, checked at use 10, goes
// without Authorization.
TEST_F(RegistrationTest, RefreshesCountTheNonceUpToNineThenAskForAFreshOne) {
    std::string sent = challengeAndRetry(startRegistration(60));
    for (int use = 1; use <= 10; ++use) {
        SCOPED_TRACE(use);
        std::string nc = use <= 9 ? "nc=0000000" + std::to_string(use) : "";
        if (use <= 9) {
            EXPECT_NE(std::string::npos, header(sent, "Authorization").find(nc));
        } else {
            EXPECT_EQ("", header(sent, "Authorization"));
        }
        sent = grantAndRefresh(sent);
        ASSERT_FALSE(sent.empty());
    }
}

// After the nonce is used up, the same nonce offered again in a fresh challenge is answered from
// nc=00000001.
TEST_F(RegistrationTest, ARegistrarThatChallengesWithTheUsedUpNonceAgainIsAnsweredFromCountOne) {
    // A registrar that keeps one nonce (or gives the same again after a restart).
    std::string sent = challengeAndRetry(startRegistration(60));
    for (int use = 1; use <= 9; ++use) {
        sent = grantAndRefresh(sent);
        ASSERT_FALSE(sent.empty());
    }
    ASSERT_EQ("", header(sent, "Authorization"));
    const std::string answered = challengeAndRetry(sent);
    ASSERT_FALSE(answered.empty()) << "the challenge was not answered";
    EXPECT_NE(std::string::npos, header(answered, "Authorization").find("nc=00000001"));
}

TEST_F(RegistrationTest, AFailedRegistrationIsTriedAgainAfter120Seconds) {
    // A failure with a response (403) and one without (timer F at 32 s) both lead to a retry
    // exactly 120000 ms later. The retry keeps the Call-ID and the 3600 s request.
    for (bool answered : {true, false}) {
        SCOPED_TRACE(answered ? "refused 403" : "never answered");
        std::string first = startRegistration(3600);
        ASSERT_FALSE(first.empty());
        if (answered) {
            peer.send(answer(first, 403, "Forbidden", "reg1"), port);
        } else {
            advance(32000);  // timer F
            // Drains the REGISTER retransmissions sent before the timeout.
            for (int i = 0; i < 20 && !peer.receiveStarting("REGISTER", 100).empty(); ++i) {
            }
        }
        sipua::EventPtr failure = waitFor(sipua::kRegistrationFailure);
        ASSERT_NE(nullptr, failure);
        EXPECT_EQ(answered, failure->response != nullptr);
        advance(119999);
        EXPECT_TRUE(peer.receiveStarting("REGISTER", 200).empty());
        advance(1);
        std::string retry = peer.receiveStarting("REGISTER", 3000);
        ASSERT_FALSE(retry.empty());
        EXPECT_EQ(header(first, "Call-ID"), header(retry, "Call-ID"));
        EXPECT_EQ("3600", header(retry, "Expires"));
        context.removeRegister(rid);
    }
}

// retryRegisterIn works only while a failed registration waits for its retry. It gives
// OSIP_WRONG_STATE while a REGISTER is under way, after the retry is sent and after success,
// OSIP_BADPARAMETER for a negative delay, and OSIP_NOTFOUND for an unknown rid.
TEST_F(RegistrationTest, TheApplicationMovesTheRetryOfAFailedRegistrationOnlyWhileOneWaits) {
    std::string first = startRegistration(3600);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(OSIP_WRONG_STATE, context.retryRegisterIn(rid, 5000));  // still under way
    peer.send(answer(first, 403, "Forbidden", "reg1"), port);
    ASSERT_NE(nullptr, waitFor(sipua::kRegistrationFailure));
    EXPECT_EQ(OSIP_BADPARAMETER, context.retryRegisterIn(rid, -1));
    EXPECT_EQ(OSIP_NOTFOUND, context.retryRegisterIn(rid + 1, 5000));
    EXPECT_EQ(0, context.retryRegisterIn(rid, 5000));
    // The moved retry is due at 5000 ms: none at 4999, one at 5000.
    advance(4999);
    EXPECT_TRUE(peer.receiveStarting("REGISTER", 200).empty());
    advance(1);
    std::string retry = peer.receiveStarting("REGISTER", 3000);
    ASSERT_FALSE(retry.empty());
    EXPECT_EQ(header(first, "Call-ID"), header(retry, "Call-ID"));
    EXPECT_EQ(OSIP_WRONG_STATE, context.retryRegisterIn(rid, 5000));
    peer.send(answer(retry, 200, "OK", "reg1"), port);
    ASSERT_NE(nullptr, waitFor(sipua::kRegistrationSuccess));
    EXPECT_EQ(OSIP_WRONG_STATE, context.retryRegisterIn(rid, 5000));  // none failed
}

}  // namespace
}  // namespace sipua_test

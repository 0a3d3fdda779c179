/*
 * Exercises the call layer of a SIP user agent over UDP: a peer socket, and a stranger on another
 * local address, exchange raw SIP text with the stack, while each test drives the stack through
 * context calls and reads its reports back with waitFor. CallTest's helpers store the last INVITE
 * in inviteText, so the CANCELs, ACKs and retransmissions built later copy its Via, Call-ID and
 * CSeq. The tests cover incoming and outgoing INVITEs, their answers, ACKs, CANCELs, re-INVITEs
 * and BYEs. They also cover the retransmission timers, stepped forward with advance, and the
 * refusal of dialog requests from an address other than the allowed one.
 */
#include <gtest/gtest.h>

#include "StackFixture.h"

namespace sipua_test {
namespace {

// The same SDP body serves both as the offer in INVITEs and as the answer in our 200s, so tests
// can compare a received body with kSdp directly.
const char kSdp[] =
    "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=Play\r\nc=IN IP4 127.0.0.1\r\n"
    "t=0 0\r\nm=video 6000 RTP/AVP 96\r\na=rtpmap:96 PS/90000\r\n";

// Builds on StackFixture with helpers that play one side of a call. Most helpers block on the
// peer's socket with a 3 s limit and return an empty string when nothing matching arrives, so
// callers check for empty text before using it.
class CallTest : public StackFixture {
protected:
    /// The peer invites; returns the kCallInvite event after checking the 100.
    sipua::EventPtr invite(const std::string& callId) { return inviteFrom(peer, callId); }

    /// As invite, sent from sender.
    sipua::EventPtr inviteFrom(UdpPeer& sender, const std::string& callId) {
        // The INVITE always uses CSeq 1 and from-tag "pf". cancelOfInvite and ackOfFailure depend
        // on that number. It is stored before sending so those helpers, and retransmission tests,
        // can copy it.
        inviteText = request("INVITE", callId, "pf", "", 1,
                             "Contact: <" + peerUri() +
                                 ">\r\nSubject: 3402:1,3402:2\r\n"
                                 "Content-Type: application/sdp\r\n",
                             kSdp);
        // The stack must send 100 Trying before the call is reported; an absent 100 fails the test
        // but the event is still awaited and returned.
        sender.send(inviteText, port);
        EXPECT_FALSE(sender.receiveStarting("SIP/2.0 100", 3000).empty());
        return waitFor(sipua::kCallInvite);
    }

    /// The CANCEL of the last INVITE: its Via (branch and all), Call-ID, From and CSeq.
    std::string cancelOfInvite() {
        // request gives the CANCEL a Via with its own branch; the stack only matches a CANCEL to
        // an INVITE with the same branch, so the whole Via line is swapped for the INVITE's.
        std::string text = request("CANCEL", header(inviteText, "Call-ID"), "pf", "", 1);
        const std::string via = header(text, "Via");
        return text.replace(text.find(via), via.size(), header(inviteText, "Via"));
    }

    /// The ACK of failure, a failure answer to the last INVITE: the INVITE's Via, the
    /// answer's To (RFC 3261 17.1.1.3).
    std::string ackOfFailure(const std::string& failure) {
        // Starts from the INVITE text so the Via, Call-ID, From and CSeq number stay the same, as
        // the ACK of a non-2xx answer must.
        std::string text = inviteText;
        // Replaces the request-line method, that is everything before the first space, leaving the
        // Request-URI unchanged.
        text.replace(0, text.find(' '), "ACK");
        // Relies on the INVITE's CSeq being "1 INVITE"; find returns its first occurrence, which
        // is the CSeq header value.
        text.replace(text.find("1 INVITE"), 8, "1 ACK");
        const std::string to = header(text, "To");
        // The answer's To carries the tag the stack chose, which the INVITE's To lacks; without it
        // the ACK would not match the refused transaction.
        return text.replace(text.find(to), to.size(), header(failure, "To"));
    }

    /// Answers 200 and returns the 200 the peer received.
    std::string answerOk(const sipua::Event& event) {
        sipua::Message ok;
        EXPECT_EQ(0, context.buildCallAnswer(event.tid, 200, ok));
        // A failed build leaves ok empty; returning "" lets callers assert on the result instead
        // of dereferencing a null message.
        if (ok == nullptr) {
            return "";
        }
        osip_message_set_content_type(ok.get(), "Application/SDP");
        // sizeof counts the terminating NUL of the array, so one is taken off to send only the SDP
        // text.
        osip_message_set_body(ok.get(), kSdp, sizeof kSdp - 1);
        EXPECT_EQ(0, context.sendCallAnswer(event.tid, 200, std::move(ok)));
        // Waits for the first 200 at the peer, which is what later ACKs and tag checks are taken
        // from.
        return peer.receiveStarting("SIP/2.0 200", 3000);
    }

    // Sends the ACK of a 2xx as a new request in the dialog: the 200's Call-ID, the To-tag the
    // stack chose and CSeq 1, matching the INVITE's number. Returns the text sent.
    std::string ack(const std::string& ok) {
        std::string text =
            request("ACK", header(ok, "Call-ID"), "pf", param(header(ok, "To"), "tag"), 1);
        peer.send(text, port);
        return text;
    }

    /// Answers 200 and acknowledges it as the peer, so that the dialog stands; its
    /// To-tag, empty when the stack reported no ACK.
    std::string establish(const sipua::Event& event) {
        const std::string ok = answerOk(event);
        ack(ok);
        // The dialog only counts as established once the stack reports the ACK; without that
        // report the tag is useless to the caller.
        if (waitFor(sipua::kCallAck) == nullptr) {
            ADD_FAILURE() << "the ACK was not reported";
            return "";
        }
        return param(header(ok, "To"), "tag");
    }

    /// Sends our INVITE (with credentials when challenged) and returns it as the peer got it.
    std::string sendInvite(int& cid, bool challenged) {
        sipua::Message out;
        std::string to = "<" + peerUri() + ">";
        EXPECT_EQ(0, context.buildInitialInvite(out, to.c_str(), to.c_str(), nullptr, nullptr));
        cid = context.sendInitialInvite(std::move(out));
        std::string inv = peer.receiveStarting("INVITE", 3000);
        if (!challenged) {
            return inv;
        }
        // Credentials are registered before the 401 is sent, so the stack can answer the challenge
        // when it processes it.
        context.addAuthenticationInfo("34020000001320000001", "34020000001320000001", "pw", nullptr,
                                      nullptr);
        peer.send(answer(inv, 401, "Unauthorized", "pt",
                         "WWW-Authenticate: Digest realm=\"3402000000\", nonce=\"c1\"\r\n"),
                  port);
        // The stack's ACK of the 401 is consumed here so the next receive finds the re-sent
        // INVITE, not the ACK.
        EXPECT_FALSE(peer.receiveStarting("ACK", 3000).empty());
        // Polls up to 30 times at 100 ms, about 3 s in all, calling automaticAction each time so
        // the stack can act on the challenge and send the INVITE again.
        for (int i = 0; i < 30; ++i) {
            context.automaticAction();
            std::string again = peer.receiveStarting("INVITE", 100);
            if (!again.empty()) {
                return again;
            }
        }
        // An empty string tells the caller that no authenticated INVITE arrived.
        return {};
    }

    // Text of the last INVITE sent by inviteFrom, or set directly by a test. cancelOfInvite,
    // ackOfFailure and retransmission tests read it.
    std::string inviteText;
    /// Another address on the same host, which never took part in the dialog.
    UdpPeer stranger{"127.0.0.2"};
};

TEST_F(CallTest, AnAnsweredInviteIsRetransmittedUntilTheAckAndTheAckIsReported) {
    sipua::EventPtr event = invite("c1@peer");
    ASSERT_NE(nullptr, event);
    EXPECT_GT(event->cid, 0);
    EXPECT_GT(event->did, 0);
    std::string ok = answerOk(*event);
    ASSERT_FALSE(ok.empty());
    EXPECT_FALSE(param(header(ok, "To"), "tag").empty());
    // The Contact of our 200 must name our listening port, since the peer sends its in-dialog
    // requests there.
    EXPECT_NE(std::string::npos, header(ok, "Contact").find("127.0.0.1:" + std::to_string(port)));
    EXPECT_EQ(kSdp, body(ok));

    // No ACK yet: the same 200 comes again after 500 ms, then 1 s.
    for (int interval : {500, 1000}) {
        advance(interval);
        std::string again = peer.receiveStarting("SIP/2.0 200", 3000);
        // Each retransmission carries the same To-tag as the first 200, which shows it is the same
        // answer and not a new dialog.
        EXPECT_EQ(header(ok, "To"), header(again, "To"));
    }

    ack(ok);
    sipua::EventPtr acked = waitFor(sipua::kCallAck);
    ASSERT_NE(nullptr, acked);
    EXPECT_EQ(event->did, acked->did);
    ASSERT_NE(nullptr, acked->ack);
    ASSERT_NE(nullptr, acked->request);
    // The ACK event carries both the ACK and the INVITE it acknowledges.
    EXPECT_TRUE(MSG_IS_INVITE(acked->request.get()));
    // Retransmissions stopped, and no BYE comes when the wait for the ACK would end.
    advance(32000);
    // After 32 s, the 64*T1 limit, a stopped answer sends nothing and no BYE follows.
    EXPECT_TRUE(peer.receive(300).empty());
    EXPECT_EQ(nullptr, waitFor(sipua::kCallClosed, 100));
}

TEST_F(CallTest, InDialogInfoIsReportedAndByeClosesAndReleasesTheCall) {
    sipua::EventPtr event = invite("c2@peer");
    ASSERT_NE(nullptr, event);
    const std::string tag = establish(*event);
    ASSERT_FALSE(tag.empty());

    // The INFO uses CSeq 2, one above the INVITE's 1, so it is in order for the dialog.
    peer.send(request("INFO", "c2@peer", "pf", tag, 2, "Content-Type: Application/MANSRTSP\r\n",
                      "PAUSE RTSP/1.0\r\nCSeq: 1\r\n"),
              port);
    sipua::EventPtr info = waitFor(sipua::kCallMessageNew);
    ASSERT_NE(nullptr, info);
    EXPECT_EQ(event->did, info->did);
    EXPECT_STREQ("INFO", info->request->sip_method);
    ASSERT_EQ(0, context.sendCallAnswer(info->tid, 200, nullptr));
    EXPECT_FALSE(peer.receiveStarting("SIP/2.0 200", 3000).empty());

    // An INFO with an older CSeq is refused.
    std::string stale = exchange(request("INFO", "c2@peer", "pf", tag, 1), "SIP/2.0");
    // CSeq 1 is below the 2 already seen in this dialog, so the stack refuses the request as out
    // of order.
    EXPECT_EQ("SIP/2.0 500", stale.substr(0, 11));

    // CSeq 3 keeps the BYE in order after the accepted INFO.
    std::string bye = exchange(request("BYE", "c2@peer", "pf", tag, 3), "SIP/2.0");
    EXPECT_EQ("SIP/2.0 200", bye.substr(0, 11));
    sipua::EventPtr closed = waitFor(sipua::kCallClosed);
    ASSERT_NE(nullptr, closed);
    EXPECT_EQ(event->cid, closed->cid);
    // The call is closed first and then released, in that order.
    sipua::EventPtr released = waitFor(sipua::kCallReleased);
    ASSERT_NE(nullptr, released);
    EXPECT_EQ(event->cid, released->cid);
}

TEST_F(CallTest, ACancelledInviteGets487AndIsReportedCancelledThenReleased) {
    sipua::EventPtr event = invite("c3@peer");
    ASSERT_NE(nullptr, event);
    // The CANCEL carries the INVITE's branch; the fixture made a new one, so restore it.
    std::string inviteVia = header(inviteText, "Via");
    std::string cancelText = request("CANCEL", "c3@peer", "pf", "", 1);
    cancelText.replace(cancelText.find(header(cancelText, "Via")), header(cancelText, "Via").size(),
                       inviteVia);
    peer.send(cancelText, port);
    // The 200 for the CANCEL and the 487 for the INVITE belong to different transactions, so their
    // order on the wire is not fixed.
    std::string first = peer.receiveStarting("SIP/2.0", 3000);
    std::string second = peer.receiveStarting("SIP/2.0", 3000);
    // Each answer is sorted by its CSeq, whichever came first.
    std::string cancelOk = header(first, "CSeq") == "1 CANCEL" ? first : second;
    std::string terminated = header(first, "CSeq") == "1 INVITE" ? first : second;
    EXPECT_EQ("SIP/2.0 200", cancelOk.substr(0, 11));
    EXPECT_EQ("SIP/2.0 487", terminated.substr(0, 11));
    sipua::EventPtr cancelled = waitFor(sipua::kCallCancelled);
    ASSERT_NE(nullptr, cancelled);
    EXPECT_EQ(event->cid, cancelled->cid);
    ASSERT_NE(nullptr, waitFor(sipua::kCallReleased));
}

// Covers a BYE and an INFO whose To-tag names no dialog, and a CANCEL that matches no INVITE
// transaction.
TEST_F(CallTest, RequestsOfUnknownDialogsAndTransactionsAreAnswered481) {
    // An INFO without a To-tag belongs to no dialog at all (RFC 6086).
    const struct {
        const char* method;
        const char* toTag;
    } cases[] = {{"BYE", "nosuch"}, {"INFO", "nosuch"}, {"CANCEL", ""}, {"INFO", ""}};
    // Each case uses Call-ID unknown@peer and CSeq 5; SCOPED_TRACE tags failures with the method
    // and tag.
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " tag " + c.toTag);
        std::string reply =
            exchange(request(c.method, "unknown@peer", "pf", c.toTag, 5), "SIP/2.0");
        EXPECT_EQ("SIP/2.0 481", reply.substr(0, 11));
        EXPECT_FALSE(param(header(reply, "To"), "tag").empty());  // every final answer has one
    }
}

TEST_F(CallTest, AMessageWhoseToTagMatchesNoDialogIsHandledAsOneOutsideAnyDialog) {
    // Some platforms copy the To-tag of an earlier dialog into a control MESSAGE.
    sipua::EventPtr event = invite("c9@peer");
    ASSERT_NE(nullptr, event);
    const std::string tag = establish(*event);
    ASSERT_FALSE(tag.empty());
    const struct {
        const char* what;
        std::string callId;
        std::string toTag;
        int reported;
    } cases[] = {
        {"unknown dialog", "m9@peer", "stale", sipua::kMessageNew},
        {"tag of another dialog", "m9@peer", tag, sipua::kMessageNew},
        {"stale tag of the call", "c9@peer", "stale", sipua::kMessageNew},
        {"the call's dialog", "c9@peer", tag, sipua::kCallMessageNew},
    };
    // cseq is raised before each send, so the four MESSAGEs carry CSeq 2 to 5, all above the
    // INVITE's 1 so the in-dialog case stays in order.
    int cseq = 1;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        peer.send(request("MESSAGE", c.callId, "pf", c.toTag, ++cseq,
                          "Content-Type: Application/MANSCDP+xml\r\n", "<Control/>"),
                  port);
        // Only a matching Call-ID and To-tag reach the call's dialog (kCallMessageNew); the other
        // three cases must come as out-of-dialog messages (kMessageNew).
        sipua::EventPtr message = waitFor(c.reported);
        ASSERT_NE(nullptr, message);
        EXPECT_STREQ("MESSAGE", message->request->sip_method);
        // Each report is answered through its own API: out-of-dialog messages with
        // sendMessageAnswer, dialog requests with sendCallAnswer.
        const int rc = c.reported == sipua::kMessageNew
                           ? context.sendMessageAnswer(message->tid, 200, nullptr)
                           : context.sendCallAnswer(message->tid, 200, nullptr);
        ASSERT_EQ(0, rc);
        std::string answer = peer.receiveStarting("SIP/2.0", 3000);
        EXPECT_EQ("SIP/2.0 200", answer.substr(0, 11));
        // The CSeq check ties each 200 to the MESSAGE of this iteration, not to an earlier one
        // still in flight.
        EXPECT_EQ(std::to_string(cseq) + " MESSAGE", header(answer, "CSeq"));
    }
}

TEST_F(CallTest, ARefusedInviteIsReleased) {
    sipua::EventPtr event = invite("c4@peer");
    ASSERT_NE(nullptr, event);
    // A 404 with no message built lets the stack form the refusal itself.
    ASSERT_EQ(0, context.sendCallAnswer(event->tid, 404, nullptr));
    std::string refused = peer.receiveStarting("SIP/2.0 404", 3000);
    ASSERT_FALSE(refused.empty());
    sipua::EventPtr released = waitFor(sipua::kCallReleased);
    ASSERT_NE(nullptr, released);
    EXPECT_EQ(event->cid, released->cid);
}

TEST_F(CallTest, TerminatingAnUnansweredInviteDeclinesItAndAConfirmedOneSendsByeWithReason) {
    sipua::EventPtr first = invite("c5@peer");
    ASSERT_NE(nullptr, first);
    // A did from an unanswered INVITE ends the call with 603 Decline.
    ASSERT_EQ(0, context.terminateCall(first->cid, first->did));
    EXPECT_FALSE(peer.receiveStarting("SIP/2.0 603", 3000).empty());
    ASSERT_NE(nullptr, waitFor(sipua::kCallReleased));

    sipua::EventPtr second = invite("c6@peer");
    ASSERT_NE(nullptr, second);
    std::string ok = answerOk(*second);
    ack(ok);
    ASSERT_NE(nullptr, waitFor(sipua::kCallAck));
    // The Reason string is passed to the BYE as is and checked byte for byte below.
    ASSERT_EQ(0, context.terminateCall(second->cid, second->did, "SIP;cause=200;text=\"done\""));
    std::string bye = peer.receiveStarting("BYE", 3000);
    ASSERT_FALSE(bye.empty());
    EXPECT_EQ("SIP;cause=200;text=\"done\"", header(bye, "Reason"));
    // In our BYE we are the sender, so our tag from the 200's To becomes the BYE's From-tag.
    EXPECT_EQ(param(header(ok, "To"), "tag"), param(header(bye, "From"), "tag"));
    // The BYE's Request-URI is the peer's Contact from its INVITE, not the address it came from.
    EXPECT_EQ("BYE " + peerUri() + " SIP/2.0", firstLine(bye));
    // The BYE transaction must finish before the call is released.
    peer.send(answer(bye, 200, "OK", ""), port);
    ASSERT_NE(nullptr, waitFor(sipua::kCallReleased));
}

TEST_F(CallTest, OurInviteIsAnsweredAcknowledgedAndItsRetransmitted2xxGetsTheAckAgain) {
    sipua::Message out;
    std::string to = "<" + peerUri() + ">";
    // Here From is our own URI, unlike helper INVITEs, which use the peer's URI for both.
    std::string from = "<" + contextUri() + ">";
    // The last argument becomes the Subject header, checked verbatim once the peer receives the
    // INVITE.
    ASSERT_EQ(0, context.buildInitialInvite(out, to.c_str(), from.c_str(), nullptr,
                                            "34020000001320000001:1,34020000002000000001:1"));
    osip_message_set_content_type(out.get(), "Application/SDP");
    osip_message_set_body(out.get(), kSdp, sizeof kSdp - 1);
    int cid = context.sendInitialInvite(std::move(out));
    ASSERT_GT(cid, 0);
    int reference = 7;
    // The stack holds the pointer as given: getCallReference must return the same address, not a
    // copy of the value 7.
    EXPECT_EQ(0, context.setCallReference(cid, &reference));
    EXPECT_EQ(&reference, context.getCallReference(cid));

    std::string inv = peer.receiveStarting("INVITE", 3000);
    ASSERT_FALSE(inv.empty());
    EXPECT_EQ("34020000001320000001:1,34020000002000000001:1", header(inv, "Subject"));
    // The peer's 200 picks To-tag "pt", which must reappear in the ACK's To.
    std::string ok = answer(inv, 200, "OK", "pt",
                            "Contact: <" + peerUri() +
                                ">\r\n"
                                "Content-Type: application/sdp\r\n",
                            kSdp);
    peer.send(ok, port);
    sipua::EventPtr answered = waitFor(sipua::kCallAnswered);
    ASSERT_NE(nullptr, answered);
    EXPECT_EQ(cid, answered->cid);
    EXPECT_GT(answered->did, 0);

    sipua::Message ackMessage;
    ASSERT_EQ(0, context.buildAck(answered->did, ackMessage));
    ASSERT_EQ(0, context.sendAck(answered->did, std::move(ackMessage)));
    std::string ackText = peer.receiveStarting("ACK", 3000);
    ASSERT_FALSE(ackText.empty());
    // The ACK keeps the INVITE's CSeq number with method ACK; for example "1 INVITE" gives "1
    // ACK".
    EXPECT_EQ(header(inv, "CSeq").substr(0, header(inv, "CSeq").find(' ')) + " ACK",
              header(ackText, "CSeq"));
    EXPECT_EQ("pt", param(header(ackText, "To"), "tag"));

    // Sending the same 200 again tests that the stack answers every 2xx retransmission with
    // another ACK.
    peer.send(ok, port);  // the ACK was "lost"
    EXPECT_FALSE(peer.receiveStarting("ACK", 3000).empty());

    sipua::Message info;
    // A request built for the dialog id goes to the peer without any further addressing by the
    // test.
    ASSERT_EQ(0, context.buildCallRequest(answered->did, "INFO", info));
    ASSERT_EQ(0, context.sendCallRequest(answered->did, std::move(info)));
    std::string infoText = peer.receiveStarting("INFO", 3000);
    ASSERT_FALSE(infoText.empty());
    peer.send(answer(infoText, 200, "OK", ""), port);
    sipua::EventPtr infoAnswered = waitFor(sipua::kCallMessageAnswered);
    ASSERT_NE(nullptr, infoAnswered);
    EXPECT_EQ(answered->did, infoAnswered->did);
}

TEST_F(CallTest, TerminatingOurInviteCancelsItOnlyOnceAProvisionalAnswerCame) {
    int cid = 0;
    std::string inv = sendInvite(cid, false);
    // A did of 0 names the call only by cid, as the INVITE has no dialog yet.
    ASSERT_EQ(0, context.terminateCall(cid, 0));
    EXPECT_TRUE(peer.receiveStarting("CANCEL", 300).empty());  // nothing to cancel yet
    // A provisional answer lets the held CANCEL go; it must reuse the INVITE's branch to match it.
    peer.send(answer(inv, 100, "Trying", ""), port);
    std::string cancel = peer.receiveStarting("CANCEL", 3000);
    ASSERT_FALSE(cancel.empty());
    EXPECT_EQ(param(header(inv, "Via"), "branch"), param(header(cancel, "Via"), "branch"));
    peer.send(answer(cancel, 200, "OK", "pt"), port);
    // The 200 to the CANCEL does not end the INVITE transaction; only its own final answer does.
    EXPECT_EQ(nullptr, waitFor(sipua::kCallReleased, 200));  // the INVITE is still open
    peer.send(answer(inv, 487, "Request Terminated", "pt"), port);
    // The 487 is a non-2xx final answer, so the stack must ACK it before releasing the call.
    EXPECT_FALSE(peer.receiveStarting("ACK", 3000).empty());
    sipua::EventPtr released = waitFor(sipua::kCallReleased);
    ASSERT_NE(nullptr, released);
    EXPECT_EQ(cid, released->cid);
}

TEST_F(CallTest, AnAnswerCrossingOurCancelIsAcknowledgedWithTheInvitesCredentialsAndEnded) {
    // Run once without and once with a 401 challenge, so the ACK's Authorization can be compared
    // in both cases.
    for (bool challenged : {false, true}) {
        SCOPED_TRACE(challenged ? "challenged INVITE" : "plain INVITE");
        int cid = 0;
        std::string inv = sendInvite(cid, challenged);
        ASSERT_FALSE(inv.empty());
        peer.send(answer(inv, 180, "Ringing", "pt"), port);
        ASSERT_NE(nullptr, waitFor(sipua::kCallRinging));
        ASSERT_EQ(0, context.terminateCall(cid, 0));
        ASSERT_FALSE(peer.receiveStarting("CANCEL", 3000).empty());
        // This 200 crosses our CANCEL, so the dialog is set up even though we wanted it ended.
        peer.send(answer(inv, 200, "OK", "pt", "Contact: <" + peerUri() + ">\r\n"), port);
        std::string ack = peer.receiveStarting("ACK", 3000);
        ASSERT_FALSE(ack.empty());
        // The ACK copies the INVITE's Authorization: both are equal, and non-empty only in the
        // challenged case.
        EXPECT_EQ(header(inv, "Authorization"), header(ack, "Authorization"));
        EXPECT_EQ(challenged, !header(ack, "Authorization").empty());
        // The stack then ends the unwanted dialog itself with a BYE to the tag "pt" of the 200.
        std::string bye = peer.receiveStarting("BYE", 3000);
        ASSERT_FALSE(bye.empty());
        EXPECT_EQ("pt", param(header(bye, "To"), "tag"));
        peer.send(answer(bye, 200, "OK", ""), port);
        sipua::EventPtr released = waitFor(sipua::kCallReleased);
        ASSERT_NE(nullptr, released);
        EXPECT_EQ(cid, released->cid);
        // The crossed 200 is handled inside the stack and never reported as an answered call.
        EXPECT_EQ(nullptr, waitFor(sipua::kCallAnswered, 100));
    }
}

TEST_F(CallTest, TheAckOfOurChallengedInviteCarriesItsCredentials) {
    int cid = 0;
    std::string inv = sendInvite(cid, true);
    // Confirms that sendInvite really produced the authenticated INVITE before the ACK is compared
    // with it.
    ASSERT_FALSE(header(inv, "Authorization").empty());
    peer.send(answer(inv, 200, "OK", "pt", "Contact: <" + peerUri() + ">\r\n"), port);
    sipua::EventPtr answered = waitFor(sipua::kCallAnswered);
    ASSERT_NE(nullptr, answered);
    sipua::Message ack;
    ASSERT_EQ(0, context.buildAck(answered->did, ack));
    ASSERT_EQ(0, context.sendAck(answered->did, std::move(ack)));
    std::string sent = peer.receiveStarting("ACK", 3000);
    EXPECT_EQ(header(inv, "Authorization"), header(sent, "Authorization"));
}

TEST_F(CallTest, OurByeWaitsForTheAckOfOurAnswerOrForItsRetransmissionsToEnd) {
    for (bool acknowledged : {true, false}) {
        SCOPED_TRACE(acknowledged ? "acknowledged" : "never acknowledged");
        sipua::EventPtr event = invite(acknowledged ? "b1@peer" : "b2@peer");
        ASSERT_NE(nullptr, event);
        std::string ok = answerOk(*event);
        // The 200 is not yet acknowledged, so the BYE must be held; the 300 ms poll shows none
        // leaves early.
        ASSERT_EQ(0, context.terminateCall(event->cid, 0, "SIP;cause=200"));
        EXPECT_TRUE(peer.receiveStarting("BYE", 300).empty());
        if (acknowledged) {
            ack(ok);
        } else {
            // Without an ACK the BYE goes only when the 2xx retransmissions stop at 32 s.
            advance(32000);
        }
        std::string bye = peer.receiveStarting("BYE", 3000);
        ASSERT_FALSE(bye.empty());
        EXPECT_EQ("SIP;cause=200", header(bye, "Reason"));
        peer.send(answer(bye, 200, "OK", ""), port);
        sipua::EventPtr released = waitFor(sipua::kCallReleased);
        ASSERT_NE(nullptr, released);
        EXPECT_EQ(event->cid, released->cid);
        EXPECT_EQ(nullptr, waitFor(sipua::kCallClosed, 100));
    }
}

TEST_F(CallTest, ARequestThatRequiresAnExtensionIsRefused420) {
    // A Require of an option the stack does not support is refused before any call exists, so no
    // kCallInvite follows.
    std::string reply = exchange(request("INVITE", "x1@peer", "pf", "", 1,
                                         "Contact: <" + peerUri() + ">\r\nRequire: 100rel\r\n"),
                                 "SIP/2.0");
    EXPECT_EQ("SIP/2.0 420", reply.substr(0, 11));
    EXPECT_EQ("100rel", header(reply, "Unsupported"));
    EXPECT_EQ(nullptr, waitFor(sipua::kCallInvite, 200));
}

TEST_F(CallTest, AReinviteBeforeTheAckIsRefusedForNowAndTheAckStillFindsItsInvite) {
    sipua::EventPtr event = invite("r1@peer");
    ASSERT_NE(nullptr, event);
    std::string ok = answerOk(*event);
    std::string tag = param(header(ok, "To"), "tag");
    // The re-INVITE names the dialog by our tag while the first INVITE still waits for its ACK.
    std::string refused =
        exchange(request("INVITE", "r1@peer", "pf", tag, 2, "Contact: <" + peerUri() + ">\r\n"),
                 "SIP/2.0 500");
    ASSERT_FALSE(refused.empty());
    // The 500 carries Retry-After so the peer can send the re-INVITE again after the ACK.
    EXPECT_FALSE(header(refused, "Retry-After").empty());
    EXPECT_EQ(nullptr, waitFor(sipua::kCallReinvite, 100));
    // The refused re-INVITE must not disturb the first transaction: the ACK still finds it.
    ack(ok);
    sipua::EventPtr acked = waitFor(sipua::kCallAck);
    ASSERT_NE(nullptr, acked);
    EXPECT_EQ(event->cid, acked->cid);
}

TEST_F(CallTest, AProvisionalAnswerWithATagNamesOurContactAndTheRecordRoute) {
    // Sends the INVITE directly, without waiting for a 100, so the Record-Route line can be added.
    inviteText =
        request("INVITE", "p1@peer", "pf", "", 1,
                "Contact: <" + peerUri() + ">\r\nRecord-Route: <sip:127.0.0.1:5999;lr>\r\n");
    peer.send(inviteText, port);
    sipua::EventPtr event = waitFor(sipua::kCallInvite);
    ASSERT_NE(nullptr, event);
    ASSERT_EQ(0, context.sendCallAnswer(event->tid, 180, nullptr));
    std::string ringing = peer.receiveStarting("SIP/2.0 180", 3000);
    // A provisional answer with a To-tag creates an early dialog, so it must also carry our
    // Contact and copy the Record-Route.
    EXPECT_FALSE(param(header(ringing, "To"), "tag").empty());
    EXPECT_NE(std::string::npos, header(ringing, "Contact").find(std::to_string(port)));
    EXPECT_EQ("<sip:127.0.0.1:5999;lr>", header(ringing, "Record-Route"));
}

TEST_F(CallTest, AReinviteInTheDialogIsReportedAndAnsweredInIt) {
    sipua::EventPtr event = invite("c7@peer");
    ASSERT_NE(nullptr, event);
    const std::string tag = establish(*event);
    ASSERT_FALSE(tag.empty());
    peer.send(request("INVITE", "c7@peer", "pf", tag, 2, "Contact: <" + peerUri() + ">\r\n"), port);
    sipua::EventPtr reinvite = waitFor(sipua::kCallReinvite);
    ASSERT_NE(nullptr, reinvite);
    EXPECT_EQ(event->did, reinvite->did);
    EXPECT_EQ(event->cid, reinvite->cid);
    ASSERT_EQ(0, context.sendCallAnswer(reinvite->tid, 200, nullptr));
    std::string reok = peer.receiveStarting("SIP/2.0 200", 3000);
    // The re-INVITE's CSeq 2 shows the 200 belongs to the new transaction, not to the first
    // INVITE.
    EXPECT_EQ("2 INVITE", header(reok, "CSeq"));
    EXPECT_EQ(tag, param(header(reok, "To"), "tag"));
}

TEST_F(CallTest, ARetransmittedInviteAfterTheAnswerGetsThe2xxAgainNotANewCall) {
    sipua::EventPtr event = invite("c8@peer");
    ASSERT_NE(nullptr, event);
    std::string ok = answerOk(*event);
    // The same INVITE, branch and all, after our 200 must be treated as a retransmission.
    peer.send(inviteText, port);
    std::string again = peer.receiveStarting("SIP/2.0 200", 3000);
    EXPECT_EQ(header(ok, "To"), header(again, "To"));
    EXPECT_EQ(nullptr, waitFor(sipua::kCallInvite, 300));
}

TEST_F(CallTest, OurRefusedInviteIsReportedByTheClassOfItsAnswerAndReleased) {
    struct Case {
        int status;
        int type;
    } cases[] = {{302, sipua::kCallRedirected},
                 {486, sipua::kCallRequestFailure},
                 {503, sipua::kCallServerFailure},
                 {603, sipua::kCallGlobalFailure}};
    std::string to = "<" + peerUri() + ">";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        sipua::Message out;
        ASSERT_EQ(0, context.buildInitialInvite(out, to.c_str(), to.c_str(), nullptr, nullptr));
        int cid = context.sendInitialInvite(std::move(out));
        std::string inv = peer.receiveStarting("INVITE", 3000);
        // "No" is only the reason phrase; the stack classifies the answer by its status code
        // alone.
        peer.send(answer(inv, c.status, "No", "pt"), port);
        sipua::EventPtr event = waitFor(c.type);
        ASSERT_NE(nullptr, event);
        EXPECT_EQ(cid, event->cid);
        // The stack ACKs every non-2xx final answer before it releases the call.
        EXPECT_FALSE(peer.receiveStarting("ACK", 3000).empty());
        sipua::EventPtr released = waitFor(sipua::kCallReleased);
        ASSERT_NE(nullptr, released);
        EXPECT_EQ(cid, released->cid);
    }
}

TEST_F(CallTest, AnAnswerNeverAcknowledgedIsSentAgainUntil32SecondsThenTheCallEndsWithBye) {
    sipua::EventPtr event = invite("t1@peer");
    ASSERT_NE(nullptr, event);
    std::string ok = answerOk(*event);
    ASSERT_FALSE(ok.empty());
    // 2xx retransmission at 0.5, 1, 2, 4, 4... s; no ACK by 64*T1 ends the dialog.
    int elapsed = 0;
    // Intervals double from T1 = 500 ms up to the 4 s cap: 500 + 1000 + 2000 + 7 * 4000 = 31500
    // ms, each followed by a retransmitted 200.
    for (int interval : {500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000, 4000}) {
        advance(static_cast<uint64_t>(interval));
        elapsed += interval;
        EXPECT_FALSE(peer.receiveStarting("SIP/2.0 200", 3000).empty()) << elapsed;
    }
    // At 31.5 s the dialog is still open, since 64*T1 = 32 s has not passed.
    EXPECT_EQ(nullptr, waitFor(sipua::kCallClosed, 100));
    // 32000 - 31500 = 500 ms more reaches the limit, after which the stack sends the BYE.
    advance(32000 - elapsed);
    std::string bye = peer.receiveStarting("BYE", 3000);
    ASSERT_FALSE(bye.empty());
    // In our BYE our own tag from the 200's To is the From-tag.
    EXPECT_EQ(param(header(ok, "To"), "tag"), param(header(bye, "From"), "tag"));
    sipua::EventPtr closed = waitFor(sipua::kCallClosed);
    ASSERT_NE(nullptr, closed);
    EXPECT_EQ(event->cid, closed->cid);
    ASSERT_NE(nullptr, waitFor(sipua::kCallReleased));
}

TEST_F(CallTest, ARefusalIsSentAgainUntilItsAckAndOnlyUntil32Seconds) {
    for (bool acknowledged : {true, false}) {
        SCOPED_TRACE(acknowledged ? "acknowledged" : "never acknowledged");
        sipua::EventPtr event = invite(acknowledged ? "t2@peer" : "t3@peer");
        ASSERT_NE(nullptr, event);
        ASSERT_EQ(0, context.sendCallAnswer(event->tid, 486, nullptr));
        std::string busy = peer.receiveStarting("SIP/2.0 486", 3000);
        ASSERT_FALSE(busy.empty());
        advance(500);  // timer G
        EXPECT_FALSE(peer.receiveStarting("SIP/2.0 486", 3000).empty());
        if (acknowledged) {
            // The ACK of a failure answer belongs to the INVITE's transaction.
            peer.send(ackOfFailure(busy), port);
            // The ACK of a refusal ends the server transaction quietly and is not reported as
            // kCallAck.
            EXPECT_EQ(nullptr, waitFor(sipua::kCallAck, 100));
            advance(1000);
            EXPECT_TRUE(peer.receiveStarting("SIP/2.0 486", 300).empty());
        } else {
            // Eight 4 s steps, at elapsed 500, 4500, up to 28500, add 32000 ms to the first 500,
            // reaching 32.5 s, past timer H.
            for (int elapsed = 500; elapsed < 32000; elapsed += 4000) {
                advance(4000);
            }
            // Timer H ended the transaction: nothing more comes.
            for (int i = 0; i < 20 && !peer.receiveStarting("SIP/2.0 486", 100).empty(); ++i) {
            }
            advance(4000);
            // After 4 s more, a full retransmission interval, no 486 may come, which shows the
            // transaction has ended.
            EXPECT_TRUE(peer.receiveStarting("SIP/2.0 486", 300).empty());
        }
    }
}

TEST_F(CallTest, OurInviteNobodyAnswersFailsAfter32SecondsAndIsReleased) {
    sipua::Message out;
    std::string to = "<" + peerUri() + ">";
    ASSERT_EQ(0, context.buildInitialInvite(out, to.c_str(), to.c_str(), nullptr, nullptr));
    int cid = context.sendInitialInvite(std::move(out));
    ASSERT_GT(cid, 0);
    EXPECT_FALSE(peer.receiveStarting("INVITE", 3000).empty());
    // The first INVITE retransmission comes after T1 = 500 ms.
    advance(500);  // timer A
    EXPECT_FALSE(peer.receiveStarting("INVITE", 3000).empty());
    // 500 + 31499 = 31999 ms, one short of timer B at 64*T1 = 32000 ms, so no failure may be
    // reported yet.
    advance(31499);
    EXPECT_EQ(nullptr, waitFor(sipua::kCallRequestFailure, 100));
    advance(1);  // timer B
    sipua::EventPtr failure = waitFor(sipua::kCallRequestFailure);
    ASSERT_NE(nullptr, failure);
    EXPECT_EQ(cid, failure->cid);
    // A timeout failure carries no response, as nothing was received.
    EXPECT_EQ(nullptr, failure->response);
    sipua::EventPtr released = waitFor(sipua::kCallReleased);
    ASSERT_NE(nullptr, released);
    EXPECT_EQ(cid, released->cid);
}

TEST_F(CallTest, RequestsInsideADialogFromAnotherAddressAreRefused403AndChangeNothing) {
    context.restrictDialogRequests("127.0.0.1");
    sipua::EventPtr event = invite("c30@peer");
    ASSERT_NE(nullptr, event);
    const std::string tag = establish(*event);
    ASSERT_FALSE(tag.empty());
    // The stranger copies the dialog's Call-ID and tags, with CSeqs far ahead.
    const struct {
        const char* method;
        std::string extra;
        std::string content;
    } cases[] = {
        {"BYE", "", ""},
        {"INFO", "Content-Type: Application/MANSRTSP\r\n", "PAUSE RTSP/1.0\r\nCSeq: 1\r\n"},
        {"INVITE", "Contact: <sip:x@127.0.0.2:5060>\r\nContent-Type: application/sdp\r\n", kSdp},
        {"MESSAGE", "Content-Type: Application/MANSCDP+xml\r\n", "<Control/>"},
    };
    // CSeqs 101 to 104 would be far ahead of the dialog's own; if accepted, they would raise the
    // remote CSeq and the peer's CSeq 2 below would be refused.
    int cseq = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method);
        stranger.send(request(c.method, "c30@peer", "pf", tag, ++cseq, c.extra, c.content), port);
        std::string refused = stranger.receiveStarting("SIP/2.0", 3000);
        EXPECT_EQ("SIP/2.0 403", refused.substr(0, 11));
        // The refusal still carries the dialog's tag, as a final answer inside that dialog.
        EXPECT_EQ(tag, param(header(refused, "To"), "tag"));
    }
    // With no events queued, none of the stranger's requests reached the application.
    EXPECT_EQ(nullptr, context.waitEvent(0, 0));

    // The dialog is as it was: the peer's next CSeq is still in order, its BYE ends it.
    peer.send(request("INFO", "c30@peer", "pf", tag, 2), port);
    sipua::EventPtr info = waitFor(sipua::kCallMessageNew);
    ASSERT_NE(nullptr, info);
    ASSERT_EQ(0, context.sendCallAnswer(info->tid, 200, nullptr));
    EXPECT_FALSE(peer.receiveStarting("SIP/2.0 200", 3000).empty());
    EXPECT_EQ("SIP/2.0 200",
              exchange(request("BYE", "c30@peer", "pf", tag, 3), "SIP/2.0").substr(0, 11));
    sipua::EventPtr closed = waitFor(sipua::kCallClosed);
    ASSERT_NE(nullptr, closed);
    EXPECT_EQ(event->cid, closed->cid);
}

TEST_F(CallTest, AnAckFromAnotherAddressIsDroppedAndOurAnswerGoesOnUntilThePeersOwn) {
    context.restrictDialogRequests("127.0.0.1");
    sipua::EventPtr event = invite("c31@peer");
    ASSERT_NE(nullptr, event);
    const std::string ok = answerOk(*event);
    const std::string tag = param(header(ok, "To"), "tag");
    // An ACK gets no answer, so a dropped ACK cannot be observed directly.
    stranger.send(request("ACK", "c31@peer", "pf", tag, 1), port);
    // Its BYE after it is refused once the ACK was handled (one socket, one order).
    stranger.send(request("BYE", "c31@peer", "pf", tag, 2), port);
    // This 403 to the stranger's BYE shows its ACK was processed first, since one socket reads in
    // order.
    EXPECT_EQ("SIP/2.0 403", stranger.receiveStarting("SIP/2.0", 3000).substr(0, 11));
    EXPECT_EQ(nullptr, context.waitEvent(0, 0));
    advance(500);
    // The 200 is retransmitted after 500 ms, so the stranger's ACK did not stop it.
    EXPECT_EQ(header(ok, "To"), header(peer.receiveStarting("SIP/2.0 200", 3000), "To"));
    ack(ok);
    sipua::EventPtr acked = waitFor(sipua::kCallAck);
    ASSERT_NE(nullptr, acked);
    EXPECT_EQ(event->cid, acked->cid);
}

TEST_F(CallTest, ACancelFromAnotherAddressIsRefused403AndTheInviteGoesOn) {
    context.restrictDialogRequests("127.0.0.1");
    sipua::EventPtr event = invite("c32@peer");
    ASSERT_NE(nullptr, event);
    stranger.send(cancelOfInvite(), port);
    EXPECT_EQ("SIP/2.0 403", stranger.receiveStarting("SIP/2.0", 3000).substr(0, 11));
    EXPECT_EQ(nullptr, context.waitEvent(0, 0));
    // The INVITE is still pending and can be answered normally.
    EXPECT_FALSE(answerOk(*event).empty());
}

TEST_F(CallTest, ARequestRefusedForItsSourceLeavesNothingForThePeersOwnCopyToMatch) {
    context.restrictDialogRequests("127.0.0.1");
    // The stranger sends first, Via and all, the very request the peer sends next: a
    // CANCEL carries its INVITE's branch, so whoever saw the INVITE can.
    for (bool cancel : {true, false}) {
        SCOPED_TRACE(cancel ? "CANCEL" : "BYE");
        const std::string callId = cancel ? "c34@peer" : "c35@peer";
        sipua::EventPtr event = invite(callId);
        ASSERT_NE(nullptr, event);
        // For BYE, establish runs only in that branch, so the dialog exists only when a BYE is
        // needed.
        const std::string text =
            cancel ? cancelOfInvite() : request("BYE", callId, "pf", establish(*event), 2);
        stranger.send(text, port);
        EXPECT_EQ("SIP/2.0 403", stranger.receiveStarting("SIP/2.0", 3000).substr(0, 11));
        // The peer's identical copy then gets a 200, so the refused request left no transaction
        // state that would match it as a retransmission.
        EXPECT_EQ("SIP/2.0 200", exchange(text, "SIP/2.0").substr(0, 11));
        if (cancel) {
            EXPECT_FALSE(peer.receiveStarting("SIP/2.0 487", 3000).empty());
        }
        EXPECT_NE(nullptr, waitFor(cancel ? sipua::kCallCancelled : sipua::kCallClosed));
        // Nothing more goes to the stranger, neither the 487 nor any answer meant for the peer.
        EXPECT_TRUE(stranger.receive(100).empty());
    }
}

TEST_F(CallTest, OnlyTheInvitesOwnAddressCanAcknowledgeItsRefusal) {
    context.restrictDialogRequests("127.0.0.1");
    const struct {
        const char* name;
        // Held by reference, since the cases name the fixture's own sockets.
        UdpPeer& inviter;
        bool stopsRetransmissions;
    } cases[] = {
        {"the peer's INVITE, acknowledged by the stranger", peer, false},
        {"the stranger's INVITE, acknowledged by itself", stranger, true},
    };
    // call is raised before use, so the two cases use c37@peer and c38@peer.
    int call = 36;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string callId = "c" + std::to_string(++call) + "@peer";
        sipua::EventPtr event = inviteFrom(c.inviter, callId);
        ASSERT_NE(nullptr, event);
        ASSERT_EQ(0, context.sendCallAnswer(event->tid, 403, nullptr));
        const std::string refusal = c.inviter.receiveStarting("SIP/2.0 403", 3000);
        ASSERT_FALSE(refusal.empty());
        // The ACK always comes from the stranger; it only counts when the stranger also sent the
        // INVITE.
        stranger.send(ackOfFailure(refusal), port);
        // Its BYE after it is answered once the ACK was handled (one socket, one order).
        stranger.send(request("BYE", callId, "pf", "x", 2), port);
        EXPECT_FALSE(stranger.receiveStarting("SIP/2.0 4", 3000).empty());
        advance(500);  // timer G
        // A stopped refusal is expected absent within 300 ms; a continuing one is awaited for up
        // to 3 s.
        EXPECT_EQ(
            c.stopsRetransmissions,
            c.inviter.receiveStarting("SIP/2.0 403", c.stopsRetransmissions ? 300 : 3000).empty());
        // Timer H ends the transaction in both cases, so no 403 is left for the next case.
        advance(32000);  // timer H ends it either way
    }
}

TEST_F(CallTest, UnrestrictedAByeFromAnyAddressEndsTheDialog) {
    context.restrictDialogRequests("127.0.0.1");
    // A null address lifts the restriction set on the line before, so the stranger's BYE is
    // accepted.
    context.restrictDialogRequests(nullptr);
    sipua::EventPtr event = invite("c33@peer");
    ASSERT_NE(nullptr, event);
    const std::string tag = establish(*event);
    stranger.send(request("BYE", "c33@peer", "pf", tag, 2), port);
    EXPECT_EQ("SIP/2.0 200", stranger.receiveStarting("SIP/2.0", 3000).substr(0, 11));
    EXPECT_NE(nullptr, waitFor(sipua::kCallClosed));
}

}  // namespace
}  // namespace sipua_test

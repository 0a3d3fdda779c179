// INVITE dialogs in both directions: the records, the handler's callbacks, the
// answers, the end of a dialog in every way, re-INVITEs and our own INVITE.

#include "AgentTestSupport.h"

namespace agent_test {
namespace {

using sipua_test::body;
using sipua_test::header;
using sipua_test::param;

// The offer's origin is the platform's id and the answer's is the camera's, which is also
// kChannel.
const std::string kOffer = "v=0\r\no=34020000002000000001 0 0 IN IP4 127.0.0.1\r\ns=Play\r\n";
const std::string kAnswer = "v=0\r\no=34020000001320000011 0 0 IN IP4 127.0.0.1\r\ns=Play\r\n";
const std::string kChannel = "34020000001320000011";

class SipAgentCallTest : public RegisteredAgentFixture {
protected:
    // The request is addressed to kChannel, and its Contact points back to the platform. The
    // Subject names the channel with stream 0, then the platform with stream 0. Without the flag,
    // the request has no Subject, no Content-Type and no body.
    PlatformRequest invite(const std::string& callId, bool withSubjectAndSdp = true) {
        PlatformRequest request;
        request.method = "INVITE";
        request.callId = callId;
        request.extra = "Contact: <" + platformUri() + ">\r\n";
        request.user = kChannel;
        if (withSubjectAndSdp) {
            request.extra += "Subject: " + kChannel +
                             ":0,34020000002000000001:0\r\n"
                             "Content-Type: APPLICATION/SDP\r\n";
            request.content = kOffer;
        }
        return request;
    }

    /// A request inside the dialog that answer (our 2xx to INVITE) confirmed.
    PlatformRequest inDialog(const std::string& method, const std::string& answer, int cseq,
                             const std::string& content = "") {
        PlatformRequest request;
        request.method = method;
        // The Call-ID and To tag are taken from the agent's 2xx, and they name the dialog. The
        // caller chooses the CSeq, so requests in one dialog are passed rising numbers after the
        // INVITE's 1.
        request.callId = header(answer, "Call-ID");
        request.toTag = param(header(answer, "To"), "tag");
        request.cseq = cseq;
        request.content = content;
        if (!content.empty()) {
            // Content-Type goes in only when there is a body to describe.
            request.extra = "Content-Type: Application/MANSRTSP\r\n";
        }
        return request;
    }

    /// The platform's INVITE answered 200 with kAnswer by the handler; the 200.
    std::string establish(const std::string& callId, gbt::InviteHandle* handle = nullptr) {
        // The hook answers from inside the handler's callback, so the 200 arrives within this same
        // exchange.
        sink.onInviteHook = [&](gbt::InviteHandle h) { agent.answerInvite(h, 200, kAnswer); };
        std::string ok = exchange(invite(callId));
        Report report;
        int seen = sink.count("inviteNew");
        // Passes seen - 1 so that, when establish runs more than once in a test, the handle comes
        // from the newest inviteNew report and not the first.
        EXPECT_TRUE(sink.waitFor("inviteNew", &report, kWaitMs, seen - 1));
        if (handle != nullptr) {
            *handle = report.number;
        }
        return ok;
    }

    void ack(const std::string& ok) {
        PlatformRequest request = inDialog("ACK", ok, 1);
        // The ACK is only sent, because an ACK gets no answer to wait for.
        platform.send(requestText(request), agentPort);
    }

    /// Sends the platform's INVITE, waits for the handler to have it (invited), and
    /// returns the CANCEL that names it.
    PlatformRequest inviteToCancel(const std::string& callId, Report& invited) {
        // The request text is kept so the CANCEL can copy the INVITE's Via branch, which ties a
        // CANCEL to the INVITE it cancels. No hook answers, so the INVITE is still pending.
        const std::string text = requestText(invite(callId));
        platform.send(text, agentPort);
        EXPECT_TRUE(sink.waitFor("inviteNew", &invited));
        PlatformRequest cancel;
        cancel.method = "CANCEL";
        cancel.callId = callId;
        cancel.branch = param(header(text, "Via"), "branch");
        return cancel;
    }

    /// The final answer that stranger gets to request.
    std::string exchangeFromStranger(const PlatformRequest& request) {
        return exchangeFrom(stranger, requestText(request), request.callId);
    }

    /// Another address of this host, which never took part in any dialog.
    sipua_test::UdpPeer stranger{"127.0.0.2"};
};

TEST_F(SipAgentCallTest, AnInviteAnsweredAckedAndEndedByByeReachesTheHandlerInOrder) {
    gbt::InviteHandle handle = 0;
    std::string ok = establish("call-1", &handle);
    // Eleven characters cover "SIP/2.0" and the three-digit status code.
    ASSERT_EQ("SIP/2.0 200", ok.substr(0, 11));
    // The agent writes its own spelling of the content type, not the APPLICATION/SDP of the
    // request.
    EXPECT_EQ("Application/SDP", header(ok, "Content-Type"));
    EXPECT_EQ(kAnswer, body(ok));
    Report invited;
    ASSERT_TRUE(sink.waitFor("inviteNew", &invited));
    EXPECT_EQ(kOffer, invited.text);
    // extra holds the request user, a bar, then the Subject value.
    EXPECT_EQ(kChannel + "|" + kChannel + ":0,34020000002000000001:0", invited.extra);
    gbt::InviteSession session;
    ASSERT_TRUE(agent.getInviteSession(handle, &session));
    EXPECT_EQ(kChannel, session.requestUser);
    EXPECT_EQ(platformUri(), session.from);
    EXPECT_GT(session.dialogId, 0);

    ack(ok);
    Report acked;
    ASSERT_TRUE(sink.waitFor("ack", &acked));
    EXPECT_EQ(handle, acked.number);
    // The ACK carries no body, and the report gives back the body of the INVITE.
    EXPECT_EQ(kOffer, acked.text);  // the body of the INVITE

    // INFO with CSeq 2 reaches the handler with its body. The MESSAGE that follows is answered 200
    // but does not reach the handler as an info, which the later count of one confirms.
    EXPECT_EQ("SIP/2.0 200", exchange(inDialog("INFO", ok, 2, "PLAY RTSP/1.0\r\n")).substr(0, 11));
    Report info;
    ASSERT_TRUE(sink.waitFor("info", &info));
    EXPECT_EQ("PLAY RTSP/1.0\r\n", info.text);
    EXPECT_EQ("SIP/2.0 200", exchange(inDialog("MESSAGE", ok, 3)).substr(0, 11));

    // The platform's BYE ends the dialog. It is reported as closed, never as released, and the
    // session record is gone.
    EXPECT_EQ("SIP/2.0 200", exchange(inDialog("BYE", ok, 4)).substr(0, 11));
    ASSERT_TRUE(sink.waitFor("closed"));
    // syncLoop lets the agent finish the events still pending, so a late duplicate report would be
    // counted.
    syncLoop();
    EXPECT_EQ(1, sink.count("closed"));
    EXPECT_EQ(0, sink.count("released"));
    EXPECT_EQ(1, sink.count("info"));
    EXPECT_FALSE(agent.getInviteSession(handle, &session));
}

TEST_F(SipAgentCallTest, AnInviteWithoutSubjectOrBodyGivesEmptyTexts) {
    // With no Subject, extra is just the request user followed by the bar.
    sink.onInviteHook = [&](gbt::InviteHandle h) { agent.answerCallRequest(h, 404, "none"); };
    EXPECT_EQ("SIP/2.0 404", exchange(invite("call-bare", false)).substr(0, 11));
    Report invited;
    ASSERT_TRUE(sink.waitFor("inviteNew", &invited));
    EXPECT_EQ("", invited.text);
    EXPECT_EQ(kChannel + "|", invited.extra);
}

TEST_F(SipAgentCallTest, ARefusedInviteIsReleasedAndItsHandleReported) {
    sink.onInviteHook = [&](gbt::InviteHandle h) { agent.answerCallRequest(h, 404, ""); };
    EXPECT_EQ("SIP/2.0 404", exchange(invite("call-refused")).substr(0, 11));
    Report invited;
    Report released;
    ASSERT_TRUE(sink.waitFor("inviteNew", &invited));
    ASSERT_TRUE(sink.waitFor("released", &released));
    // The refusal is reported as released with the INVITE's handle, and no closed follows.
    EXPECT_EQ(invited.number, released.number);
    EXPECT_EQ(0, sink.count("closed"));
}

TEST_F(SipAgentCallTest, ACancelledInviteIsClosed) {
    Report invited;
    const PlatformRequest cancel = inviteToCancel("call-cancel", invited);
    // The CANCEL gets 200, and the pending INVITE is reported closed under its own handle.
    EXPECT_EQ("SIP/2.0 200", exchange(cancel).substr(0, 11));
    Report closed;
    ASSERT_TRUE(sink.waitFor("closed", &closed));
    EXPECT_EQ(invited.number, closed.number);
}

TEST_F(SipAgentCallTest, HandlesAreConsecutiveIdsNeverAddresses) {
    gbt::InviteHandle first = 0;
    gbt::InviteHandle second = 0;
    establish("call-a", &first);
    establish("call-b", &second);
    EXPECT_GT(first, 0);
    // Handles come from a counter, so the second call's handle is the first plus one.
    EXPECT_EQ(first + 1, second);
}

TEST_F(SipAgentCallTest, HangupSendsByeAndTellsTheHandlerNothing) {
    gbt::InviteHandle handle = 0;
    std::string ok = establish("call-hangup", &handle);
    ack(ok);
    ASSERT_TRUE(sink.waitFor("ack"));
    // Ending the dialog from our side sends BYE with the text as its Reason header. The handler
    // gets neither closed nor released, because the application ended the call itself.
    agent.hangup(handle, "done");
    std::string bye = receive("BYE");
    EXPECT_EQ(header(ok, "Call-ID"), header(bye, "Call-ID"));
    EXPECT_EQ("done", header(bye, "Reason"));
    reply(bye, 200);
    syncLoop();
    EXPECT_EQ(0, sink.count("closed"));
    EXPECT_EQ(0, sink.count("released"));
    // The first hangup removed the record, so this one finds no dialog and syncLoop returns
    // nothing.
    agent.hangup(handle, "");  // a second hangup finds nothing
    EXPECT_TRUE(syncLoop().empty());
}

TEST_F(SipAgentCallTest, AReinviteIsAnsweredWithTheCurrentSdpAndNotReportedAgain) {
    std::string ok = establish("call-re");
    ack(ok);
    ASSERT_TRUE(sink.waitFor("ack"));
    // The re-INVITE reuses the dialog with CSeq 2. It is answered from the answer already given,
    // without going to the handler again.
    PlatformRequest reinvite = inDialog("INVITE", ok, 2);
    reinvite.extra = "Contact: <" + platformUri() + ">\r\nContent-Type: Application/SDP\r\n";
    reinvite.content = kOffer;
    std::string again = exchange(reinvite);
    ASSERT_EQ("SIP/2.0 200", again.substr(0, 11));
    EXPECT_EQ(kAnswer, body(again));
    // The ACK to the re-INVITE carries the same CSeq 2 and raises no second ack report.
    PlatformRequest reack = inDialog("ACK", ok, 2);
    platform.send(requestText(reack), agentPort);
    syncLoop();
    EXPECT_EQ(1, sink.count("inviteNew"));
    EXPECT_EQ(1, sink.count("ack"));
}

TEST_F(SipAgentCallTest, OurInviteAnsweredIsReportedAndAcknowledged) {
    // Our INVITE goes to kServerId with the offer as its body and the last argument as its
    // Subject; a positive handle means it was sent.
    gbt::InviteHandle handle =
        agent.sendInvite(kServerId, kOffer.c_str(), static_cast<int>(kOffer.size()), "talk");
    ASSERT_GT(handle, 0);
    std::string invite = receive("INVITE");
    EXPECT_EQ("talk", header(invite, "Subject"));
    EXPECT_EQ("Application/SDP", header(invite, "Content-Type"));
    // The hook acknowledges the 200 from within the answered callback, and sends no body.
    sink.onAnsweredHook = [&](gbt::InviteHandle h) { agent.sendAck(h, nullptr, 0); };
    platform.send(
        sipua_test::answer(invite, 200, "OK", "plat",
                           "Contact: <" + platformUri() + ">\r\nContent-Type: Application/SDP\r\n",
                           kAnswer),
        agentPort);
    Report answered;
    ASSERT_TRUE(sink.waitFor("answered", &answered));
    EXPECT_EQ(handle, answered.number);
    std::string ackRequest = receive("ACK");
    EXPECT_EQ(header(invite, "Call-ID"), header(ackRequest, "Call-ID"));
}

TEST_F(SipAgentCallTest, AChallengeToOurInviteKeepsTheDialogWhileTheStackAnswersIt) {
    gbt::InviteHandle handle =
        agent.sendInvite(kServerId, kOffer.c_str(), static_cast<int>(kOffer.size()), "talk");
    std::string first = receive("INVITE");
    // The 401 challenge is answered by the stack resending the INVITE with Authorization.
    // Meanwhile the session record stays, no closed is reported, and the later 200 is reported
    // under the original handle.
    platform.send(sipua_test::answer(first, 401, "Unauthorized", "plat",
                                     "WWW-Authenticate: Digest realm=\"3402000000\", "
                                     "nonce=\"n1\", qop=\"auth\"\r\n"),
                  agentPort);
    std::string second = receive("INVITE");
    EXPECT_FALSE(header(second, "Authorization").empty());
    gbt::InviteSession session;
    EXPECT_TRUE(agent.getInviteSession(handle, &session));
    EXPECT_EQ(0, sink.count("closed"));
    platform.send(
        sipua_test::answer(second, 200, "OK", "plat", "Contact: <" + platformUri() + ">\r\n"),
        agentPort);
    Report answered;
    ASSERT_TRUE(sink.waitFor("answered", &answered));
    EXPECT_EQ(handle, answered.number);
}

TEST_F(SipAgentCallTest, RefusingTheAnswerToOurInviteSendsAckThenBye) {
    gbt::InviteHandle handle =
        agent.sendInvite(kServerId, kOffer.c_str(), static_cast<int>(kOffer.size()), "talk");
    std::string invite = receive("INVITE");
    // Hanging up inside the answered callback still makes the agent ACK the 2xx first and then
    // send BYE. The two requests are read in that order, and afterwards the record is gone.
    sink.onAnsweredHook = [&](gbt::InviteHandle h) { agent.hangup(h, ""); };
    platform.send(
        sipua_test::answer(invite, 200, "OK", "plat", "Contact: <" + platformUri() + ">\r\n"),
        agentPort);
    std::string first = platform.receive(kWaitMs);
    std::string second = platform.receive(kWaitMs);
    EXPECT_EQ("ACK", sipua_test::firstLine(first).substr(0, 3));
    EXPECT_EQ("BYE", sipua_test::firstLine(second).substr(0, 3));
    gbt::InviteSession gone;
    EXPECT_FALSE(agent.getInviteSession(handle, &gone));
}

TEST_F(SipAgentCallTest, AnInviteThatCannotBeBuiltKeepsNoRecord) {
    // An id that is not valid, or null arguments, give handle 0, which means nothing was sent or
    // kept.
    EXPECT_EQ(0, agent.sendInvite("not an id", kOffer.c_str(), 4, "x"));
    EXPECT_EQ(0, agent.sendInvite(nullptr, nullptr, 0, nullptr));
}

TEST_F(SipAgentCallTest, UnknownHandlesAndDialogsChangeNothing) {
    gbt::InviteSession out;
    // A failed lookup must leave out exactly as it was.
    out.subject = "untouched";
    EXPECT_FALSE(agent.getInviteSession(12345, &out));
    EXPECT_EQ("untouched", out.subject);
    EXPECT_FALSE(agent.answerInvite(12345, 200, kAnswer));
    EXPECT_FALSE(agent.sendAck(12345, nullptr, 0));
    EXPECT_FALSE(agent.sendCallMessage(12345, "x", 1));
    // An ack event whose call and dialog ids match no session only logs the failure, and the
    // handler hears nothing.
    sipua::Event ackEvent;
    ackEvent.type = sipua::kCallAck;
    ackEvent.cid = 77;
    ackEvent.did = 78;
    agent.dispatch(ackEvent);
    EXPECT_EQ(1, log.count("failed to find invite session. cid: 77, did: 78\n"));
    EXPECT_EQ(0, sink.count("ack"));
}

TEST_F(SipAgentCallTest, AMessageInsideTheDialogGoesAsGbk) {
    gbt::InviteHandle handle = 0;
    std::string ok = establish("call-status", &handle);
    ack(ok);
    ASSERT_TRUE(sink.waitFor("ack"));
    // The status is written in UTF-8, and the MESSAGE body must carry the same character in GBK
    // bytes.
    const std::string status = "<Notify><Name>\xE5\xA4\xA7</Name></Notify>";  // 大
    EXPECT_TRUE(agent.sendCallMessage(handle, status.c_str(), static_cast<int>(status.size())));
    std::string message = receive("MESSAGE");
    EXPECT_EQ(header(ok, "Call-ID"), header(message, "Call-ID"));
    EXPECT_EQ("<Notify><Name>\xB4\xF3</Name></Notify>", body(message));
}

TEST_F(SipAgentCallTest, RequestsInsideADialogFromAnotherAddressGet403AndChangeNothing) {
    gbt::InviteHandle handle = 0;
    const std::string ok = establish("call-stranger", &handle);
    // With the dialog's Call-ID and tags copied, and CSeqs far ahead; its ACK goes first.
    stranger.send(requestText(inDialog("ACK", ok, 1)), agentPort);
    // CSeqs 50 to 53 are far ahead of the dialog's, so only the source address sets these requests
    // apart from the platform's.
    PlatformRequest reinvite = inDialog("INVITE", ok, 52);
    reinvite.extra = "Contact: <sip:x@127.0.0.2:5060>\r\nContent-Type: Application/SDP\r\n";
    reinvite.content = kOffer;
    const PlatformRequest requests[] = {
        inDialog("BYE", ok, 50),
        inDialog("INFO", ok, 51, "PLAY RTSP/1.0\r\nCSeq: 1\r\nScale: 4.0\r\nRange: npt=0-\r\n"),
        reinvite,
        inDialog("MESSAGE", ok, 53),
    };
    for (const PlatformRequest& request : requests) {
        SCOPED_TRACE(request.method);
        // Each request from the stranger, BYE, INFO, re-INVITE and MESSAGE alike, is refused with
        // 403.
        EXPECT_EQ("SIP/2.0 403", exchangeFromStranger(request).substr(0, 11));
    }
    syncLoop();
    // None of the stranger's requests reached the handler, and the dialog is still the only one.
    for (const char* report : {"ack", "info", "closed", "released"}) {
        EXPECT_EQ(0, sink.count(report)) << report;
    }
    EXPECT_EQ(1, sink.count("inviteNew"));

    // The platform's own requests go on in the dialog as if nothing had come.
    ack(ok);
    ASSERT_TRUE(sink.waitFor("ack"));
    EXPECT_EQ("SIP/2.0 200", exchange(inDialog("INFO", ok, 2, "PAUSE RTSP/1.0\r\n")).substr(0, 11));
    ASSERT_TRUE(sink.waitFor("info"));
    EXPECT_EQ("SIP/2.0 200", exchange(inDialog("BYE", ok, 3)).substr(0, 11));
    Report closed;
    ASSERT_TRUE(sink.waitFor("closed", &closed));
    EXPECT_EQ(handle, closed.number);
}

TEST_F(SipAgentCallTest, ACancelFromAnotherAddressGets403AndTheInviteGoesOn) {
    Report invited;
    const PlatformRequest cancel = inviteToCancel("call-cancel-stranger", invited);
    // The stranger's CANCEL is refused, so the INVITE is still pending and can be answered.
    // receiveStarting skips the 403 and any other traffic to find the 200.
    EXPECT_EQ("SIP/2.0 403", exchangeFromStranger(cancel).substr(0, 11));
    ASSERT_TRUE(agent.answerInvite(invited.number, 200, kAnswer));
    EXPECT_EQ(kAnswer, body(platform.receiveStarting("SIP/2.0 200", kWaitMs)));
    syncLoop();
    EXPECT_EQ(0, sink.count("closed"));
}

TEST_F(SipAgentCallTest, AcceptingAnySourceLetsAByeFromAnotherAddressEndTheDialog) {
    // With any source accepted, the address check is off, so the stranger's BYE gets 200 and
    // closes the dialog.
    agent.setAcceptAnySource(true);
    const std::string ok = establish("call-any-source");
    ack(ok);
    ASSERT_TRUE(sink.waitFor("ack"));
    EXPECT_EQ("SIP/2.0 200", exchangeFromStranger(inDialog("BYE", ok, 2)).substr(0, 11));
    EXPECT_TRUE(sink.waitFor("closed"));
}

}  // namespace
}  // namespace agent_test

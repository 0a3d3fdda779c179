// MANSCDP over MESSAGE: the 200 before the command, the answer to the command's
// DeviceID, other bodies, other requests, Chinese text on the wire, the source check.

#include "AgentTestSupport.h"

namespace agent_test {
namespace {

using sipua_test::body;
using sipua_test::header;

// Builds on a fixture where the agent is already registered, so incoming requests pass straight to
// the MANSCDP handling.
class SipAgentMessageTest : public RegisteredAgentFixture {
protected:
    PlatformRequest message(const std::string& content,
                            const std::string& type = "Application/MANSCDP+xml") {
        PlatformRequest request;
        request.method = "MESSAGE";
        // Each call raises branchCounter, which gives every MESSAGE its own Call-ID (msg1, msg2,
        // …), so the 200 can be matched to its request.
        request.callId = "msg" + std::to_string(++branchCounter);
        // The Content-Type goes in as an extra header line; the type defaults to the MANSCDP one,
        // and other tests pass another.
        request.extra = "Content-Type: " + type + "\r\n";
        request.content = content;
        return request;
    }
};

TEST_F(SipAgentMessageTest, AQueryIsAnswered200ThenHandedUpAndItsResponseSentToItsDeviceId) {
    const std::string channel = "34020000001320000011";
    // The hook fills the response with the command's own SN and the UTF-8 name. Returning true
    // hands this response back to the agent to be sent.
    sink.onCommandHook = [&](GBT_Cmd* command, std::string* response) {
        *response =
            "<?xml version=\"1.0\"?>\r\n<Response>\r\n<CmdType>DeviceInfo</CmdType>\r\n"
            "<SN>" +
            std::to_string(command->sn) + "</SN>\r\n<DeviceName>" + kNameUtf8 +
            "</DeviceName>\r\n</Response>\r\n";
        return true;
    };
    PlatformRequest query = message(queryBody("DeviceInfo", channel));
    platform.send(requestText(query), agentPort);
    // The first datagram the platform gets is the 200 for the query, and it comes before the
    // command reaches the sink.
    std::string first = platform.receive(kWaitMs);
    EXPECT_EQ("SIP/2.0 200", first.substr(0, 11));
    EXPECT_EQ(query.callId, header(first, "Call-ID"));
    Report command;
    ASSERT_TRUE(sink.waitFor("command", &command));
    EXPECT_EQ("DeviceInfo", command.text);
    EXPECT_EQ(7, command.number);
    // The answer is sent as a new MESSAGE. Its request URI uses the channel from the query's
    // DeviceID as the user part, at the platform's host and port, not the server ID.
    std::string response = receive("MESSAGE");
    EXPECT_EQ(
        "MESSAGE sip:" + channel + "@127.0.0.1:" + std::to_string(platform.port()) + " SIP/2.0",
        sipua_test::firstLine(response));
    EXPECT_EQ("Application/MANSCDP+xml", header(response, "Content-Type"));
    // The hook wrote the name in UTF-8, but the body on the wire holds it in GBK. The UTF-8 bytes
    // are absent.
    EXPECT_NE(std::string::npos, body(response).find("<DeviceName>" + kNameGbk + "</DeviceName>"));
    EXPECT_EQ(std::string::npos, body(response).find(kNameUtf8));
}

// The body declares GB2312 and carries the name in GBK. The sink's extra text holds that name in
// UTF-8, so the agent decodes before handing up.
TEST_F(SipAgentMessageTest, ABodyDeclaredGb2312ReachesTheSinkAsUtf8) {
    std::string content =
        "<?xml version=\"1.0\" encoding=\"GB2312\"?>\r\n<Notify>\r\n"
        "<CmdType>Alarm</CmdType>\r\n<SN>3</SN>\r\n<DeviceID>" +
        std::string(kDeviceId) + "</DeviceID>\r\n<AlarmDescription>" + kNameGbk +
        "</AlarmDescription>\r\n</Notify>\r\n";
    EXPECT_EQ("SIP/2.0 200", exchange(message(content)).substr(0, 11));
    Report command;
    ASSERT_TRUE(sink.waitFor("command", &command));
    EXPECT_EQ("Alarm", command.text);
    EXPECT_NE(std::string::npos, command.extra.find(kNameUtf8));
}

// A DeviceID with @ is still handed to the sink, and the request still gets its 200. The response
// is dropped, so nothing is sent.
TEST_F(SipAgentMessageTest, AResponseToADeviceIdThatIsNoPlainCodeIsNotSent) {
    sink.onCommandHook = [](GBT_Cmd*, std::string* response) {
        *response = "<Response/>";
        return true;
    };
    EXPECT_EQ("SIP/2.0 200",
              exchange(message(queryBody("Catalog", "3402@evil.example"))).substr(0, 11));
    ASSERT_TRUE(sink.waitFor("command"));
    EXPECT_TRUE(syncLoop().empty());
    // Called directly, sendManscdp returns 0 for a target with ;transport. For the plain server
    // code it returns a positive value.
    EXPECT_EQ(0, agent.sendManscdp("3402;transport=tcp", "<Notify/>"));
    EXPECT_GT(agent.sendManscdp(kServerId, "<Notify/>"), 0);
}

// A text/plain body goes to onMessage, not to the command path. The report's number is 5, the same
// as the five bytes of hello. Extra joins the sender's ID and the content type with a bar.
TEST_F(SipAgentMessageTest, AnotherBodyGoesToOnMessageWithItsSenderAndType) {
    EXPECT_EQ("SIP/2.0 200", exchange(message("hello", "text/plain")).substr(0, 11));
    Report received;
    ASSERT_TRUE(sink.waitFor("message", &received));
    EXPECT_EQ("hello", received.text);
    EXPECT_EQ(5, received.number);
    EXPECT_EQ(std::string(kServerId) + "|text/plain", received.extra);
}

TEST_F(SipAgentMessageTest, AnUnreadableManscdpBodyIsAnswered200AndDropped) {
    // Both spellings of the type count as MANSCDP, so the type is compared without regard to case.
    for (const char* type : {"application/manscdp+xml", "APPLICATION/MANSCDP+XML"}) {
        EXPECT_EQ("SIP/2.0 200", exchange(message("<Query><CmdType>", type)).substr(0, 11));
    }
    // An empty body with the default type is a third unreadable one. Each of the three gets a 200,
    // one bad line in the log, and no command.
    EXPECT_EQ("SIP/2.0 200", exchange(message("")).substr(0, 11));
    syncLoop();
    EXPECT_EQ(3, log.count("bad mancsdp.\n"));
    EXPECT_EQ(0, sink.count("command"));
}

TEST_F(SipAgentMessageTest, EveryOtherOutOfDialogRequestIsAnswered200) {
    // OPTIONS, REGISTER and a lower-case message each get a 200 outside any dialog.
    for (const char* method : {"OPTIONS", "REGISTER", "message"}) {
        PlatformRequest request;
        request.method = method;
        request.callId = std::string("other-") + method;
        EXPECT_EQ("SIP/2.0 200", exchange(request).substr(0, 11)) << method;
    }
    // The lower-case MESSAGE counts as one: without a MANSCDP body it goes to onMessage.
    EXPECT_TRUE(sink.waitFor("message"));
    // waitFor only shows that one message arrived. syncLoop lets any later dispatch run before the
    // count proves that only one did.
    syncLoop();
    EXPECT_EQ(1, sink.count("message"));
}

// An INFO with a MANSRTSP body but no dialog gets 481. Nothing else is sent, and the sink keeps
// only the connect report of the registration.
TEST_F(SipAgentMessageTest, AnInfoOutsideAnyDialogIsAnswered481) {
    PlatformRequest request;
    request.method = "INFO";
    request.callId = "info-alone";
    request.extra = "Content-Type: Application/MANSRTSP\r\n";
    request.content = "PLAY RTSP/1.0\r\nCSeq: 1\r\n";
    EXPECT_EQ("SIP/2.0 481", exchange(request).substr(0, 11));
    EXPECT_TRUE(syncLoop().empty());
    EXPECT_EQ(1u, sink.reports().size());  // the registration only
}

TEST_F(SipAgentMessageTest, SendRequestWithoutBodySendsNoContentType) {
    std::string target = "<" + platformUri() + ">";
    // The body is null while the length is 9. The request still goes out, with no Content-Type and
    // Content-Length 0, so a null body wins over the length.
    EXPECT_GT(agent.sendRequest("MESSAGE", target.c_str(), "Application/MANSCDP+xml", nullptr, 9),
              0);
    std::string bare = receive("MESSAGE");
    EXPECT_EQ("", header(bare, "Content-Type"));
    EXPECT_EQ("0", header(bare, "Content-Length"));
    // With a real body, the given type and the three bytes appear as they are.
    EXPECT_GT(agent.sendRequest("MESSAGE", target.c_str(), "text/plain", "abc", 3), 0);
    std::string plain = receive("MESSAGE");
    EXPECT_EQ("text/plain", header(plain, "Content-Type"));
    EXPECT_EQ("abc", body(plain));
}

// The platform is the peer at 127.0.0.1; a stranger sends from 127.0.0.2 (an address of
// lo). The stranger's requests may claim the platform's address in their top Via, as
// its host, as received= and with the platform's port as rport, in every combination.
class SipAgentSourceTest : public SipAgentFixture {
protected:
    // Each value from 0 to 7 is one mix of the three claims. For example, 5 claims the platform as
    // host and as rport value but adds no received=.
    static constexpr int kClaims = 8;  ///< bits: 1 host, 2 received=, 4 rport value
    // These are the expected answers in the order statuses sends the requests: MESSAGE 200, INVITE
    // 486 from the hook, SUBSCRIBE 200.
    const std::vector<std::string> kPassed = {"SIP/2.0 200", "SIP/2.0 486", "SIP/2.0 200"};

    // The base SetUp has to run before connectAgent, and both run before any test body.
    void SetUp() override {
        SipAgentFixture::SetUp();
        connectAgent();
    }

    /// The handlers answer what reaches them: the INVITE 486, the SUBSCRIBE 200.
    void answerWhatArrives() {
        // These answers are what make the INVITE show 486 and the SUBSCRIBE 200 in kPassed, once a
        // request reaches its handler.
        sink.onInviteHook = [&](gbt::InviteHandle handle) {
            agent.answerCallRequest(handle, 486, "");
        };
        sink.onSubscriptionHook = [&](int id) { agent.answerSubscription(id, 200); };
    }

    PlatformRequest request(const std::string& method, const std::string& extra,
                            const std::string& content) {
        PlatformRequest r;
        r.method = method;
        // The method plus a fresh counter value keeps the Call-ID unique across every round of
        // claims.
        r.callId = "source-" + method + std::to_string(++branchCounter);
        r.extra = extra;
        r.content = content;
        return r;
    }

    /// The top Via of a request from sender at senderIp, claiming the platform's
    /// address where claims says so.
    std::string claimingVia(const sipua_test::UdpPeer& sender, const std::string& senderIp,
                            int claims) {
        // Bit 1 puts the platform's address in place of the sender's as the Via host. The port
        // stays the sender's real one.
        std::string via = "SIP/2.0/UDP " + std::string((claims & 1) != 0 ? "127.0.0.1" : senderIp) +
                          ":" + std::to_string(sender.port());
        if ((claims & 2) != 0) {
            via += ";received=127.0.0.1";
        }
        // Without bit 4, rport stays bare. With it, rport carries the platform's port.
        via += (claims & 4) != 0 ? ";rport=" + std::to_string(platform.port()) : ";rport";
        // A fresh branch for each request keeps the stack from taking a request for a
        // retransmission of an earlier one.
        return via + ";branch=z9hG4bKclaim" + std::to_string(++branchCounter);
    }

    /// The statuses that a MESSAGE, an INVITE and a SUBSCRIBE from sender get.
    std::vector<std::string> statuses(sipua_test::UdpPeer& sender, const std::string& senderIp,
                                      int claims) {
        const std::string manscdp = "Content-Type: Application/MANSCDP+xml\r\n";
        const std::string contact = "Contact: <" + platformUri() + ">\r\n";
        // The order here must match kPassed, because the statuses are compared as a list.
        const PlatformRequest requests[] = {
            request("MESSAGE", manscdp, queryBody("Catalog")),
            request("INVITE", contact + "Content-Type: APPLICATION/SDP\r\n", "v=0\r\n"),
            request("SUBSCRIBE", contact + "Event: Catalog;id=1\r\nExpires: 3600\r\n" + manscdp,
                    queryBody("Catalog")),
        };
        std::vector<std::string> out;
        for (const PlatformRequest& r : requests) {
            std::string text = requestText(r);
            const std::string via = header(text, "Via");
            // Replaces the Via value that requestText wrote with the claiming one. This only works
            // while that text appears in the request.
            text.replace(text.find(via), via.size(), claimingVia(sender, senderIp, claims));
            // Sends the request from the sender's own socket. The first 11 characters hold
            // "SIP/2.0 " and the three-digit status.
            out.push_back(exchangeFrom(sender, text, r.callId).substr(0, 11));
        }
        return out;
    }

    sipua_test::UdpPeer stranger{"127.0.0.2"};
};

// Every one of the 8 claim mixes gets 403 on all three requests. No report reaches the sink, so a
// refused request never reaches its handler.
TEST_F(SipAgentSourceTest, RequestsFromAnotherAddressAreRefused403WhateverTheirViaClaims) {
    const std::vector<std::string> refused(3, "SIP/2.0 403");
    for (int claims = 0; claims < kClaims; ++claims) {
        SCOPED_TRACE(claims);
        EXPECT_EQ(refused, statuses(stranger, "127.0.0.2", claims));
    }
    syncLoop();
    EXPECT_TRUE(sink.reports().empty());
}

TEST_F(SipAgentSourceTest, TheSameRequestsFromThePlatformsAddressPass) {
    answerWhatArrives();
    for (int claims = 0; claims < kClaims; ++claims) {
        SCOPED_TRACE(claims);
        EXPECT_EQ(kPassed, statuses(platform, "127.0.0.1", claims));
    }
    // Commands are handed to the sink after the 200 has been sent. Index kClaims - 1 therefore
    // waits for the eighth command. The INVITE and SUBSCRIBE counts need no wait, because their
    // answers already came back from the hooks.
    EXPECT_TRUE(sink.waitFor("command", nullptr, kWaitMs, kClaims - 1));
    EXPECT_EQ(kClaims, sink.count("inviteNew"));
    EXPECT_EQ(kClaims, sink.count("subscribe"));
}

TEST_F(SipAgentSourceTest, OnlyTheDatagramsSourceDecidesNeverTheRequestsOwnVia) {
    // Events as the stack raises them, each request claiming the platform in every
    // way its top Via can: only the one whose datagram came from the platform passes.
    answerWhatArrives();
    const std::string manscdp = "Content-Type: Application/MANSCDP+xml\r\n";
    const std::string contact = "Contact: <" + platformUri() + ">\r\n";
    const struct {
        sipua::EventType type;
        PlatformRequest request;
        const char* report;
    } cases[] = {
        {sipua::kMessageNew, request("MESSAGE", manscdp, queryBody("Catalog")), "command"},
        {sipua::kCallInvite, request("INVITE", contact, ""), "inviteNew"},
        {sipua::kInSubscriptionNew,
         request("SUBSCRIBE", contact + "Event: Catalog\r\nExpires: 60\r\n" + manscdp,
                 queryBody("Catalog")),
         "subscribe"},
    };
    // A Via with all three claims at once, each naming the platform.
    const std::string claim = "SIP/2.0/UDP 127.0.0.1:" + std::to_string(platform.port()) +
                              ";received=127.0.0.1;rport=" + std::to_string(platform.port()) +
                              ";branch=z9hG4bKclaim";
    // Each dispatched event raises id from 900. That value serves as every transaction and dialog
    // id and ends the branch, so no two events collide.
    int id = 900;
    for (const char* source : {"127.0.0.2", "", "127.0.0.1"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.report) + " from \"" + source + "\"");
            std::string text = requestText(c.request);
            const std::string via = header(text, "Via");
            text.replace(text.find(via), via.size(), claim + std::to_string(++id));
            osip_message_t* parsed = nullptr;
            ASSERT_EQ(0, osip_message_init(&parsed));
            sipua::Event event;
            // The event takes ownership of the message before the parse. If the parse assertion
            // fails, the message is still freed.
            event.request.reset(parsed);
            ASSERT_EQ(0, osip_message_parse(parsed, text.data(), text.size()));
            event.type = c.type;
            event.tid = event.cid = event.did = event.nid = id;
            event.sourceIp = source;
            event.sourcePort = platform.port();
            agent.dispatch(event);
            // The count is cumulative. It stays 0 through the first two sources and only becomes 1
            // in the pass from 127.0.0.1.
            EXPECT_EQ(std::string(source) == "127.0.0.1" ? 1 : 0, sink.count(c.report));
        }
    }
}

// Once any source is accepted, the stranger's requests get the same answers as the platform's,
// whatever their Via claims.
TEST_F(SipAgentSourceTest, AcceptingAnySourceLetsThemThrough) {
    agent.setAcceptAnySource(true);
    answerWhatArrives();
    for (int claims = 0; claims < kClaims; ++claims) {
        SCOPED_TRACE(claims);
        EXPECT_EQ(kPassed, statuses(stranger, "127.0.0.2", claims));
    }
}

TEST_F(SipAgentSourceTest, ThePlatformsRequestsPassWhileAnotherThreadSwitchesTheRule) {
    // The agent's thread judges each MESSAGE while this thread switches the rule, which
    // lets the platform through either way; ThreadSanitizer watches the two meet.
    const std::string manscdp = "Content-Type: Application/MANSCDP+xml\r\n";
    for (int i = 0; i < 100; ++i) {
        SCOPED_TRACE(i);
        platform.send(requestText(request("MESSAGE", manscdp, queryBody("Catalog"))), agentPort);
        // The rule changes right after each send, so it may flip before, during or after the agent
        // judges that MESSAGE. The platform must get a 200 every time.
        agent.setAcceptAnySource(i % 2 == 0);
        EXPECT_FALSE(platform.receiveStarting("SIP/2.0 200", kWaitMs).empty());
    }
}

}  // namespace
}  // namespace agent_test

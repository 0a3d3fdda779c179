// MANSCDP over MESSAGE: the 200 before the command, the answer to the command's
// DeviceID, other bodies, other requests, Chinese text on the wire, the source check.

#include "AgentTestSupport.h"

namespace agent_test {
namespace {

using sipua_test::body;
using sipua_test::header;

class SipAgentMessageTest : public RegisteredAgentFixture {
protected:
    PlatformRequest message(const std::string& content,
                            const std::string& type = "Application/MANSCDP+xml") {
        PlatformRequest request;
        request.method = "MESSAGE";
        request.callId = "msg" + std::to_string(++branchCounter);
        request.extra = "Content-Type: " + type + "\r\n";
        request.content = content;
        return request;
    }
};

TEST_F(SipAgentMessageTest, AQueryIsAnswered200ThenHandedUpAndItsResponseSentToItsDeviceId) {
    const std::string channel = "34020000001320000011";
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
    std::string first = platform.receive(kWaitMs);
    EXPECT_EQ("SIP/2.0 200", first.substr(0, 11));
    EXPECT_EQ(query.callId, header(first, "Call-ID"));
    Report command;
    ASSERT_TRUE(sink.waitFor("command", &command));
    EXPECT_EQ("DeviceInfo", command.text);
    EXPECT_EQ(7, command.number);
    std::string response = receive("MESSAGE");
    EXPECT_EQ(
        "MESSAGE sip:" + channel + "@127.0.0.1:" + std::to_string(platform.port()) + " SIP/2.0",
        sipua_test::firstLine(response));
    EXPECT_EQ("Application/MANSCDP+xml", header(response, "Content-Type"));
    EXPECT_NE(std::string::npos, body(response).find("<DeviceName>" + kNameGbk + "</DeviceName>"));
    EXPECT_EQ(std::string::npos, body(response).find(kNameUtf8));
}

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

TEST_F(SipAgentMessageTest, AResponseToADeviceIdThatIsNoPlainCodeIsNotSent) {
    sink.onCommandHook = [](GBT_Cmd*, std::string* response) {
        *response = "<Response/>";
        return true;
    };
    EXPECT_EQ("SIP/2.0 200",
              exchange(message(queryBody("Catalog", "3402@evil.example"))).substr(0, 11));
    ASSERT_TRUE(sink.waitFor("command"));
    EXPECT_TRUE(syncLoop().empty());
    EXPECT_EQ(0, agent.sendManscdp("3402;transport=tcp", "<Notify/>"));
    EXPECT_GT(agent.sendManscdp(kServerId, "<Notify/>"), 0);
}

TEST_F(SipAgentMessageTest, AnotherBodyGoesToOnMessageWithItsSenderAndType) {
    EXPECT_EQ("SIP/2.0 200", exchange(message("hello", "text/plain")).substr(0, 11));
    Report received;
    ASSERT_TRUE(sink.waitFor("message", &received));
    EXPECT_EQ("hello", received.text);
    EXPECT_EQ(5, received.number);
    EXPECT_EQ(std::string(kServerId) + "|text/plain", received.extra);
}

TEST_F(SipAgentMessageTest, AnUnreadableManscdpBodyIsAnswered200AndDropped) {
    for (const char* type : {"application/manscdp+xml", "APPLICATION/MANSCDP+XML"}) {
        EXPECT_EQ("SIP/2.0 200", exchange(message("<Query><CmdType>", type)).substr(0, 11));
    }
    EXPECT_EQ("SIP/2.0 200", exchange(message("")).substr(0, 11));
    syncLoop();
    EXPECT_EQ(3, log.count("bad mancsdp.\n"));
    EXPECT_EQ(0, sink.count("command"));
}

TEST_F(SipAgentMessageTest, EveryOtherOutOfDialogRequestIsAnswered200) {
    for (const char* method : {"OPTIONS", "REGISTER", "INFO", "message"}) {
        PlatformRequest request;
        request.method = method;
        request.callId = std::string("other-") + method;
        EXPECT_EQ("SIP/2.0 200", exchange(request).substr(0, 11)) << method;
    }
    // The lower-case MESSAGE counts as one: without a MANSCDP body it goes to onMessage.
    EXPECT_TRUE(sink.waitFor("message"));
    syncLoop();
    EXPECT_EQ(1, sink.count("message"));
}

TEST_F(SipAgentMessageTest, SendRequestWithoutBodySendsNoContentType) {
    std::string target = "<" + platformUri() + ">";
    EXPECT_GT(agent.sendRequest("MESSAGE", target.c_str(), "Application/MANSCDP+xml", nullptr, 9),
              0);
    std::string bare = receive("MESSAGE");
    EXPECT_EQ("", header(bare, "Content-Type"));
    EXPECT_EQ("0", header(bare, "Content-Length"));
    EXPECT_GT(agent.sendRequest("MESSAGE", target.c_str(), "text/plain", "abc", 3), 0);
    std::string plain = receive("MESSAGE");
    EXPECT_EQ("text/plain", header(plain, "Content-Type"));
    EXPECT_EQ("abc", body(plain));
}

// The platform of this agent is 127.0.0.2, so the peer at 127.0.0.1 is someone else.
class SipAgentSourceTest : public SipAgentFixture {
protected:
    void SetUp() override {
        SipAgentFixture::SetUp();
        agent.connect("127.0.0.2", static_cast<uint16_t>(platform.port()), kServerId, kDeviceId,
                      kPassword);
    }

    PlatformRequest request(const std::string& method, const std::string& extra,
                            const std::string& content) {
        PlatformRequest r;
        r.method = method;
        r.callId = "source-" + method + std::to_string(++branchCounter);
        r.extra = extra;
        r.content = content;
        return r;
    }

    std::vector<std::string> statuses() {
        const std::string manscdp = "Content-Type: Application/MANSCDP+xml\r\n";
        return {
            exchange(request("MESSAGE", manscdp, queryBody("Catalog"))).substr(0, 11),
            exchange(
                request("INVITE",
                        "Contact: <" + platformUri() + ">\r\nContent-Type: APPLICATION/SDP\r\n",
                        "v=0\r\n"))
                .substr(0, 11),
            exchange(request("SUBSCRIBE",
                             "Contact: <" + platformUri() +
                                 ">\r\nEvent: Catalog;id=1\r\n"
                                 "Expires: 3600\r\n" +
                                 manscdp,
                             queryBody("Catalog")))
                .substr(0, 11),
        };
    }
};

TEST_F(SipAgentSourceTest, RequestsFromAnotherAddressThanThePlatformsAreRefused403) {
    for (const std::string& status : statuses()) {
        EXPECT_EQ("SIP/2.0 403", status);
    }
    syncLoop();
    EXPECT_TRUE(sink.reports().empty());
}

TEST_F(SipAgentSourceTest, AcceptingAnySourceLetsThemThrough) {
    agent.setAcceptAnySource(true);
    sink.onInviteHook = [&](gbt::InviteHandle handle) { agent.answerCallRequest(handle, 486, ""); };
    sink.onSubscriptionHook = [&](int id) { agent.answerSubscription(id, 200); };
    std::vector<std::string> expected = {"SIP/2.0 200", "SIP/2.0 486", "SIP/2.0 200"};
    EXPECT_EQ(expected, statuses());
}

}  // namespace
}  // namespace agent_test

// Subscriptions: the platform's SUBSCRIBE with its checks, answers, refresh and end;
// our NOTIFYs with the queue of waiting bodies; our own SUBSCRIBE.

#include <chrono>
#include <future>

#include "AgentTestSupport.h"

namespace agent_test {
namespace {

using sipua_test::body;
using sipua_test::header;
using sipua_test::param;

// Return codes of agent.notify as these tests see them: kSent means the NOTIFY left at once, kKept
// means the body waits behind a NOTIFY still unanswered, and kNoSubscription means the id names no
// live subscription.
constexpr int kSent = 0;
constexpr int kKept = 5;
constexpr int kNoSubscription = 2;

class SipAgentSubscriptionTest : public RegisteredAgentFixture {
protected:
    // Each call gets a new Call-ID from ++branchCounter, so every request opens its own dialog
    // unless a caller overwrites it. An empty expires leaves out the Expires header altogether.
    PlatformRequest subscribe(const std::string& expires, const std::string& content,
                              const std::string& event = "Catalog;id=5") {
        PlatformRequest request;
        request.method = "SUBSCRIBE";
        request.callId = "sub-" + std::to_string(++branchCounter);
        request.extra = "Contact: <" + platformUri() + ">\r\nEvent: " + event + "\r\n";
        if (!expires.empty()) {
            request.extra += "Expires: " + expires + "\r\n";
        }
        request.extra += "Content-Type: Application/MANSCDP+xml\r\n";
        request.content = content;
        return request;
    }

    /// A catalog subscription answered 200 by the handler; its id and the 200.
    int subscribed(std::string* ok = nullptr) {
        // The hook answers 200 from inside the handler's report, so exchange gets the final answer
        // rather than waiting on the application.
        sink.onSubscriptionHook = [&](int id) { agent.answerSubscription(id, 200); };
        std::string answer = exchange(subscribe("3600", queryBody("Catalog")));
        EXPECT_EQ("SIP/2.0 200", answer.substr(0, 11));
        if (ok != nullptr) {
            *ok = answer;
        }
        Report report;
        // The sink keeps every report, so index seen - 1 picks the newest one. On the second pass
        // of the failing-NOTIFY loop, count is 2 and index 1 is that pass's subscription.
        int seen = sink.count("subscribe");
        EXPECT_TRUE(sink.waitFor("subscribe", &report, kWaitMs, seen - 1));
        // A subscribe report carries the subscription id in its number field.
        return static_cast<int>(report.number);
    }

    /// The in-dialog SUBSCRIBE that refreshes the one answered ok.
    PlatformRequest refresh(const std::string& ok, const std::string& expires, int cseq) {
        PlatformRequest request = subscribe(expires, queryBody("Catalog"));
        request.callId = header(ok, "Call-ID");
        request.toTag = param(header(ok, "To"), "tag");
        request.cseq = cseq;
        return request;
    }
};

TEST_F(SipAgentSubscriptionTest, ASubscribeWithoutExpiresIsRefused400) {
    EXPECT_EQ("SIP/2.0 400", exchange(subscribe("", queryBody("Catalog"))).substr(0, 11));
    // A SUBSCRIBE refused for a missing Expires never reaches the handler.
    EXPECT_EQ(0, sink.count("subscribe"));
}

TEST_F(SipAgentSubscriptionTest, ASubscribeWhoseBodyIsNoManscdpIsRefused400) {
    EXPECT_EQ("SIP/2.0 400", exchange(subscribe("3600", "not xml")).substr(0, 11));
    syncLoop();
    EXPECT_EQ(1, log.count("reject subscript for bad content.\n"));
    // One report remains, the fixture's registration, so the bad body produced no subscribe
    // report.
    EXPECT_EQ(1u, sink.reports().size());  // the registration only
}

TEST_F(SipAgentSubscriptionTest, TheHandlersAnswerEchoesTheEventAndARefreshGetsItsOwnAnswer) {
    std::string ok;
    int id = subscribed(&ok);
    EXPECT_GT(id, 0);
    EXPECT_EQ("Catalog;id=5", header(ok, "Event"));
    EXPECT_EQ("3600", header(ok, "Expires"));
    Report first;
    ASSERT_TRUE(sink.waitFor("subscribe", &first));
    // The report text is the CmdType taken from the body.
    EXPECT_EQ("Catalog", first.text);

    std::string again = exchange(refresh(ok, "3600", 2));
    EXPECT_EQ("SIP/2.0 200", again.substr(0, 11));
    EXPECT_EQ("2 SUBSCRIBE", header(again, "CSeq"));
    Report second;
    // Index 1 is the refresh's report, and it carries the same id, so the refresh did not create a
    // second subscription.
    ASSERT_TRUE(sink.waitFor("subscribe", &second, kWaitMs, 1));
    EXPECT_EQ(id, second.number);
}

TEST_F(SipAgentSubscriptionTest, AnUnsubscribeIsAnswered200AndEndsTheSubscription) {
    std::string ok;
    int id = subscribed(&ok);
    // Expires 0 inside the dialog unsubscribes, and it is still answered 200.
    EXPECT_EQ("SIP/2.0 200", exchange(refresh(ok, "0", 2)).substr(0, 11));
    Report ended;
    ASSERT_TRUE(sink.waitFor("subscriptionEnd", &ended));
    EXPECT_EQ(id, ended.number);
    // Once the end has been reported, the id no longer accepts NOTIFYs.
    EXPECT_EQ(kNoSubscription, agent.notify(id, "<Notify/>"));
}

TEST_F(SipAgentSubscriptionTest, AnExpiredSubscriptionIsReportedEnded) {
    sink.onSubscriptionHook = [&](int id) { agent.answerSubscription(id, 200); };
    EXPECT_EQ("SIP/2.0 200", exchange(subscribe("1", queryBody("Catalog"))).substr(0, 11));
    Report started;
    ASSERT_TRUE(sink.waitFor("subscribe", &started));
    // Two seconds is past the 1 s expiry, so the agent ends the subscription on its own.
    advanceSeconds(2);
    Report ended;
    ASSERT_TRUE(sink.waitFor("subscriptionEnd", &ended));
    EXPECT_EQ(started.number, ended.number);
    EXPECT_EQ(kNoSubscription, agent.notify(static_cast<int>(started.number), "<Notify/>"));
}

TEST_F(SipAgentSubscriptionTest, NotifiesWaitForTheOneUnderWayAndLeaveInOrderAsGbk) {
    int id = subscribed();
    EXPECT_EQ(kSent, agent.notify(id, "<Notify>1</Notify>"));
    // The body is given in UTF-8, and the second NOTIFY checks its body in GBK bytes.
    EXPECT_EQ(kKept, agent.notify(id, "<Notify>\xE5\xA4\xA7</Notify>"));  // 大
    // Both later bodies are queued while the first NOTIFY is unanswered. Each one leaves only
    // after the 200 to the one before it.
    EXPECT_EQ(kKept, agent.notify(id, "<Notify>3</Notify>"));
    std::string first = receive("NOTIFY");
    EXPECT_EQ("<Notify>1</Notify>", body(first));
    EXPECT_EQ(0u, header(first, "Subscription-State").find("active"));
    EXPECT_EQ("Catalog;id=5", header(first, "Event"));
    EXPECT_EQ("Application/MANSCDP+xml", header(first, "Content-Type"));
    reply(first, 200);
    std::string second = receive("NOTIFY");
    EXPECT_EQ("<Notify>\xB4\xF3</Notify>", body(second));
    reply(second, 200);
    EXPECT_EQ("<Notify>3</Notify>", body(receive("NOTIFY")));
}

TEST_F(SipAgentSubscriptionTest, AWaitingBodyIsNotLostWhenAnAnswerIsReadAfterALaterNotifyLeft) {
    int id = subscribed();
    // The agent's thread is held inside a command while the stack reads the answer
    // to the first NOTIFY, so a second NOTIFY leaves before that answer is handled.
    std::promise<void> entered;
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    // This blocks the agent's thread inside the command for up to kWaitMs, or until release. The
    // stack keeps reading answers meanwhile, but the agent does not handle them yet.
    const HookScope hooked = sink.onCommandHook.set([&](GBT_Cmd*, std::string*) {
        entered.set_value();
        released.wait_for(std::chrono::milliseconds(kWaitMs));
        return false;
    });
    PlatformRequest message;
    message.method = "MESSAGE";
    message.callId = "hold";
    message.extra = "Content-Type: Application/MANSCDP+xml\r\n";
    message.content = queryBody("DeviceInfo");
    platform.send(requestText(message), agentPort);
    // The NOTIFYs below must only start once the agent's thread is surely held.
    ASSERT_EQ(std::future_status::ready,
              entered.get_future().wait_for(std::chrono::milliseconds(kWaitMs)));

    EXPECT_EQ(kSent, agent.notify(id, "<Notify>1</Notify>"));
    reply(receive("NOTIFY"), 200);
    // The stack answers a request of no dialog itself: once that answer is here, it
    // has read the 200 before it.
    PlatformRequest stray;
    stray.method = "BYE";
    stray.callId = "no-such-dialog";
    stray.toTag = "none";
    platform.send(requestText(stray), agentPort);
    // The 481 arrives after the 200 was sent, so the stack has read that 200 by the time the 481
    // is here.
    EXPECT_EQ("SIP/2.0 481", platform.receiveStarting("SIP/2.0 481", kWaitMs).substr(0, 11));
    // The stack already counts the first NOTIFY as answered, so the second leaves at once, even
    // though the agent has not yet handled the first answer.
    EXPECT_EQ(kSent, agent.notify(id, "<Notify>2</Notify>"));
    std::string second = receive("NOTIFY");
    // The second NOTIFY is still unanswered, so the third body is queued.
    EXPECT_EQ(kKept, agent.notify(id, "<Notify>3</Notify>"));
    // Releasing the agent's thread makes it handle the stale 200 to the first NOTIFY. That must
    // neither send the queued third body nor drop it.
    release.set_value();
    syncLoop();  // the first answer was handled while the second NOTIFY was out
    reply(second, 200);
    // Only the 200 to the second NOTIFY lets the third body leave.
    EXPECT_EQ("<Notify>3</Notify>", body(receive("NOTIFY")));
}

TEST_F(SipAgentSubscriptionTest, AFailedNotifyEndsTheSubscriptionAndDropsTheWaitingBodies) {
    // A 500 and a 481 answer each end the subscription.
    for (int status : {500, 481}) {
        int id = subscribed();
        EXPECT_EQ(kSent, agent.notify(id, "<Notify>1</Notify>"));
        EXPECT_EQ(kKept, agent.notify(id, "<Notify>2</Notify>"));
        reply(receive("NOTIFY"), status);
        Report ended;
        // Index 0 on the first pass and 1 on the second, because the reports of earlier passes
        // stay in the sink.
        ASSERT_TRUE(sink.waitFor("subscriptionEnd", &ended, kWaitMs, status == 500 ? 0 : 1));
        EXPECT_EQ(id, ended.number);
        EXPECT_TRUE(syncLoop().empty()) << status;  // the waiting body is gone
        EXPECT_EQ(kNoSubscription, agent.notify(id, "<Notify>3</Notify>"));
    }
    syncLoop();
    // One end was reported per failed status, and none came twice.
    EXPECT_EQ(2, sink.count("subscriptionEnd"));
}

TEST_F(SipAgentSubscriptionTest, NotifyOnAnUnknownSubscriptionSendsNothing) {
    EXPECT_EQ(kNoSubscription, agent.notify(4242, "<Notify/>"));
    EXPECT_TRUE(syncLoop().empty());
}

TEST_F(SipAgentSubscriptionTest, OurOwnSubscriptionIsAnsweredNotifiedAndEndedWithOneExpiresZero) {
    // This time the agent is the subscriber. It sends to the server with Expires 600 and the query
    // as its body.
    int id = agent.subscribe(kServerId, queryBody("Catalog"), 600);
    ASSERT_GT(id, 0);
    std::string request = receive("SUBSCRIBE");
    EXPECT_EQ("presence", header(request, "Event"));
    EXPECT_EQ("600", header(request, "Expires"));
    EXPECT_EQ(queryBody("Catalog"), body(request));
    // "plat" becomes the platform's To tag, and the later NOTIFY uses it as its From tag.
    platform.send(sipua_test::answer(request, 200, "OK", "plat",
                                     "Contact: <" + platformUri() + ">\r\nExpires: 600\r\n"),
                  agentPort);
    Report answered;
    ASSERT_TRUE(sink.waitFor("subscriptionAnswered", &answered));
    EXPECT_EQ(id, answered.number);

    PlatformRequest notify;
    notify.method = "NOTIFY";
    notify.callId = header(request, "Call-ID");
    notify.fromTag = "plat";
    // The NOTIFY runs the dialog in reverse, so its To tag is the tag from our SUBSCRIBE's From
    // header.
    notify.toTag = param(header(request, "From"), "tag");
    notify.extra =
        "Event: presence\r\nSubscription-State: active;expires=600\r\n"
        "Content-Type: Application/MANSCDP+xml\r\n";
    notify.content =
        "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Catalog</CmdType>\r\n"
        "<SN>1</SN>\r\n<DeviceID>" +
        std::string(kServerId) + "</DeviceID>\r\n</Notify>\r\n";
    EXPECT_EQ("SIP/2.0 200", exchange(notify).substr(0, 11));
    Report notified;
    ASSERT_TRUE(sink.waitFor("notify", &notified));
    EXPECT_EQ(id, notified.number);

    // Here this call sends the ending SUBSCRIBE, in the same dialog, with Expires 0.
    agent.refreshSubscription(id);
    std::string end = receive("SUBSCRIBE");
    EXPECT_EQ(header(request, "Call-ID"), header(end, "Call-ID"));
    EXPECT_EQ(std::string::npos, end.find("Expires: 600"));
    EXPECT_EQ("0", header(end, "Expires"));
    size_t firstEvent = end.find("\nEvent:");
    // The Event header appears exactly once in the ending request.
    EXPECT_EQ(std::string::npos, end.find("\nEvent:", firstEvent + 1));
}

TEST_F(SipAgentSubscriptionTest, AnUnsubscribeFromAnotherAddressGets403AndTheSubscriptionGoesOn) {
    std::string ok;
    const int id = subscribed(&ok);
    sipua_test::UdpPeer stranger("127.0.0.2");
    const PlatformRequest unsubscribe = refresh(ok, "0", 50);
    EXPECT_EQ("SIP/2.0 403",
              exchangeFrom(stranger, requestText(unsubscribe), unsubscribe.callId).substr(0, 11));
    syncLoop();
    EXPECT_EQ(0, sink.count("subscriptionEnd"));

    EXPECT_EQ(kSent, agent.notify(id, "<Notify/>"));
    const std::string notify = receive("NOTIFY");
    EXPECT_EQ(0u, header(notify, "Subscription-State").find("active"));
    reply(notify, 200);
    // The refresh with CSeq 2 is still accepted after the refused request with CSeq 50.
    EXPECT_EQ("SIP/2.0 200", exchange(refresh(ok, "3600", 2)).substr(0, 11));
    EXPECT_TRUE(sink.waitFor("subscribe", nullptr, kWaitMs, 1));
}

}  // namespace
}  // namespace agent_test

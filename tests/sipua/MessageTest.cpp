/*
 * Exercises MESSAGE transactions between the stack's context and a raw UDP peer from StackFixture,
 * whose helpers build and pick apart SIP text. An outgoing request must carry its body and
 * headers, and its final answer must surface as an event with the same tid. Failure statuses must
 * be reported by their class. An incoming MESSAGE is reported once and answered inside its server
 * transaction, which also absorbs retransmissions. The last two tests use advance to reach the
 * 32-second client and server transaction timeouts.
 */
#include <gtest/gtest.h>

#include "StackFixture.h"

namespace sipua_test {
namespace {

class MessageTest : public StackFixture {};

TEST_F(MessageTest, AnOutgoingMessageCarriesItsBodyAndItsAnswerNamesTheTransaction) {
    sipua::Message message;
    std::string to = "<" + peerUri() + ">";
    std::string from = "<" + contextUri() + ">";
    ASSERT_EQ(0,
              context.buildMessageRequest(message, "MESSAGE", to.c_str(), from.c_str(), nullptr));
    const char xml[] = "<?xml version=\"1.0\"?>\r\n<Notify/>\r\n";
    osip_message_set_content_type(message.get(), "Application/MANSCDP+xml");
    // sizeof counts the array's terminating NUL, so one is taken off. The body is 34 bytes, and
    // Content-Length must read "34".
    osip_message_set_body(message.get(), xml, sizeof xml - 1);
    // The message is moved into the stack. The returned tid is positive on success, and later
    // events carry it.
    int tid = context.sendMessageRequest(std::move(message));
    ASSERT_GT(tid, 0);

    std::string received = peer.receiveStarting("MESSAGE", 3000);
    ASSERT_FALSE(received.empty());
    EXPECT_EQ(xml, body(received));
    EXPECT_EQ(std::to_string(sizeof xml - 1), header(received, "Content-Length"));
    EXPECT_EQ("sipua-test", header(received, "User-Agent"));
    // The stack adds a From tag to every outgoing request.
    EXPECT_FALSE(param(header(received, "From"), "tag").empty());

    peer.send(answer(received, 200, "OK", "p1"), port);
    sipua::EventPtr answered = waitFor(sipua::kMessageAnswered);
    ASSERT_NE(nullptr, answered);
    // The 200 is matched to the client transaction, so the event's tid is the one
    // sendMessageRequest returned.
    EXPECT_EQ(tid, answered->tid);
}

// The event type follows the status class: 4xx gives RequestFailure, 5xx ServerFailure, 6xx
// GlobalFailure. The event keeps the response.
TEST_F(MessageTest, AnAnswerWithAFailureStatusIsReportedByItsClass) {
    struct Case {
        int status;
        int type;
    } cases[] = {{404, sipua::kMessageRequestFailure},
                 {503, sipua::kMessageServerFailure},
                 {603, sipua::kMessageGlobalFailure}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        int tid = sendAnsweredMessage(c.status);
        sipua::EventPtr event = waitFor(c.type);
        ASSERT_NE(nullptr, event);
        EXPECT_EQ(tid, event->tid);
        EXPECT_EQ(c.status, event->response->status_code);
    }
}

TEST_F(MessageTest, AnIncomingMessageIsReportedAndAnsweredInItsTransaction) {
    std::string text =
        request("MESSAGE", "m1@peer", "f1", "", 1, "Content-Type: text/plain\r\n", "hello");
    peer.send(text, port);
    sipua::EventPtr event = waitFor(sipua::kMessageNew);
    ASSERT_NE(nullptr, event);
    ASSERT_NE(nullptr, event->request);
    osip_body_t* content = nullptr;
    // Index 0 is the first and only body of the request.
    osip_message_get_body(event->request.get(), 0, &content);
    ASSERT_NE(nullptr, content);
    EXPECT_EQ("hello", std::string(content->body, content->length));

    sipua::Message ok;
    // buildMessageAnswer fills ok from the transaction, and sendMessageAnswer sends it there.
    ASSERT_EQ(0, context.buildMessageAnswer(event->tid, 200, ok));
    ASSERT_EQ(0, context.sendMessageAnswer(event->tid, 200, std::move(ok)));
    std::string answerText = peer.receiveStarting("SIP/2.0 200", 3000);
    ASSERT_FALSE(answerText.empty());
    EXPECT_FALSE(param(header(answerText, "To"), "tag").empty());
    // The answer copies the request's CSeq, and the stack adds a To tag.
    EXPECT_EQ("1 MESSAGE", header(answerText, "CSeq"));

    // A retransmission is answered from the transaction, not reported again.
    peer.send(text, port);
    EXPECT_FALSE(peer.receiveStarting("SIP/2.0 200", 3000).empty());
    EXPECT_EQ(nullptr, waitFor(sipua::kMessageNew, 300));
    // Once answered, the transaction refuses another final answer, even with a null message.
    EXPECT_EQ(OSIP_WRONG_STATE, context.sendMessageAnswer(event->tid, 200, nullptr));
}

TEST_F(MessageTest, AMessageNobodyAnswersIsSentAgainAndFailsWithoutAResponseAfter32Seconds) {
    sipua::Message message;
    std::string to = "<" + peerUri() + ">";
    ASSERT_EQ(0, context.buildMessageRequest(message, "MESSAGE", to.c_str(), to.c_str(), nullptr));
    int tid = context.sendMessageRequest(std::move(message));
    ASSERT_GT(tid, 0);
    EXPECT_FALSE(peer.receiveStarting("MESSAGE", 3000).empty());
    // Sent again after T1, doubling up to T2 (timer E); given up at 64*T1 (timer F).
    int elapsed = 0;
    // Intervals of 500, 1000 and 2000 ms, then a 4000 ms cap. The sends fall at 0.5, 1.5, 3.5, 7.5
    // s and every 4 s after, so elapsed ends at 31500 ms.
    for (int interval : {500, 1000, 2000, 4000, 4000, 4000, 4000, 4000, 4000, 4000}) {
        SCOPED_TRACE(elapsed + interval);
        advance(static_cast<uint64_t>(interval));
        elapsed += interval;
        EXPECT_FALSE(peer.receiveStarting("MESSAGE", 3000).empty());
    }
    // At 31.5 s the transaction has not given up yet.
    EXPECT_EQ(nullptr, waitFor(sipua::kMessageRequestFailure, 100));
    // 32000 - 31500 = 500 ms more reaches 64*T1.
    advance(32000 - elapsed);
    sipua::EventPtr failure = waitFor(sipua::kMessageRequestFailure);
    ASSERT_NE(nullptr, failure);
    EXPECT_EQ(tid, failure->tid);
    // A timeout failure carries no response, unlike a 4xx.
    EXPECT_EQ(nullptr, failure->response);
}

TEST_F(MessageTest, AnAnsweredRequestIsAnsweredAgainForItsRetransmissionsUntil32SecondsPass) {
    std::string text = request("MESSAGE", "j1@peer", "f1", "", 1);
    peer.send(text, port);
    sipua::EventPtr event = waitFor(sipua::kMessageNew);
    ASSERT_NE(nullptr, event);
    ASSERT_EQ(0, context.sendMessageAnswer(event->tid, 200, nullptr));
    EXPECT_FALSE(peer.receiveStarting("SIP/2.0 200", 3000).empty());
    // One ms before the server transaction's 32 s end, a retransmission is still answered from it
    // and not reported.
    advance(31999);
    EXPECT_FALSE(exchange(text, "SIP/2.0 200").empty());
    EXPECT_EQ(nullptr, waitFor(sipua::kMessageNew, 100));
    // Timer J ended the transaction: the same request is now a new one.
    advance(1);
    // Ending the transaction reports nothing by itself.
    EXPECT_EQ(nullptr, waitFor(sipua::kMessageNew, 100));
    peer.send(text, port);
    EXPECT_NE(nullptr, waitFor(sipua::kMessageNew));
}

}  // namespace
}  // namespace sipua_test

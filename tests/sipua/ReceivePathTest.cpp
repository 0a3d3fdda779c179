/*
 * Tests how the stack takes in datagrams and what it does with bad or excess input. Requests
 * missing a core header, with a foreign SIP version, or with an unhandled method get 400, 505 or
 * 405 and produce no event. Answers go to the packet's real source, and the stack adds
 * received/rport from that source and never from the sender's own claims. Random mangling must not
 * stop the stack. BurstTest fills the event queue to kEventQueueLimit, and Context's counters()
 * show which requests were dropped with 503 and which unanswered requests the stack answered
 * itself.
 */
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "StackFixture.h"

namespace sipua_test {
namespace {

class ReceivePathTest : public StackFixture {};

TEST_F(ReceivePathTest, ARequestMissingACoreHeaderIsAnswered400) {
    std::string text = request("MESSAGE", "r1@peer", "f", "", 1);
    // Erases from "Call-ID:" through its CRLF: the length is the header end plus 2, minus the
    // start.
    text.erase(text.find("Call-ID:"),
               text.find("\r\n", text.find("Call-ID:")) + 2 - text.find("Call-ID:"));
    std::string reply = exchange(text, "SIP/2.0");
    // The first 11 characters hold the version and the status code.
    EXPECT_EQ("SIP/2.0 400", reply.substr(0, 11));
    EXPECT_EQ(nullptr, waitFor(sipua::kMessageNew, 200));
}

TEST_F(ReceivePathTest, TheAnswerGoesToTheSourceAddressWhateverTheViaSays) {
    std::string text = request("OPTIONS", "r2@peer", "f", "", 1);
    text.replace(text.find("127.0.0.1:" + std::to_string(peer.port())),
                 10 + std::to_string(peer.port()).size(), "192.0.2.7:5999");
    peer.send(text, port);
    sipua::EventPtr event = waitFor(sipua::kMessageNew);
    ASSERT_NE(nullptr, event);
    ASSERT_EQ(0, context.sendMessageAnswer(event->tid, 200, nullptr));
    std::string reply = peer.receiveStarting("SIP/2.0 200", 3000);
    ASSERT_FALSE(reply.empty());
    std::string via = header(reply, "Via");
    // received and rport record the real source address and port the request came from.
    EXPECT_EQ("127.0.0.1", param(via, "received"));
    EXPECT_EQ(std::to_string(peer.port()), param(via, "rport"));
}

TEST_F(ReceivePathTest, ASendersOwnReceivedOrRportNeitherRedirectsTheAnswerNorTheEventsSource) {
    // The peer is 127.0.0.1; what its top Via claims must not change where the answer
    // goes nor where the event says the request came from.
    const std::string p = std::to_string(peer.port());
    const struct {
        std::string via;
        std::string received;  ///< the answer's received=
    } cases[] = {
        {"127.0.0.1:" + p + ";received=127.0.0.3;rport", ""},
        {"127.0.0.1:" + p + ";RECEIVED=127.0.0.3", ""},
        {"127.0.0.1:5999;rport=5999", ""},
        {"127.0.0.2:" + p + ";received=127.0.0.2", "127.0.0.1"},
        {"127.0.0.2:5999;received=127.0.0.2;rport=5999", "127.0.0.1"},
        {"127.0.0.2:5999;received=127.0.0.2;received=127.0.0.3;rport", "127.0.0.1"},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.via);
        // Each case gets a distinct Call-ID and branch, so it is a new transaction and not a
        // retransmission of the previous one.
        const std::string callId = "forged" + std::to_string(++n) + "@peer";
        std::string text = request("OPTIONS", callId, "f", "", 1);
        const std::string via = header(text, "Via");
        text.replace(text.find(via), via.size(),
                     "SIP/2.0/UDP " + c.via + ";branch=z9hG4bKforged" + std::to_string(n));
        peer.send(text, port);
        sipua::EventPtr event = waitFor(sipua::kMessageNew);
        ASSERT_NE(nullptr, event);
        EXPECT_EQ("127.0.0.1", event->sourceIp);
        EXPECT_EQ(peer.port(), event->sourcePort);
        ASSERT_EQ(0, context.sendMessageAnswer(event->tid, 200, nullptr));
        std::string reply = peer.receiveStarting("SIP/2.0 200", 3000);
        ASSERT_EQ(callId, header(reply, "Call-ID"));
        const std::string answered = header(reply, "Via");
        EXPECT_EQ(c.received, param(answered, "received"));
        EXPECT_EQ(std::string::npos, answered.find("127.0.0.3"));
        // rport is checked only when the request asked for it. It must be the real port even where
        // the sender wrote rport=5999.
        if (c.via.find("rport") != std::string::npos) {
            EXPECT_EQ(p, param(answered, "rport"));
        }
    }
}

// status 0 marks requests that are taken. A lower-case "sip/2.0" is accepted, and a lower-case
// method is reported with its own spelling.
TEST_F(ReceivePathTest, RequestsOfAnotherSipVersionOrOfAnUnhandledMethodAreRefusedUnreported) {
    const struct {
        const char* method;
        const char* version;
        const char* toTag;
        int status;  ///< 0: taken and reported
    } cases[] = {
        {"OPTIONS", "SIP/7.0", "", 505}, {"MESSAGE", "SIP/1.0", "", 505},
        {"INVITE", "SIP/3.0", "", 505},  {"NEWMETHOD", "SIP/2.0", "", 405},
        {"PUBLISH", "SIP/2.0", "", 405}, {"UPDATE", "SIP/2.0", "t1", 405},
        {"PRACK", "SIP/2.0", "", 405},   {"OPTIONS", "sip/2.0", "", 0},
        {"message", "SIP/2.0", "", 0},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.version);
        const std::string callId = "version" + std::to_string(++n) + "@peer";
        std::string text =
            request(c.method, callId, "f", c.toTag, 1, "Contact: <" + peerUri() + ">\r\n");
        // " SIP/2.0\r\n" first occurs at the end of the request line (the Via holds
        // "SIP/2.0/UDP"). Its 10 characters are swapped for the case's version.
        text.replace(text.find(" SIP/2.0\r\n"), 10, std::string(" ") + c.version + "\r\n");
        peer.send(text, port);
        if (c.status == 0) {
            sipua::EventPtr event = waitFor(sipua::kMessageNew);
            ASSERT_NE(nullptr, event);
            EXPECT_STREQ(c.method, event->request->sip_method);
            continue;
        }
        std::string reply = peer.receiveStarting("SIP/2.0 " + std::to_string(c.status), 3000);
        ASSERT_EQ(callId, header(reply, "Call-ID"));
        // Only a 405 lists the methods handled, in Allow. A 505 has no Allow.
        EXPECT_EQ(c.status == 405 ? sipua::kAllowedMethods : "", header(reply, "Allow"));
        // A refused request queues no event.
        EXPECT_EQ(nullptr, context.waitEvent(0, 100));
    }
    // Refused in a dialog too: an UPDATE in an INVITE's dialog gets 405, not the call.
    peer.send(request("INVITE", "dialog@peer", "f", "", 1, "Contact: <" + peerUri() + ">\r\n"),
              port);
    sipua::EventPtr invite = waitFor(sipua::kCallInvite);
    ASSERT_NE(nullptr, invite);
    // The 180 gives the To tag that puts the UPDATE below inside the INVITE's dialog.
    ASSERT_EQ(0, context.sendCallAnswer(invite->tid, 180, nullptr));
    std::string ringing = peer.receiveStarting("SIP/2.0 180", 3000);
    const std::string tag = param(header(ringing, "To"), "tag");
    ASSERT_FALSE(tag.empty());
    std::string update = request("UPDATE", "dialog@peer", "f", tag, 2);
    EXPECT_FALSE(exchange(update, "SIP/2.0 405").empty());
    EXPECT_EQ(nullptr, waitFor(sipua::kCallMessageNew, 200));
}

TEST_F(ReceivePathTest, MangledAndTruncatedMessagesNeitherCrashNorStopTheStack) {
    std::string valid =
        request("MESSAGE", "r3@peer", "f", "", 1, "Content-Type: text/plain\r\n", "body");
    // A fixed seed makes the 2000 mutations the same on every run.
    std::mt19937 random(1234);
    const std::string bytes =
        "\r\n :;<>@\"\\=,\x00\xff"
        "0123456789abcdefSIP/";
    for (int i = 0; i < 2000; ++i) {
        std::string mutated = valid;
        // Each mutation makes 1 to 8 edits. Each edit overwrites one character, erases 1 to 10, or
        // inserts 1 to 5 copies of one character.
        int edits = 1 + static_cast<int>(random() % 8);
        for (int e = 0; e < edits; ++e) {
            size_t pos = random() % mutated.size();
            switch (random() % 3) {
                case 0:
                    mutated[pos] = bytes[random() % bytes.size()];
                    break;
                case 1:
                    mutated.erase(pos, 1 + random() % 10);
                    break;
                default:
                    mutated.insert(pos, 1 + random() % 5, bytes[random() % bytes.size()]);
            }
            // Keeps the string non-empty, so the next random() % mutated.size() never divides by
            // zero.
            if (mutated.empty()) {
                mutated = "x";
            }
        }
        peer.send(mutated, port);
        if (i % 100 == 0) {
            // Every hundredth round also sends a prefix of the valid request, cut at a random
            // length.
            peer.send(valid.substr(0, random() % valid.size()), port);
        }
    }
    // The stack still takes a valid request after all that (sent a few times: the
    // flood may have filled the socket's buffer).
    std::string fresh = request("OPTIONS", "r3-last@peer", "f", "", 1);
    sipua::EventPtr event;
    // Some mutations may still parse, so their events are drained here. The fresh OPTIONS is
    // resent every 500 rounds and after each 2 s of silence. The loop ends at the OPTIONS, or when
    // two waits in a row return nothing.
    for (int i = 0; i < 5000 && event == nullptr; ++i) {
        if (i % 500 == 0) {
            peer.send(fresh, port);
        }
        sipua::EventPtr next = context.waitEvent(0, 2000);
        if (next == nullptr) {
            peer.send(fresh, port);
            next = context.waitEvent(0, 2000);
        }
        if (next == nullptr) {
            break;
        }
        if (next->type == sipua::kMessageNew && next->request != nullptr &&
            next->request->sip_method != nullptr &&
            std::string(next->request->sip_method) == "OPTIONS") {
            event = std::move(next);
        }
    }
    ASSERT_NE(nullptr, event);
}

TEST_F(ReceivePathTest, WaitingReturnsOnWakeUpAndAfterTheTimeout) {
    // With nothing queued, the short wait returns null at its timeout.
    EXPECT_EQ(nullptr, context.waitEvent(0, 50));
    std::thread waker([this] { context.wakeUp(); });
    // The second wait is far longer, and the wakeUp from the other thread ends it early with no
    // event.
    EXPECT_EQ(nullptr, context.waitEvent(10, 0));  // bounded: returns at the wake-up
    waker.join();
}

TEST_F(ReceivePathTest, ListeningAgainOnTheSamePortSucceedsAndBadAddressesAreRefused) {
    // The same context listening again on its own port returns 0 and keeps the port.
    EXPECT_EQ(0, context.listen("127.0.0.1", port));
    EXPECT_EQ(port, context.boundPort());
    EXPECT_EQ(OSIP_BADPARAMETER, context.listen("999.1.1.1", 0));
    // The third argument 10 is refused with the same code as the bad address.
    EXPECT_EQ(OSIP_BADPARAMETER, context.listen("127.0.0.1", 0, 10));
    sipua::Context other;
    ASSERT_EQ(0, other.init());
    // A second context cannot take the port the fixture's context holds.
    EXPECT_EQ(OSIP_UNDEFINED_ERROR, other.listen("127.0.0.1", port));
    other.quit();
    // A second quit is accepted on an already quit context.
    other.quit();
}

TEST_F(ReceivePathTest, OperationsWithoutListeningReportNoNetwork) {
    sipua::Context idle;
    ASSERT_EQ(0, idle.init());
    sipua::Message message;
    ASSERT_EQ(0, idle.buildMessageRequest(message, "MESSAGE", "<sip:a@127.0.0.1>",
                                          "<sip:b@127.0.0.1>", nullptr));
    // Building works without a socket, but sending reports OSIP_NO_NETWORK.
    EXPECT_EQ(OSIP_NO_NETWORK, idle.sendMessageRequest(std::move(message)));
}

}  // namespace
}  // namespace sipua_test

namespace sipua_test {
namespace {

TEST(GuessLocalIpTest, GivesAnInterfaceAddressOrLeavesTheOutputAlone) {
    sipua::Context context;
    std::string ip = "untouched";
    int rc = context.guessLocalIp(AF_INET, ip);
    if (rc == 0) {
        in_addr address{};
        EXPECT_EQ(1, inet_pton(AF_INET, ip.c_str(), &address));
        EXPECT_NE("0.0.0.0", ip);
    } else {
        EXPECT_EQ("untouched", ip);
    }
    EXPECT_EQ(OSIP_BADPARAMETER, context.guessLocalIp(AF_INET6, ip));
}

}  // namespace
}  // namespace sipua_test

namespace sipua_test {
namespace {

TEST_F(ReceivePathTest, AnInviteWhoseAnswersCannotBeSentIsReleased) {
    // The Via's maddr sends the answers to the broadcast address, which the socket may
    // not use: the 100 Trying fails locally (nothing leaves the host), which ends the
    // INVITE's transaction while the INVITE is being taken in.
    std::string text =
        request("INVITE", "unsendable@peer", "f", "", 1, "Contact: <" + peerUri() + ">\r\n");
    std::string via = header(text, "Via");
    // Keeps a branch, so the request is still a proper new transaction, and only the answer
    // destination changes.
    text.replace(text.find(via), via.size(),
                 "SIP/2.0/UDP 127.0.0.1:5999;maddr=255.255.255.255;branch=z9hG4bKnoway");
    peer.send(text, port);
    sipua::EventPtr released = waitFor(sipua::kCallReleased);
    ASSERT_NE(nullptr, released);
    // The stack goes on.
    peer.send(request("OPTIONS", "after-unsendable@peer", "a", "", 1), port);
    // An OPTIONS after the release must still be reported.
    EXPECT_NE(nullptr, waitFor(sipua::kMessageNew));
}

}  // namespace
}  // namespace sipua_test

namespace sipua_test {
namespace {

// The number of events the stack has taken in is read as queuedEvents plus droppedRequests from
// counters(). Tests wait on that sum instead of sleeping a fixed time.
class BurstTest : public StackFixture {
protected:
    /// Sends count MESSAGEs, each its own request, and waits until the stack has them.
    void sendMessages(int first, int count) {
        for (int i = first; i < first + count; ++i) {
            peer.send(request("MESSAGE", "b" + std::to_string(i) + "@peer", "f", "", 1), port);
            // Pauses after every 50 sends until the stack has caught up.
            if ((i + 1) % 50 == 0) {
                waitUntilTaken(i + 1);  // a paced flood: the socket buffer must not overflow
            }
        }
        waitUntilTaken(first + count);
    }
    void waitUntilTaken(int total) {
        // Polls at most 300 times, 10 ms apart (about 3 s), then returns anyway. A shortfall then
        // shows up in the caller's checks.
        for (int i = 0; i < 300; ++i) {
            sipua::Counters counters = context.counters();
            if (counters.queuedEvents + counters.droppedRequests >= static_cast<size_t>(total)) {
                return;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    /// What the application sees of each event waiting, in the order it gets them:
    /// "request <Call-ID without host>" or "answer <tid>". Stops after at most limit events.
    std::vector<std::string> drainQueue(size_t limit) {
        std::vector<std::string> seen;
        // The first wait allows 1 s and later ones 200 ms. Callers pass one more than they expect,
        // so an extra event makes the vectors differ.
        for (sipua::EventPtr event = context.waitEvent(0, 1000);
             event != nullptr && seen.size() < limit; event = context.waitEvent(0, 200)) {
            // call_id->number is the part before '@', so "mixed0@peer" is seen as "request
            // mixed0".
            seen.push_back(event->type == sipua::kMessageNew
                               ? "request " + std::string(event->request->call_id->number)
                               : "answer " + std::to_string(event->tid));
        }
        return seen;
    }
};

// Waiting after each send fixes the arrival order: request, answer, request, answer, request, five
// events in all. The queue must hand them out in that order.
TEST_F(BurstTest, EventsComeOutInTheOrderTheyWereQueuedRequestsAndAnswersMixed) {
    std::vector<std::string> expected;
    int queued = 0;
    for (int i = 0; i < 3; ++i) {
        std::string callId = "mixed" + std::to_string(i);
        peer.send(request("MESSAGE", callId + "@peer", "f", "", 1), port);
        waitUntilTaken(++queued);
        expected.push_back("request " + callId);
        if (i < 2) {
            expected.push_back("answer " + std::to_string(sendAnsweredMessage()));
            waitUntilTaken(++queued);
        }
    }
    EXPECT_EQ(expected, drainQueue(expected.size() + 1));
}

TEST_F(BurstTest, AQueueFullOfAnswersRefusesANewRequestWithA503AndStillTakesAnswers) {
    // limit answers fill the queue. A following request is refused with 503, while a further
    // answer is still taken: limit + 2 taken in all, limit + 1 queued, 1 dropped.
    int limit = static_cast<int>(sipua::kEventQueueLimit);
    std::vector<std::string> expected;
    for (int i = 0; i < limit; ++i) {
        expected.push_back("answer " + std::to_string(sendAnsweredMessage()));
        if ((i + 1) % 50 == 0) {
            waitUntilTaken(i + 1);
        }
    }
    waitUntilTaken(limit);
    peer.send(request("MESSAGE", "late@peer", "f", "", 1), port);
    EXPECT_EQ("late@peer", header(peer.receiveStarting("SIP/2.0 503", 3000), "Call-ID"));
    expected.push_back("answer " + std::to_string(sendAnsweredMessage()));
    waitUntilTaken(limit + 2);
    sipua::Counters counters = context.counters();
    EXPECT_EQ(1u, counters.droppedRequests);
    EXPECT_EQ(sipua::kEventQueueLimit + 1, counters.queuedEvents);
    EXPECT_EQ(expected, drainQueue(expected.size() + 1));

    // Once the application caught up, requests are queued again.
    peer.send(request("MESSAGE", "again@peer", "f", "", 1), port);
    // drainQueue(2) returning exactly one entry shows nothing stale was left.
    EXPECT_EQ((std::vector<std::string>{"request again"}), drainQueue(2));
}

// limit + 3 requests overflow the queue by three, and the oldest go first: b0, b1, b2 get 503. Our
// own answer then pushes out b3, leaving total - 4 requests, starting at b4.
TEST_F(BurstTest, AFullQueueDropsItsOldestRequestsWithA503AndKeepsAnswers) {
    int total = static_cast<int>(sipua::kEventQueueLimit) + 3;
    sendMessages(0, total);
    std::vector<std::string> refused;
    for (int i = 0; i < 3; ++i) {
        refused.push_back(header(peer.receiveStarting("SIP/2.0 503", 3000), "Call-ID"));
    }
    // Our own request's answer is queued too, and pushes out one more request.
    int tid = sendAnsweredMessage();
    refused.push_back(header(peer.receiveStarting("SIP/2.0 503", 3000), "Call-ID"));
    EXPECT_EQ((std::vector<std::string>{"b0@peer", "b1@peer", "b2@peer", "b3@peer"}), refused);
    EXPECT_EQ(4u, context.counters().droppedRequests);

    int requests = 0;
    sipua::EventPtr answered;
    for (sipua::EventPtr event = context.waitEvent(0, 1000); event != nullptr;
         event = context.waitEvent(0, 200)) {
        if (event->type == sipua::kMessageNew) {
            if (requests == 0) {
                EXPECT_STREQ("b4", event->request->call_id->number);
            }
            ++requests;
        } else if (event->type == sipua::kMessageAnswered) {
            answered = std::move(event);
        }
        // Guards against looping forever if more events come than were sent.
        if (requests + (answered != nullptr ? 1 : 0) > total) {
            break;
        }
    }
    EXPECT_EQ(total - 4, requests);
    ASSERT_NE(nullptr, answered);
    EXPECT_EQ(tid, answered->tid);
}

// A request the application never answers gets the stack's own answer. MESSAGE and SUBSCRIBE get
// 500 at 32 s. An INVITE gets 487 at its Expires (20 s) or, with none, at 180 s. Each case raises
// counters().unanswered by one.
TEST_F(BurstTest, ARequestNobodyAnswersIsAnsweredByTheStack) {
    struct Case {
        const char* method;
        std::string extra;
        uint64_t afterMs;
        const char* status;
    } cases[] = {
        {"MESSAGE", "", 32000, "SIP/2.0 500"},
        {"SUBSCRIBE", "Contact: <sip:p@127.0.0.1>\r\nEvent: Catalog\r\nExpires: 600\r\n", 32000,
         "SIP/2.0 500"},
        {"INVITE", "Contact: <sip:p@127.0.0.1>\r\nExpires: 20\r\n", 20000, "SIP/2.0 487"},
        {"INVITE", "Contact: <sip:p@127.0.0.1>\r\n", 180000, "SIP/2.0 487"},
    };
    uint64_t unanswered = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.extra);
        std::string callId = "u" + std::to_string(unanswered) + "@peer";
        peer.send(request(c.method, callId, "f", "", 1, c.extra), port);
        int type = std::string(c.method) == "MESSAGE"     ? sipua::kMessageNew
                   : std::string(c.method) == "SUBSCRIBE" ? sipua::kInSubscriptionNew
                                                          : sipua::kCallInvite;
        sipua::EventPtr event = waitFor(type);
        ASSERT_NE(nullptr, event);
        // One ms before the deadline, nothing with this status may have been sent for this
        // Call-ID.
        advance(c.afterMs - 1);
        for (std::string early = peer.receive(200); !early.empty(); early = peer.receive(100)) {
            // (Earlier cases' answers and this INVITE's 100 may come.)
            EXPECT_FALSE(header(early, "Call-ID") == callId && early.rfind(c.status, 0) == 0)
                << early;
        }
        advance(1);
        std::string answered;
        // Up to 20 reads, since earlier cases' answers with the same status may arrive first.
        for (int i = 0; i < 20 && header(answered, "Call-ID") != callId; ++i) {
            answered = peer.receiveStarting(c.status, 3000);
        }
        EXPECT_EQ(callId, header(answered, "Call-ID"));
        EXPECT_FALSE(param(header(answered, "To"), "tag").empty());
        EXPECT_EQ(++unanswered, context.counters().unanswered);
        // The stack's 487 also releases the call, and the 500 to a SUBSCRIBE closes the incoming
        // subscription.
        if (type == sipua::kCallInvite) {
            EXPECT_NE(nullptr, waitFor(sipua::kCallReleased));
        } else if (type == sipua::kInSubscriptionNew) {
            EXPECT_NE(nullptr, waitFor(sipua::kInSubscriptionClosed));
        }
    }
}

}  // namespace
}  // namespace sipua_test

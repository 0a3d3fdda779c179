#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <random>
#include <thread>

#include "StackFixture.h"

namespace sipua_test {
namespace {

class ReceivePathTest : public StackFixture {};

TEST_F(ReceivePathTest, ARequestMissingACoreHeaderIsAnswered400) {
    std::string text = request("MESSAGE", "r1@peer", "f", "", 1);
    text.erase(text.find("Call-ID:"),
               text.find("\r\n", text.find("Call-ID:")) + 2 - text.find("Call-ID:"));
    std::string reply = exchange(text, "SIP/2.0");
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
    EXPECT_EQ("127.0.0.1", param(via, "received"));
    EXPECT_EQ(std::to_string(peer.port()), param(via, "rport"));
}

TEST_F(ReceivePathTest, MangledAndTruncatedMessagesNeitherCrashNorStopTheStack) {
    std::string valid =
        request("MESSAGE", "r3@peer", "f", "", 1, "Content-Type: text/plain\r\n", "body");
    std::mt19937 random(1234);
    const std::string bytes =
        "\r\n :;<>@\"\\=,\x00\xff"
        "0123456789abcdefSIP/";
    for (int i = 0; i < 2000; ++i) {
        std::string mutated = valid;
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
            if (mutated.empty()) {
                mutated = "x";
            }
        }
        peer.send(mutated, port);
        if (i % 100 == 0) {
            peer.send(valid.substr(0, random() % valid.size()), port);
        }
    }
    // The stack still takes a valid request after all that (sent a few times: the
    // flood may have filled the socket's buffer).
    std::string fresh = request("OPTIONS", "r3-last@peer", "f", "", 1);
    sipua::EventPtr event;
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
    EXPECT_EQ(nullptr, context.waitEvent(0, 50));
    std::thread waker([this] { context.wakeUp(); });
    EXPECT_EQ(nullptr, context.waitEvent(10, 0));  // bounded: returns at the wake-up
    waker.join();
}

TEST_F(ReceivePathTest, ListeningAgainOnTheSamePortSucceedsAndBadAddressesAreRefused) {
    EXPECT_EQ(0, context.listen("127.0.0.1", port));
    EXPECT_EQ(port, context.boundPort());
    EXPECT_EQ(OSIP_BADPARAMETER, context.listen("999.1.1.1", 0));
    EXPECT_EQ(OSIP_BADPARAMETER, context.listen("127.0.0.1", 0, 10));
    sipua::Context other;
    ASSERT_EQ(0, other.init());
    EXPECT_EQ(OSIP_UNDEFINED_ERROR, other.listen("127.0.0.1", port));
    other.quit();
    other.quit();
}

TEST_F(ReceivePathTest, OperationsWithoutListeningReportNoNetwork) {
    sipua::Context idle;
    ASSERT_EQ(0, idle.init());
    sipua::Message message;
    ASSERT_EQ(0, idle.buildMessageRequest(message, "MESSAGE", "<sip:a@127.0.0.1>",
                                          "<sip:b@127.0.0.1>", nullptr));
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
    text.replace(text.find(via), via.size(),
                 "SIP/2.0/UDP 127.0.0.1:5999;maddr=255.255.255.255;branch=z9hG4bKnoway");
    peer.send(text, port);
    sipua::EventPtr released = waitFor(sipua::kCallReleased);
    ASSERT_NE(nullptr, released);
    // The stack goes on.
    peer.send(request("OPTIONS", "after-unsendable@peer", "a", "", 1), port);
    EXPECT_NE(nullptr, waitFor(sipua::kMessageNew));
}

}  // namespace
}  // namespace sipua_test

#include "StackFixture.h"

#include <chrono>

namespace sipua_test {

void StackFixture::SetUp() {
    ASSERT_EQ(0, context.init());
    // Port 0 lets the system pick a free port. boundPort then reads back the one that was actually
    // taken.
    ASSERT_EQ(0, context.listen("127.0.0.1", 0));
    port = context.boundPort();
    ASSERT_GT(port, 0);
    context.setUserAgent("sipua-test");
}

void StackFixture::TearDown() { context.quit(); }

sipua::EventPtr StackFixture::waitFor(int type, int timeoutMs) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Each pass waits at most the time still left before the deadline. The count of 1000 caps the
    // passes even if unwanted events keep arriving. Events of other types are read and dropped,
    // not kept for a later call.
    for (int i = 0; i < 1000; ++i) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        deadline - std::chrono::steady_clock::now())
                        .count();
        // The time left is worked out again on each pass. For example, with 3000 ms and an
        // unwanted event after 1200 ms, the next wait gets about 1800 ms.
        if (left <= 0) {
            break;
        }
        sipua::EventPtr event = context.waitEvent(0, static_cast<int>(left));
        if (event != nullptr && event->type == type) {
            return event;
        }
    }
    return nullptr;
}

int StackFixture::sendAnsweredMessage(int status) {
    sipua::Message message;
    std::string to = "<" + peerUri() + ">";
    EXPECT_EQ(0, context.buildMessageRequest(message, "MESSAGE", to.c_str(), to.c_str(), nullptr));
    int tid = context.sendMessageRequest(std::move(message));
    std::string received = peer.receiveStarting("MESSAGE", 3000);
    EXPECT_FALSE(received.empty());
    // The reason phrase follows the status: below 300 it is "OK", otherwise "No".
    peer.send(answer(received, status, status < 300 ? "OK" : "No", "p1"), port);
    return tid;
}

void StackFixture::advance(uint64_t ms) {
    clock.advance(ms);
    // automaticAction runs between lock and unlock, so the timers that fell due are handled while
    // the context is held.
    context.lock();
    context.automaticAction();
    context.unlock();
}

std::string StackFixture::contextUri() const {
    return "sip:34020000001320000001@127.0.0.1:" + std::to_string(port);
}

std::string StackFixture::peerUri() const {
    return "sip:34020000002000000001@127.0.0.1:" + std::to_string(peer.port());
}

std::string StackFixture::request(const std::string& method, const std::string& callId,
                                  const std::string& fromTag, const std::string& toTag, int cseq,
                                  const std::string& extra, const std::string& content) {
    std::string text = method + " " + contextUri() + " SIP/2.0\r\n";
    // The counter grows with each request, so every request gets its own branch and opens a new
    // transaction even when Call-ID and CSeq repeat.
    text += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peer.port()) +
            ";rport;branch=z9hG4bKpeer" + std::to_string(++branchCounter) + "\r\n";
    text += "From: <" + peerUri() + ">;tag=" + fromTag + "\r\n";
    // An empty toTag leaves the To header without a tag, so the request is an initial one outside
    // any dialog. A given tag makes it an in-dialog request.
    text += "To: <" + contextUri() + ">" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n";
    text += "Call-ID: " + callId + "\r\n";
    text += "CSeq: " + std::to_string(cseq) + " " + method + "\r\n";
    text += "Max-Forwards: 70\r\n";
    text += extra;
    // Content-Length is the byte size of content. Each header in extra must end with CRLF, because
    // the blank line after Content-Length closes the headers.
    text += "Content-Length: " + std::to_string(content.size()) + "\r\n\r\n" + content;
    return text;
}

std::string StackFixture::exchange(const std::string& text, const std::string& statusPrefix) {
    peer.send(text, port);
    // Callers take an empty result as no answer within 3000 ms.
    return peer.receiveStarting(statusPrefix, 3000);
}

}  // namespace sipua_test

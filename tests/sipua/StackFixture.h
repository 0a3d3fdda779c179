#pragma once

// A Context listening on 127.0.0.1 and a bare UDP peer that plays the platform. The
// context's timers run on a clock that only the test moves.

#include <gtest/gtest.h>

#include <string>

#include "../comn/FakeTimerClock.h"
#include "SipUa.h"
#include "UdpPeer.h"

namespace sipua_test {

class StackFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// The next event of type within timeoutMs (others are skipped); null when none.
    sipua::EventPtr waitFor(int type, int timeoutMs = 3000);
    /// A request from the peer to the context.
    std::string request(const std::string& method, const std::string& callId,
                        const std::string& fromTag, const std::string& toTag, int cseq,
                        const std::string& extra = "", const std::string& content = "");
    /// Sends request text and returns its answer with the status prefix given.
    std::string exchange(const std::string& text, const std::string& statusPrefix);
    /// Sends a MESSAGE of ours, which the peer answers with status. Its transaction id.
    int sendAnsweredMessage(int status = 200);
    /// Moves the context's clock on by ms and runs what fell due (automaticAction).
    void advance(uint64_t ms);
    std::string contextUri() const;
    std::string peerUri() const;

    FakeTimerClock clock;
    sipua::Context context{clock.function()};
    UdpPeer peer;
    int port = 0;
    int branchCounter = 0;
};

}  // namespace sipua_test

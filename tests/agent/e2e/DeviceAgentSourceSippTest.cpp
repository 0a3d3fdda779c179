// Who may command the device, end to end (label e2e): sipp sends the platform's
// requests to a running device agent from a second loopback address (127.0.0.2, an
// address of lo), with top Vias that claim the platform's address in every way they
// can, and from the platform's own address; the application's handlers tell which of
// them reached it. A BYE copied from the platform's live view, and a CANCEL copied from
// its INVITE, are sent the same two ways.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "DeviceAgentSippFixture.h"
#include "Event.h"
#include "FrameFeeder.h"
#include "UdpPeer.h"

namespace agent_test {
namespace {

using testsupport::ChildProcess;
using testsupport::Transport;

constexpr int kClaims = 8;  ///< bits: 1 the Via's host, 2 received=, 4 the rport value
constexpr const char* kPlatformIp = "127.0.0.1";
constexpr const char* kStrangerIp = "127.0.0.2";

/// Counts the plays that INVITEs begin on a channel, and those that end.
class PlayCounter : public gbt::GbtMediaDeviceSink {
public:
    void onBeginPlay(gbt::GbtMediaDevice*, const char*) override { ++begun; }
    void onEndPlay(gbt::GbtMediaDevice*, const char*) override {
        ++ended;
        endedEvent.set();
    }

    std::atomic<int> begun{0};
    std::atomic<int> ended{0};
    comn::Event endedEvent;  ///< set when a play ends
};

/// The datagrams that reach receiver within ms.
int datagramsWithin(sipua_test::UdpPeer& receiver, int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    int count = 0;
    for (int i = 0; i < 10000; ++i) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0 || receiver.receive(static_cast<int>(left)).empty()) {
            break;
        }
        ++count;
    }
    return count;
}

class DeviceAgentSourceSippTest : public DeviceAgentSippFixture {
protected:
    /// The injection file of one run from senderIp: per call, a top Via that claims the
    /// platform's address as its host, as received= and with the platform's port as
    /// rport, in every combination (where it does not, the sender's own values).
    std::string claims(const std::string& senderIp) {
        std::string rows = "SEQUENTIAL\n";
        for (int bits = 0; bits < kClaims; ++bits) {
            rows += ((bits & 1) != 0 ? kPlatformIp : senderIp) + ";";
            rows += (bits & 2) != 0 ? std::string("received=") + kPlatformIp : "claim=none";
            rows += (bits & 4) != 0 ? ";rport=" + std::to_string(platformPort) : ";rport";
            rows += "\n";
        }
        return folder.write("claims-" + senderIp + ".csv", rows);
    }

    /// sipp sends every claim's DeviceInfo query, TeleBoot and INVITE from senderIp, each
    /// answered 403 or taken; its exit code (-1 when it did not end in time).
    int sendClaims(const std::string& senderIp) {
        std::vector<std::string> args = sippArgs(
            scenarioPath("sipp_claimed_platform.xml"), testsupport::freePort(Transport::kUdp),
            "127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort()), kClaims,
            folder.file("claims.log"),
            {"-inf", claims(senderIp), "-key", "device", kDeviceId, "-key", "channel", kChannel1,
             "-key", "rtp_port", std::to_string(testsupport::freePort(Transport::kUdp))});
        *(std::find(args.begin(), args.end(), "-i") + 1) = senderIp;
        ChildProcess sipp(args);
        if (!sipp.started() || !sipp.waitExit(kScenarioMs)) {
            return -1;
        }
        return sipp.code();
    }

    /// What reached the application: DeviceInfo queries, TeleBoots and plays begun.
    std::vector<size_t> reached() {
        return {handler.calls("QueryDeviceInfo").size(), handler.calls("TeleBoot").size(),
                static_cast<size_t>(plays.begun.load())};
    }

    /// sipp, from senderIp, sends a BYE in the dialog that ok (the device's 200 to an
    /// INVITE) made, with its Call-ID and tags; the status line of its answer, "" when
    /// none came.
    std::string sendCopiedBye(const std::string& senderIp, const std::string& ok) {
        return sendCopied(
            "sipp_copied_bye.xml", senderIp, testsupport::freePort(Transport::kUdp),
            {"-cid_str", sipua_test::header(ok, "Call-ID"), "-key", "from",
             sipua_test::header(ok, "From"), "-key", "to", sipua_test::header(ok, "To")});
    }

    /// sipp, from port of senderIp, sends the CANCEL of invite (the platform's INVITE as
    /// sent), with its top Via, From and Call-ID; the status line of its answer, "" when
    /// none came or, once taken, no 487 followed for the INVITE.
    std::string sendCopiedCancel(const std::string& senderIp, int port, const std::string& invite) {
        return sendCopied("sipp_copied_cancel.xml", senderIp, port,
                          {"-cid_str", sipua_test::header(invite, "Call-ID"), "-key", "via",
                           sipua_test::header(invite, "Via"), "-key", "from",
                           sipua_test::header(invite, "From")});
    }

    /// sipp plays scenario (a request copied from the platform's, keys giving what it
    /// copies) from port of senderIp to channel 1; the status line of the first answer,
    /// "" when sipp did not end its scenario.
    std::string sendCopied(const std::string& scenario, const std::string& senderIp, int port,
                           std::vector<std::string> keys) {
        const std::string trace = folder.file("copied-" + senderIp + ".log");
        keys.insert(keys.end(), {"-key", "channel", kChannel1});
        std::vector<std::string> args = sippArgs(
            scenarioPath(scenario), port,
            "127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort()), 1, trace, keys);
        *(std::find(args.begin(), args.end(), "-i") + 1) = senderIp;
        ChildProcess sipp(args);
        if (!sipp.started() || !sipp.waitExit(kScenarioMs) || sipp.code() != 0) {
            return "";
        }
        const std::vector<Traced> answers = tracedMessages(
            trace, [](const std::string& text) { return contains(text, "\nSIP/2.0 "); }, 1);
        if (answers.empty()) {
            return "";
        }
        const std::string& text = answers[0].text;
        const size_t at = text.find("\nSIP/2.0 ") + 1;
        return text.substr(at, text.find("\r\n", at) - at);
    }

    PlayCounter plays;
};

TEST_F(DeviceAgentSourceSippTest, OnlyThePlatformsAddressReachesTheApplicationWhateverTheViaSays) {
    openAgent();
    channels[0]->setSink(&plays);
    const std::vector<size_t> none = {0, 0, 0};

    // sipp's answers are all in when it ends, and the agent hands a request up before it
    // answers the next one: what a forged request could reach, it has reached by then.
    EXPECT_EQ(0, sendClaims(kStrangerIp));
    EXPECT_EQ(none, reached());
    EXPECT_TRUE(handler.calls().empty());

    ASSERT_EQ(0, sendClaims(kPlatformIp));
    EXPECT_TRUE(handler.waitForCalls(2 * kClaims));
    EXPECT_EQ(std::vector<size_t>(3, kClaims), reached());

    agent.sipAgent().setAcceptAnySource(true);
    ASSERT_EQ(0, sendClaims(kStrangerIp));
    EXPECT_TRUE(handler.waitForCalls(4 * kClaims));
    EXPECT_EQ(std::vector<size_t>(3, 2 * kClaims), reached());
}

TEST_F(DeviceAgentSourceSippTest, AByeFromAnotherAddressLeavesALiveViewToThePlatformsOwnBye) {
    openAgent();
    channels[0]->setSink(&plays);
    FrameFeeder feeder(channels[0]);
    ASSERT_TRUE(feeder.ready());
    sipua_test::UdpPeer receiver;
    const std::string trace = folder.file("live.log");
    ChildProcess viewer(
        sippArgs(scenarioPath("sipp_live_acked.xml"), testsupport::freePort(Transport::kUdp),
                 "127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort()), 1, trace,
                 {"-key", "channel", kChannel1, "-key", "rtp_port", std::to_string(receiver.port()),
                  "-key", "ssrc", "0100000001"}));
    ASSERT_TRUE(viewer.waitExit(kScenarioMs));
    ASSERT_EQ(0, viewer.code());
    ASSERT_FALSE(receiver.receive(kScenarioMs).empty()) << "no RTP";
    const std::vector<Traced> answers = tracedMessages(
        trace, [](const std::string& text) { return contains(text, "\nSIP/2.0 200"); }, 1);
    ASSERT_EQ(1u, answers.size());
    const std::string ok = answers[0].text.substr(answers[0].text.find("\nSIP/2.0 200") + 1);

    EXPECT_EQ("SIP/2.0 403 Forbidden", sendCopiedBye(kStrangerIp, ok));
    EXPECT_GE(datagramsWithin(receiver, 1000), 10) << "RTP stopped after the stranger's BYE";
    EXPECT_EQ(0, plays.ended.load());

    // The platform's own BYE, from another port of its address, ends the view.
    EXPECT_EQ("SIP/2.0 200 OK", sendCopiedBye(kPlatformIp, ok));
    EXPECT_TRUE(plays.endedEvent.waitAndReset(5000));
}

TEST_F(DeviceAgentSourceSippTest,
       ACancelCopiedFromAnotherAddressLeavesThePlatformsOwnCancelItsAnswer) {
    openAgent();
    // The application is busy with a query when the INVITE comes, so the INVITE waits
    // with its 100 while the CANCELs come, as it does at a slow device.
    comn::Event busy;
    comn::Event done;
    const HookScope hooked = handler.onCall.set([&](const std::string&) {
        busy.set();
        done.waitAndReset(kScenarioMs);
    });
    struct Release {
        comn::Event& done;
        ~Release() { done.set(); }
    } release{done};
    ASSERT_EQ(0, sendRequest("Query", "DeviceInfo", kDeviceId, 1, ""));
    ASSERT_TRUE(busy.waitAndReset(kScenarioMs));

    const int platformSipp = testsupport::freePort(Transport::kUdp);
    const std::string trace = folder.file("invite.log");
    ChildProcess inviter(sippArgs(scenarioPath("sipp_invite_unanswered.xml"), platformSipp,
                                  "127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort()), 1,
                                  trace,
                                  {"-key", "channel", kChannel1, "-key", "rtp_port",
                                   std::to_string(testsupport::freePort(Transport::kUdp))}));
    ASSERT_TRUE(inviter.waitExit(kScenarioMs));
    ASSERT_EQ(0, inviter.code());
    const std::vector<Traced> sent = tracedMessages(
        trace, [](const std::string& text) { return contains(text, "\nINVITE sip:"); }, 1);
    ASSERT_EQ(1u, sent.size());
    const std::string invite = sent[0].text.substr(sent[0].text.find("\nINVITE sip:") + 1);

    EXPECT_EQ("SIP/2.0 403 Forbidden",
              sendCopiedCancel(kStrangerIp, testsupport::freePort(Transport::kUdp), invite));
    // The platform's own CANCEL, from the port its INVITE came from, is answered and
    // ends the INVITE with 487, which it acknowledges.
    EXPECT_EQ("SIP/2.0 200 OK", sendCopiedCancel(kPlatformIp, platformSipp, invite));
}

}  // namespace
}  // namespace agent_test

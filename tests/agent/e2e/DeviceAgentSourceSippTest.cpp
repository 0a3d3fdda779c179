// Who may command the device, end to end (label e2e): sipp sends the platform's
// requests to a running device agent from a second loopback address (127.0.0.2, an
// address of lo), with top Vias that claim the platform's address in every way they
// can, and from the platform's own address; the application's handlers tell which of
// them reached it.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "DeviceAgentSippFixture.h"

namespace agent_test {
namespace {

using testsupport::ChildProcess;
using testsupport::Transport;

constexpr int kClaims = 8;  ///< bits: 1 the Via's host, 2 received=, 4 the rport value
constexpr const char* kPlatformIp = "127.0.0.1";
constexpr const char* kStrangerIp = "127.0.0.2";

/// Counts the plays that INVITEs begin on a channel.
class PlayCounter : public gbt::GbtMediaDeviceSink {
public:
    void onBeginPlay(gbt::GbtMediaDevice*, const char*) override { ++begun; }
    void onEndPlay(gbt::GbtMediaDevice*, const char*) override {}

    std::atomic<int> begun{0};
};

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

}  // namespace
}  // namespace agent_test

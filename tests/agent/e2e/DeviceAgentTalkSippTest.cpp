// Talk and voice broadcast against real programs on 127.0.0.1 (label e2e): sipp as
// the platform that INVITEs a channel to talk, or that sends the Broadcast command and
// answers the device's own INVITE as the audio source; ffmpeg sending a 1 kHz A-law
// tone over RTP (with RTCP); tshark watching the device's RTCP receiver reports.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "DeviceAgentTestSupport.h"
#include "SippPlatform.h"
#include "TestSupport.h"

namespace agent_test {
namespace {

using testsupport::ChildProcess;
using testsupport::Transport;

constexpr int kToneBytes = 8000;    ///< one second of A-law at 8000 Hz
constexpr int kPayloadBytes = 160;  ///< the largest payload ffmpeg sends (pkt_size 172)
constexpr int kAudioMs = 30000;

/// ffmpeg's input: one second of a 1 kHz tone at 8000 Hz.
const char* const kTone = "sine=frequency=1000:sample_rate=8000:duration=1";

/// The agent, with the handle of the latest dialog it took part in.
class TalkAgent : public gbt::CGbtDeviceAgent {
public:
    void onInviteNew(gbt::InviteHandle handle, const gbt::InviteSession* session, const char* sdp,
                     int length) override {
        lastHandle = handle;
        gbt::CGbtDeviceAgent::onInviteNew(handle, session, sdp, length);
    }

    void onInviteAnswered(gbt::InviteHandle handle, const char* sdp, int length) override {
        lastHandle = handle;
        gbt::CGbtDeviceAgent::onInviteAnswered(handle, sdp, length);
    }

    std::atomic<gbt::InviteHandle> lastHandle{0};
};

/// Waits up to kScenarioMs until the program has written a whole line that pattern
/// matches.
bool waitForOutput(ChildProcess& program, const std::string& pattern) {
    const std::regex wanted(pattern);
    return !testsupport::PeerLog(program)
                .waitForLines(
                    [&](const std::string& line) { return std::regex_search(line, wanted); }, 1,
                    kScenarioMs)
                .empty();
}

/// The port of the m=audio line of the traced message that holds all of parts.
int tracedAudioPort(const std::string& traceFile, const std::vector<std::string>& parts) {
    std::vector<Traced> found = tracedMessages(
        traceFile,
        [&](const std::string& entry) {
            for (const std::string& part : parts) {
                if (!contains(entry, part)) {
                    return false;
                }
            }
            return contains(entry, "m=audio ");
        },
        1);
    if (found.empty()) {
        return 0;
    }
    const std::string& text = found[0].text;
    return std::atoi(text.c_str() + text.find("m=audio ") + 8);
}

class DeviceAgentTalkSippTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder.valid());
        ASSERT_TRUE(testsupport::havePrograms({"sipp", "ffmpeg"}));
        platformPort = testsupport::freePort(Transport::kUdp);
        ASSERT_GT(platformPort, 0);
        agent.setUserAgent("device-agent-e2e");
        // The tone as ffmpeg's own A-law encoder writes it: what must reach the talk handler.
        ASSERT_EQ(0, testsupport::run("ffmpeg -v error -f lavfi -i " + std::string(kTone) +
                                      " -c:a pcm_alaw -f alaw -y " + folder.file("tone.alaw")));
        tone = testsupport::readBytes(folder.file("tone.alaw"));
        ASSERT_EQ(static_cast<size_t>(kToneBytes), tone.size());
    }

    void TearDown() override { agent.close(); }

    /// The platform (scenario) at platformPort, the agent registered with it, and
    /// channel 1 with its talk sub-device and the talk recorder.
    void openAgent(const std::string& scenario, const std::vector<std::string>& extra = {}) {
        platform =
            startPlatform(scenarioPath(scenario), platformPort, folder.file("platform.log"), extra);
        ASSERT_NE(nullptr, platform);
        agent.setSink(&sink);
        const GBT_ServerParam server = platformRecord(platformPort);
        ASSERT_EQ(0, agent.open("127.0.0.1", 0, &server));
        Report connected;
        ASSERT_TRUE(sink.waitFor("connect", &connected, kScenarioMs));
        gbt::GbtMediaDevice* device = agent.createMediaDevice(1, kChannel1);
        ASSERT_NE(nullptr, device);
        GBT_CatalogItem item{};
        std::strcpy(item.DeviceID, kChannel1);
        std::strcpy(item.Name, "Camera 1");
        item.Status = 1;
        device->setCatalogItem(&item, kTalk1);
        device->setTalkHandler(&talk);
    }

    /// ffmpeg sending the tone in real time as A-law over RTP to port, from rtpPort
    /// (and RTCP from the next port) when not 0.
    std::unique_ptr<ChildProcess> sendTone(int port, int rtpPort = 0) {
        std::string url = "rtp://127.0.0.1:" + std::to_string(port) + "?pkt_size=172";
        if (rtpPort > 0) {
            url += "&localrtpport=" + std::to_string(rtpPort) +
                   "&localrtcpport=" + std::to_string(rtpPort + 1);
        }
        return std::make_unique<ChildProcess>(std::vector<std::string>{
            "ffmpeg", "-v", "error", "-re", "-f", "lavfi", "-i", kTone, "-c:a", "pcm_alaw", "-ar",
            "8000", "-ac", "1", "-f", "rtp", url});
    }

    /// Once every unit but the last has reached the application (the last waits for
    /// the end of the stream), the device asks the platform to end the dialog with a
    /// MESSAGE inside it; true when the application then heard the end.
    bool endOnceHeard() {
        if (!talk.waitForBytes(tone.size() - kPayloadBytes, kAudioMs)) {
            return false;
        }
        const std::string nudge = "end";
        if (!agent.sipAgent().sendCallMessage(agent.lastHandle.load(), nudge.c_str(),
                                              static_cast<int>(nudge.size()))) {
            return false;
        }
        return talk.waitForEnd();
    }

    std::string heard() const { return talk.bytes(); }
    std::string expected() const { return std::string(tone.begin(), tone.end()); }

    testsupport::ScratchFolder folder;
    LogCapture log;
    TalkRecorder talk;
    TestAgentSink sink;
    TalkAgent agent;
    int platformPort = 0;
    std::unique_ptr<ChildProcess> platform;
    testsupport::Bytes tone;
};

TEST_F(DeviceAgentTalkSippTest, TalkAudioFromFfmpegReachesTheApplicationByteForByte) {
    openAgent("sipp_device_platform.xml");
    const int sippPort = testsupport::freePort(Transport::kUdp);
    ChildProcess caller(sippArgs(
        scenarioPath("sipp_talk_invite.xml"), sippPort,
        "127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort()), 1, folder.file("talk.log"),
        {"-key", "channel", kChannel1, "-key", "audioport", "40000", "-key", "protocol", "RTP/AVP",
         "-key", "setup", "a=connection:new"}));
    ASSERT_TRUE(caller.started());
    const int port = tracedAudioPort(folder.file("talk.log"), {"message received", "SIP/2.0 200"});
    ASSERT_GT(port, 0);
    std::unique_ptr<ChildProcess> ffmpeg = sendTone(port);
    ASSERT_TRUE(endOnceHeard()) << heard().size() << " bytes heard";
    ASSERT_TRUE(caller.waitExit(kScenarioMs));
    EXPECT_EQ(0, caller.code());
    EXPECT_TRUE(expected() == heard()) << heard().size() << " bytes heard";
    EXPECT_EQ("begin data end", talk.events());
    ASSERT_EQ(1u, talk.formats().size());
    EXPECT_EQ(MCODEC_PCMA, talk.formats()[0].codec);
}

TEST_F(DeviceAgentTalkSippTest, BroadcastAudioWithRtcpReachesTheApplicationAndIsReportedOn) {
    ASSERT_TRUE(testsupport::havePrograms({"tshark"}));
    const int sourcePort = testsupport::freePort(Transport::kUdp, 2);
    ASSERT_GT(sourcePort, 0);
    openAgent("sipp_broadcast_source.xml", {"-key", "audioport", std::to_string(sourcePort)});
    // The device's reports go to the port after the one the source answered with.
    const std::string rtcpPort = std::to_string(sourcePort + 1);
    ChildProcess capture({"tshark", "-l", "-n", "-i", "lo", "-f", "udp dst port " + rtcpPort, "-d",
                          "udp.port==" + rtcpPort + ",rtcp", "-T", "fields", "-e", "rtcp.pt", "-e",
                          "rtcp.rc"});
    ASSERT_TRUE(waitForOutput(capture, "^Capturing on"));
    const int senderPort = testsupport::freePort(Transport::kUdp);
    // The command names the channel in TargetID only, with no DeviceID in its head.
    ChildProcess command(sippArgs(scenarioPath("sipp_broadcast_command.xml"), senderPort,
                                  "127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort()), 1,
                                  folder.file("command.log"),
                                  {"-key", "sn", "11", "-key", "target", kTalk1, "-key", "elements",
                                   "<SourceID>" + std::string(kServerId) + "</SourceID><TargetID>" +
                                       kTalk1 + "</TargetID>"}));
    ASSERT_TRUE(command.waitExit(kScenarioMs));
    EXPECT_EQ(0, command.code());
    // Its answer names the target, so the platform can match it to the channel.
    EXPECT_EQ(1u, receivedRequests(folder.file("platform.log"), "MESSAGE",
                                   {"<CmdType>Broadcast</CmdType>", "<SN>11</SN>",
                                    "<DeviceID>" + std::string(kTalk1) + "</DeviceID>"},
                                   1)
                      .size());
    const int port =
        tracedAudioPort(folder.file("platform.log"), {"message received", "INVITE sip:"});
    ASSERT_GT(port, 0);
    std::unique_ptr<ChildProcess> ffmpeg = sendTone(port, sourcePort);
    ASSERT_TRUE(endOnceHeard()) << heard().size() << " bytes heard";
    EXPECT_TRUE(expected() == heard()) << heard().size() << " bytes heard";
    EXPECT_EQ("begin data end", talk.events());
    ASSERT_EQ(1u, talk.formats().size());
    EXPECT_EQ(MCODEC_PCMA, talk.formats()[0].codec);
    // At the latest the report that goes with the session's BYE: a report (a sender
    // report once the channel's opening packets went out, else a receiver report)
    // with one reception report block, about the tone's source.
    EXPECT_TRUE(waitForOutput(capture, "^20[01],202(,203)?\t1$")) << capture.output();
}

}  // namespace
}  // namespace agent_test

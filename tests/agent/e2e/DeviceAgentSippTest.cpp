// The device agent against sipp playing the platform on 127.0.0.1 (label e2e): one
// sipp as the platform's address (a registrar with digest authentication, the
// receiver of keepalives and answers), a second one sending the platform's requests,
// and an application answering with fixed data. curl fetches a record URL.

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "DeviceAgentSippFixture.h"
#include "FrameFeeder.h"
#include "UdpPeer.h"

namespace agent_test {
namespace {

using DeviceAgentSippTest = DeviceAgentSippFixture;

TEST_F(DeviceAgentSippTest, RegistersThroughADigestChallengeAndKeepsAlive) {
    // A short keepalive setting, so that two beats reach the platform within kScenarioMs.
    agent.setKeepalive(2, 3);
    openAgent();
    // At least one 401 sent by the platform shows that registration went through a digest
    // challenge.
    std::vector<Traced> challenges = tracedMessages(
        folder.file("platform.log"),
        [](const std::string& entry) {
            return contains(entry, "message sent") && contains(entry, "SIP/2.0 401");
        },
        1);
    EXPECT_FALSE(challenges.empty());
    // Keepalives are MESSAGEs from kDeviceId with Status OK; two of them show the agent keeps
    // sending, and they go out as notifies.
    std::vector<Answer> beats = received(
        {"<CmdType>Keepalive</CmdType>", "<Status>OK</Status>", kDeviceId}, 2, kScenarioMs);
    ASSERT_GE(beats.size(), 2u);
    EXPECT_EQ(GBT_CMD_NOTIFY, beats[0].head.type);
}

// The platform restarts while it watches a channel: it refuses the next keepalive, the
// device's registration is lost, and the live view ends with it: a BYE reaches the
// viewer, and no RTP arrives at the receiver afterwards.
TEST_F(DeviceAgentSippTest, ALiveViewRunningAcrossALostRegistrationEndsWithAByeAndItsStream) {
    agent.setKeepalive(2, 3);
    openAgent();
    // The feeder supplies channel 1 with frames, so the live view has RTP to send to receiver.
    FrameFeeder feeder(channels[0]);
    ASSERT_TRUE(feeder.ready());

    sipua_test::UdpPeer receiver;
    // The viewer invites channel 1 with receiver's port as its RTP destination, and exits with
    // code 0 only when a BYE reaches it.
    testsupport::ChildProcess viewer(sippArgs(
        scenarioPath("sipp_live_until_bye.xml"),
        testsupport::freePort(testsupport::Transport::kUdp),
        "127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort()), 1, folder.file("live.log"),
        {"-key", "channel", kChannel1, "-key", "rtp_port", std::to_string(receiver.port()), "-key",
         "ssrc", "0100000001"}));
    ASSERT_FALSE(receiver.receive(kScenarioMs).empty()) << "no RTP before the restart";

    // The first platform goes, and the restarted scenario takes the same port, because the agent
    // is registered to platformPort.
    platform.reset();
    platform = startPlatform(scenarioPath("sipp_restarted_platform.xml"), platformPort,
                             folder.file("restarted.log"), {}, 2);
    ASSERT_NE(nullptr, platform);
    Report lost;
    // Waits for a connect report beyond the one openAgent saw; its false flag means the
    // registration is lost.
    ASSERT_TRUE(sink.waitFor("connect", &lost, 10000, 1));
    EXPECT_FALSE(lost.flag);
    ASSERT_TRUE(viewer.waitExit(kScenarioMs));
    EXPECT_EQ(0, viewer.code()) << "the viewer got no BYE";
    // What was under way when the BYE left may still arrive; 2 s later nothing does.
    const auto quiet = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    // Drains whatever is still arriving for 2 s; the count caps the loop at 1000 receives of up to
    // 100 ms each.
    for (int i = 0; i < 1000 && std::chrono::steady_clock::now() < quiet; ++i) {
        receiver.receive(100);
    }
    // A further second with no datagram shows the stream stopped with the BYE.
    EXPECT_TRUE(receiver.receive(1000).empty()) << "RTP 2 s after the BYE";
    Report again;
    // The restarted platform takes the agent back, which the next connect report shows with a true
    // flag.
    ASSERT_TRUE(sink.waitFor("connect", &again, kScenarioMs, 2));
    EXPECT_TRUE(again.flag);
}

TEST_F(DeviceAgentSippTest, EveryQueryKindIsAnsweredFromTheQueriedIdWithItsSnCmdTypeSumNumAndNum) {
    openAgent();
    const struct {
        const char* cmdType;
        const char* target;
        const char* elements;
        std::vector<int> nums;  ///< one per MESSAGE; -1 for an answer without a list
        int sumNum;             ///< -1 without SumNum
        const char* content;    ///< a text one of the answers holds
    } cases[] = {
        {"Catalog", kDeviceId, "", {1, 1, 1, 1}, 4, "<Name>Camera 1</Name>"},
        {"DeviceInfo", kDeviceId, "", {-1}, -1, "<DeviceName>Gate camera</DeviceName>"},
        {"DeviceStatus", kChannel1, "", {-1}, -1, "<Status>OK</Status>\r\n<Online>ONLINE</Online>"},
        // Four recordings, one without its end time: three go out.
        {"RecordInfo",
         kChannel1,
         "<StartTime>2023-11-14T00:00:00</StartTime><EndTime>2023-11-16T00:00:00</EndTime>",
         {2, 1},
         3,
         "<Name>recording</Name>"},
        {"Alarm",
         kDeviceId,
         "<StartAlarmPriority>1</StartAlarmPriority>",
         {2},
         2,
         "<AlarmDescription>door</AlarmDescription>"},
        // The application left the heartbeat values 0: the keepalive's go out.
        {"ConfigDownload",
         kDeviceId,
         "<ConfigType>BasicParam</ConfigType>",
         {-1},
         -1,
         "<HeartBeatCount>3</HeartBeatCount>\r\n<HeartBeatInterval>60</HeartBeatInterval>"},
        {"PresetQuery", kChannel1, "", {8, 1}, 9, "<PresetName>preset 1</PresetName>"},
    };
    // sn rises before each case, so the cases use SN 101 to 107, and received, which matches on
    // the SN, never picks up an earlier case's answers.
    int sn = 100;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdType);
        ++sn;
        ASSERT_EQ(0, sendRequest("Query", c.cmdType, c.target, sn, c.elements));
        const std::string snText = "<SN>" + std::to_string(sn) + "</SN>";
        std::vector<Answer> answers =
            received({"<CmdType>" + std::string(c.cmdType) + "</CmdType>", snText}, c.nums.size());
        ASSERT_EQ(c.nums.size(), answers.size());
        // The bodies are joined because the expected text may sit in any one MESSAGE of a split
        // answer.
        std::string bodies;
        for (const Answer& answer : answers) {
            bodies += answer.body;
        }
        EXPECT_TRUE(contains(bodies, c.content)) << bodies;
        // Every MESSAGE carries the same SumNum, while nums[i] is checked against the i-th one
        // received; for PresetQuery the first holds 8 of the 9 presets.
        for (size_t i = 0; i < answers.size(); ++i) {
            EXPECT_EQ(GBT_CMD_RESPONSE, answers[i].head.type);
            // A platform files the answer (a channel's records, its presets) under it.
            EXPECT_STREQ(c.target, answers[i].head.deviceId);
            EXPECT_STREQ(c.cmdType, answers[i].head.cmdType);
            EXPECT_EQ(sn, answers[i].head.sn);
            EXPECT_EQ(c.sumNum, answers[i].sumNum);
            EXPECT_EQ(c.nums[i], answers[i].num);
        }
    }
}

TEST_F(DeviceAgentSippTest, ControlsReachTheApplicationAndThoseAwaitingAResultAreAnswered) {
    openAgent();
    const struct {
        const char* root;
        const char* cmdType;
        const char* elements;
        const char* call;
        const char* result;  ///< "" for no answer
    } cases[] = {
        {"Control", "DeviceControl", "<PTZCmd>A50F010800FA00B7</PTZCmd>", "ptzCmd", ""},
        {"Control", "DeviceControl", "<RecordCmd>Record</RecordCmd>", "recordCmd", "OK"},
        {"Control", "DeviceControl", "<GuardCmd>Arm</GuardCmd>", "", "ERROR"},
        {"Control", "DeviceControl", "<HomePosition><Enabled>0</Enabled></HomePosition>",
         "setHomePosition", "OK"},
        {"Control", "DeviceConfig", "<BasicParam><Name>Gate</Name></BasicParam>", "deviceConfig",
         "OK"},
    };
    int sn = 200;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elements);
        ++sn;
        // Counts the calls before the request, so exactly one more call shows that the request
        // reached the application.
        const size_t calls = handler.calls().size();
        ASSERT_EQ(0, sendRequest(c.root, c.cmdType, kChannel1, sn, c.elements));
        // An empty result means no answer is awaited, as for the PTZ command; GuardCmd is answered
        // ERROR without any handler call.
        if (*c.result != '\0') {
            std::vector<Answer> answers = received(
                {"<CmdType>" + std::string(c.cmdType) + "</CmdType>", "<SN>" + std::to_string(sn)},
                1);
            ASSERT_EQ(1u, answers.size());
            EXPECT_EQ(c.result, answers[0].result);
            EXPECT_STREQ(kChannel1, answers[0].head.deviceId);
        }
        // An empty call means the request must not reach the application, so the call count stays
        // the same.
        if (*c.call != '\0') {
            EXPECT_TRUE(handler.waitForCalls(calls + 1));
            ASSERT_EQ(calls + 1, handler.calls().size());
            EXPECT_EQ(c.call, handler.calls().back().what);
        } else {
            EXPECT_EQ(calls, handler.calls().size());
        }
    }
    // The PTZ command's text reaches the handler exactly as sent, and Enabled 0 arrives as the
    // home position's value.
    EXPECT_EQ("A50F010800FA00B7", handler.calls("ptzCmd").at(0).text);
    EXPECT_EQ(0, handler.calls("setHomePosition").at(0).value);
}

TEST_F(DeviceAgentSippTest, AControlWithAToTagOfNoDialogReachesTheApplication) {
    openAgent();
    // This scenario sends a control to kChannel1 with SN 501 whose To tag matches no dialog; the
    // agent must still hand it to the application.
    ASSERT_EQ(0, runRequests("sipp_message_stray_tag.xml",
                             {"-key", "target", kChannel1, "-key", "sn", "501"}));
    ASSERT_TRUE(handler.waitForCalls(1));
    const std::vector<HandlerCall> calls = handler.calls("ptzCmd");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ(kChannel1, calls[0].deviceId);
    EXPECT_EQ("A50F010800FA00B7", calls[0].text);
}

TEST_F(DeviceAgentSippTest, APositionQueryIsFollowedByReportsOfTheChannel) {
    openAgent();
    // Interval 1 asks for repeated position reports of channel 1; two matching ones must arrive
    // within kScenarioMs.
    ASSERT_EQ(0, sendRequest("Query", "MobilePosition", kChannel1, 301, "<Interval>1</Interval>"));
    std::vector<Answer> reports =
        received({"<CmdType>MobilePosition</CmdType>", "<DeviceID>" + std::string(kChannel1)}, 2,
                 kScenarioMs);
    ASSERT_GE(reports.size(), 2u);
    EXPECT_EQ(GBT_CMD_NOTIFY, reports[0].head.type);
    // Different SNs show that these are separate notifies rather than one repeated message.
    EXPECT_NE(reports[0].head.sn, reports[1].head.sn);
}

TEST_F(DeviceAgentSippTest, TheUrlOfARecordingServesItsFileOverHttp) {
    // a.ps is written under records(), where fixedData put the first recording's path, and that
    // folder is served under /record.
    ASSERT_TRUE(std::filesystem::create_directories(records()));
    const std::string content = "program stream bytes of a.ps";
    folder.write("records/a.ps", content);
    ASSERT_TRUE(agent.addHttpFolder(records().c_str(), "/record"));
    // The HTTP server gets port 0; the URL in the answer carries the port actually used.
    ASSERT_TRUE(agent.startHttpServer(0, folder.path().c_str()));
    openAgent();
    // This query has no time range, and the answer still comes as two MESSAGEs.
    ASSERT_EQ(0, sendRequest("Query", "RecordInfo", kChannel1, 401, ""));
    std::vector<Answer> answers = received({"<CmdType>RecordInfo</CmdType>", "<SN>401</SN>"}, 2);
    ASSERT_EQ(2u, answers.size());
    const std::string body = answers[0].body;
    const size_t begin = body.find("<Url>");
    const size_t end = body.find("</Url>");
    ASSERT_NE(std::string::npos, begin);
    // begin + 5 skips the five characters of <Url>; for the body "<Url>h</Url>", begin 0 and end 6
    // give a length of 1, which is the "h".
    const std::string url = body.substr(begin + 5, end - begin - 5);
    EXPECT_TRUE(contains(url, "/record/a.ps")) << url;
    std::string fetched;
    // curl limits itself to 10 s and run waits up to 20 s; the fetched bytes must equal the file's
    // content.
    EXPECT_EQ(0, testsupport::run("curl -sS --max-time 10 '" + url + "'", &fetched, 20000));
    EXPECT_EQ(content, fetched);
    agent.stopHttpServer();
}

}  // namespace
}  // namespace agent_test

// The platform's DeviceControl commands through the device agent, against a bare
// platform peer on 127.0.0.1: what reaches the application and what is answered.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DeviceAgentTestSupport.h"

namespace agent_test {
namespace {

// Each test starts with kChannel1 added under 3, which is the id the handler calls below expect
// for that channel.
class DeviceAgentControlTest : public DeviceAgentFixture {
protected:
    void SetUp() override {
        DeviceAgentFixture::SetUp();
        addChannel(3, kChannel1);
    }

    // Wraps the elements in a DeviceControl Control request for deviceId, which defaults to the
    // channel, and returns what the platform got back.
    std::vector<Answer> control(const std::string& elements,
                                const std::string& deviceId = kChannel1) {
        return request(requestBody("Control", "DeviceControl", deviceId, elements));
    }
};

/// The one answer is a DeviceControl Response of SN 7 from deviceId; its Result.
std::string resultOf(const std::vector<Answer>& answers, const std::string& deviceId = kChannel1) {
    // With no answer or more than one, the failure is recorded and an empty string is returned, so
    // the caller's comparison of the Result also fails.
    if (answers.size() != 1) {
        ADD_FAILURE() << answers.size() << " answers";
        return {};
    }
    EXPECT_EQ(GBT_CMD_RESPONSE, answers[0].head.type);
    EXPECT_STREQ("DeviceControl", answers[0].head.cmdType);
    EXPECT_EQ(7, answers[0].head.sn);
    EXPECT_EQ(deviceId, answers[0].head.deviceId);
    return answers[0].result;
}

TEST_F(DeviceAgentControlTest, APtzCommandReachesTheApplicationAsItsEightBytesUnanswered) {
    // Expects no answer at all. The handler gets the command text unchanged, and the
    // ControlPriority 5 from Info as its value.
    EXPECT_TRUE(control("<PTZCmd>A50F010800FA00B7</PTZCmd>\r\n<Info>\r\n<ControlPriority>5"
                        "</ControlPriority>\r\n</Info>\r\n")
                    .empty());
    std::vector<HandlerCall> calls = handler.calls("ptzCmd");
    ASSERT_EQ(1u, calls.size());
    EXPECT_EQ("A50F010800FA00B7", calls[0].text);
    EXPECT_EQ(3, calls[0].id);
    EXPECT_EQ(kChannel1, calls[0].deviceId);
    EXPECT_EQ(5, calls[0].value);
}

TEST_F(DeviceAgentControlTest, CommandsWithoutAResultReachTheApplicationUnanswered) {
    // value tells DragZoomIn (0) from DragZoomOut (1). text joins the six numbers in element
    // order: Length, Width, MidPointX, MidPointY, LengthX, LengthY. The names IFrameCmd, IFameCmd
    // and IFrame all lead to forceKeyFrame with empty text.
    const struct {
        const char* elements;
        const char* call;
        int value;
        const char* text;
    } cases[] = {
        {"<TeleBoot>Boot</TeleBoot>\r\n", "TeleBoot", 0, "Boot"},
        {"<IFrameCmd>Send</IFrameCmd>\r\n", "forceKeyFrame", 0, ""},
        {"<IFameCmd>Send</IFameCmd>\r\n", "forceKeyFrame", 0, ""},
        {"<IFrame>Send</IFrame>\r\n", "forceKeyFrame", 0, ""},
        {"<DragZoomIn>\r\n<Length>10</Length>\r\n<Width>20</Width>\r\n<MidPointX>3</MidPointX>\r\n"
         "<MidPointY>4</MidPointY>\r\n<LengthX>5</LengthX>\r\n<LengthY>6</LengthY>\r\n"
         "</DragZoomIn>\r\n",
         "dragZoom", 0, "10,20,3,4,5,6"},
        {"<DragZoomOut>\r\n<Length>11</Length>\r\n<Width>21</Width>\r\n<MidPointX>1</MidPointX>\r\n"
         "<MidPointY>2</MidPointY>\r\n<LengthX>7</LengthX>\r\n<LengthY>8</LengthY>\r\n"
         "</DragZoomOut>\r\n",
         "dragZoom", 1, "11,21,1,2,7,8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.elements);
        // Counted before the call, because forceKeyFrame and dragZoom each come up in several
        // cases. Each case must add exactly one call.
        const size_t before = handler.calls(c.call).size();
        EXPECT_TRUE(control(c.elements).empty());
        std::vector<HandlerCall> calls = handler.calls(c.call);
        ASSERT_EQ(before + 1, calls.size());
        EXPECT_EQ(3, calls.back().id);
        EXPECT_EQ(kChannel1, calls.back().deviceId);
        EXPECT_EQ(c.value, calls.back().value);
        EXPECT_EQ(c.text, calls.back().text);
    }
}

TEST_F(DeviceAgentControlTest, RecordAndGuardWordsReachTheApplicationAndItsResultIsAnswered) {
    // RecordCmd Record gives 1 and StopRecord gives 0. GuardCmd SetGuard gives 0 and ResetGuard
    // gives 1.
    const struct {
        const char* elements;
        const char* call;
        int value;
    } cases[] = {
        {"<RecordCmd>Record</RecordCmd>\r\n", "recordCmd", 1},
        {"<RecordCmd>StopRecord</RecordCmd>\r\n", "recordCmd", 0},
        {"<GuardCmd>SetGuard</GuardCmd>\r\n", "guardCmd", 0},
        {"<GuardCmd>ResetGuard</GuardCmd>\r\n", "guardCmd", 1},
    };
    for (bool ok : {true, false}) {
        // answers.control decides the handler's result. The Result must follow it (OK when true,
        // ERROR when false), while the value mapping stays the same in both runs.
        handler.change([&](HandlerAnswers& answers) { answers.control = ok; });
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.elements) + (ok ? " ok" : " refused"));
            EXPECT_EQ(ok ? "OK" : "ERROR", resultOf(control(c.elements)));
            // The last handler call of any kind, which is the one the control just made.
            HandlerCall call = handler.calls().back();
            EXPECT_EQ(c.call, call.what);
            EXPECT_EQ(c.value, call.value);
            EXPECT_EQ(3, call.id);
        }
    }
}

TEST_F(DeviceAgentControlTest, UnknownRecordAndGuardWordsAreAnsweredErrorWithoutTheApplication) {
    // Words are compared exactly: a case change, another word or an empty element is refused
    // before any handler call.
    for (const char* elements :
         {"<RecordCmd>Recording</RecordCmd>\r\n", "<RecordCmd></RecordCmd>\r\n",
          "<GuardCmd>setguard</GuardCmd>\r\n", "<GuardCmd>Arm</GuardCmd>\r\n"}) {
        SCOPED_TRACE(elements);
        EXPECT_EQ("ERROR", resultOf(control(elements)));
    }
    EXPECT_TRUE(handler.calls().empty());
}

TEST_F(DeviceAgentControlTest, AlarmAndHomePositionCommandsAreAnsweredWithTheApplicationsResult) {
    const struct {
        const char* elements;
        const char* call;
        int value;
        const char* text;
    } cases[] = {
        {"<AlarmCmd>ResetAlarm</AlarmCmd>\r\n", "alarmCmd", 0, "ResetAlarm"},
        {"<HomePosition>\r\n<Enabled>1</Enabled>\r\n<ResetTime>30</ResetTime>\r\n<PresetIndex>2"
         "</PresetIndex>\r\n</HomePosition>\r\n",
         "setHomePosition", 1, "30,2"},
        {"<HomePosition><Enabled>0</Enabled></HomePosition>\r\n", "setHomePosition", 0, "0,0"},
    };
    for (bool ok : {true, false}) {
        handler.change([&](HandlerAnswers& answers) { answers.control = ok; });
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.elements) + (ok ? " ok" : " refused"));
            EXPECT_EQ(ok ? "OK" : "ERROR", resultOf(control(c.elements)));
            HandlerCall call = handler.calls().back();
            EXPECT_EQ(c.call, call.what);
            EXPECT_EQ(c.value, call.value);
            EXPECT_EQ(c.text, call.text);
        }
    }
}

TEST_F(DeviceAgentControlTest,
       ControlsOfTheOwnOrAnUnknownIdReachTheApplicationAndAreAnsweredFromIt) {
    const struct {
        const char* deviceId;
        int id;
    } cases[] = {{kDeviceId, -2}, {"34020000001320000999", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceId);
        EXPECT_EQ("OK",
                  resultOf(control("<RecordCmd>Record</RecordCmd>\r\n", c.deviceId), c.deviceId));
        EXPECT_EQ(c.id, handler.calls("recordCmd").back().id);
    }
}

TEST_F(DeviceAgentControlTest, AnUnknownControlGoesToTheApplicationsMessageHandler) {
    // An element with no mapping of its own, here LensCmd, goes to handleMessage with id -1. The
    // one answer carries messageBody.
    handler.change([](HandlerAnswers& answers) {
        answers.message = true;
        answers.messageBody = "<Response>zoomed</Response>";
    });
    std::vector<Answer> answers = control("<LensCmd>Zoom</LensCmd>\r\n");
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("<Response>zoomed</Response>", answers[0].body);
    EXPECT_EQ(-1, handler.calls("handleMessage").back().id);

    // With messageBody emptied, an answer is still sent, with an empty body.
    handler.change([](HandlerAnswers& answers) { answers.messageBody.clear(); });
    answers = control("<LensCmd>Zoom</LensCmd>\r\n");
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("", answers[0].body);
}

TEST_F(DeviceAgentControlTest, WithoutAMessageHandlerOnlyCommandsAwaitingAResultAreAnsweredError) {
    // With no message handler, commands that wait for a Result are answered ERROR. PTZCmd and the
    // unmapped LensCmd get no answer, and no handler call is recorded.
    agent.setMessageHandler(nullptr);
    EXPECT_EQ("ERROR", resultOf(control("<RecordCmd>Record</RecordCmd>\r\n")));
    EXPECT_EQ("ERROR", resultOf(control("<HomePosition><Enabled>0</Enabled></HomePosition>\r\n")));
    EXPECT_TRUE(control("<PTZCmd>A50F010800FA00B7</PTZCmd>\r\n").empty());
    EXPECT_TRUE(control("<LensCmd>Zoom</LensCmd>\r\n").empty());
    EXPECT_TRUE(handler.calls().empty());
}

}  // namespace
}  // namespace agent_test

// The platform's MANSCDP queries through the device agent, against a bare platform
// peer on 127.0.0.1: which channel id the application hears, what it is asked and
// how its answers are split over MESSAGEs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "DeviceAgentTestSupport.h"
#include "GbtCodes.h"
#include "GbtDecoder.h"
#include "GbtXml.h"

namespace agent_test {
namespace {

// Builds a record for kChannel1 named "rec" plus n, with the given times and a URL that is already
// set. The last URL test shows that the agent passes such a URL through unchanged.
GBT_RecordItem recordItem(int n, int64_t start, int64_t end) {
    GBT_RecordItem item{};
    std::strcpy(item.DeviceID, kChannel1);
    std::snprintf(item.Name, sizeof item.Name, "rec%d", n);
    item.StartTime = start;
    item.EndTime = end;
    std::strcpy(item.Url, "http://elsewhere/rec");
    return item;
}

// The records are consecutive 600-second spans. Item i starts at 1700000000 + 600*i and ends 600
// later, so item 2 runs from 1700001200 to 1700001800. Both times are nonzero, so no item is
// dropped.
std::vector<GBT_RecordItem> recordItems(int count) {
    std::vector<GBT_RecordItem> items;
    for (int i = 0; i < count; ++i) {
        items.push_back(recordItem(i, 1700000000 + 600 * i, 1700000600 + 600 * i));
    }
    return items;
}

/// The record items of answers, in order.
std::vector<GBT_RecordItem> recordsOf(const std::vector<Answer>& answers) {
    std::vector<GBT_RecordItem> all;
    for (const Answer& answer : answers) {
        tinyxml2::XMLDocument document;
        document.Parse(answer.body.c_str(), answer.body.size());
        GBT_RecordItem items[4] = {};
        int32_t sumNum = 0;
        int32_t count = 0;
        gbt::decodeRecordItems(document, &sumNum, items, 4, &count);
        all.insert(all.end(), items, items + count);
    }
    return all;
}

/// Every answer has this CmdType, SN 7, SumNum sumNum; their Nums, in order.
std::vector<int> numsOf(const std::vector<Answer>& answers, const char* cmdType, int sumNum) {
    std::vector<int> nums;
    for (const Answer& answer : answers) {
        EXPECT_STREQ(cmdType, answer.head.cmdType);
        EXPECT_EQ(7, answer.head.sn);
        EXPECT_EQ(GBT_CMD_RESPONSE, answer.head.type);
        EXPECT_EQ(sumNum, answer.sumNum);
        nums.push_back(answer.num);
    }
    return nums;
}

// Every query test starts with kChannel1 at channel index 3, which has the talk sub-device kTalk1,
// and kChannel2 at index 4, which has none.
class DeviceAgentQueryTest : public DeviceAgentFixture {
protected:
    void SetUp() override {
        DeviceAgentFixture::SetUp();
        addChannel(3, kChannel1, kTalk1);
        addChannel(4, kChannel2);
    }
};

// The catalog goes out as four messages, each with Num 1 and SumNum 4: the own entry, kChannel1,
// kTalk1 and kChannel2. Every head names kDeviceId. The talk entry's parent is kChannel1, and
// every other entry's parent is kDeviceId.
TEST_F(DeviceAgentQueryTest, CatalogSendsTheOwnEntryThenEachChannelAndItsTalkEntryOnePerMessage) {
    std::vector<Answer> answers = request(requestBody("Query", "Catalog", kDeviceId));
    ASSERT_EQ(4u, answers.size());
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), numsOf(answers, "Catalog", 4));
    const char* const expected[] = {kDeviceId, kChannel1, kTalk1, kChannel2};
    for (size_t i = 0; i < answers.size(); ++i) {
        tinyxml2::XMLDocument document;
        document.Parse(answers[i].body.c_str(), answers[i].body.size());
        GBT_CatalogItem item{};
        int32_t sumNum = 0;
        int32_t count = 0;
        gbt::decodeCatalogItems(document, &sumNum, &item, 1, &count);
        EXPECT_STREQ(expected[i], item.DeviceID);
        EXPECT_STREQ(kDeviceId, answers[i].head.deviceId);
        // Index 2 is the talk entry, the only one whose parent is a channel.
        EXPECT_STREQ(i == 2 ? kChannel1 : kDeviceId, item.ParentID);
    }
}

// Channel 0 with the own id stands in for the own entry. The total is therefore 4 (own id,
// kChannel1, kTalk1, kChannel2) and not 5.
TEST_F(DeviceAgentQueryTest, ACatalogOfADeviceWhoseOwnIdIsAChannelHasNoSeparateOwnEntry) {
    ASSERT_NE(nullptr, addChannel(0, kDeviceId));
    std::vector<Answer> answers = request(requestBody("Query", "Catalog", kDeviceId));
    EXPECT_EQ((std::vector<int>{1, 1, 1, 1}), numsOf(answers, "Catalog", 4));
}

// For record, preset and PTZ requests alike, the handler gets the channel index for a channel id
// (3 or 4), -2 for the own id and -1 for an unknown id. In every case it also gets the device id
// exactly as it was sent.
TEST_F(DeviceAgentQueryTest, TheChannelIdNamesTheChannelIndexTheOwnDeviceOrNone) {
    const struct {
        const char* deviceId;
        int id;
    } cases[] = {{kChannel1, 3}, {kChannel2, 4}, {kDeviceId, -2}, {"34020000001320000999", -1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.deviceId);
        request(requestBody("Query", "RecordInfo", c.deviceId));
        request(requestBody("Query", "PresetQuery", c.deviceId));
        request(requestBody("Control", "DeviceControl", c.deviceId,
                            "<PTZCmd>A50F010800FA00B7</PTZCmd>\r\n"));
        // The three call names match the three requests above, one call each.
        for (const char* what : {"QueryRecordInfo", "QueryPreset", "ptzCmd"}) {
            std::vector<HandlerCall> calls = handler.calls(what);
            ASSERT_FALSE(calls.empty()) << what;
            EXPECT_EQ(c.id, calls.back().id) << what;
            EXPECT_EQ(c.deviceId, calls.back().deviceId) << what;
        }
    }
}

// For an unknown id, each of these four requests gets one ERROR answer that repeats the CmdType,
// the id and SN 7. The handler is never asked, so its call list stays empty.
TEST_F(DeviceAgentQueryTest, QueriesOfAnUnknownDeviceAreAnsweredErrorWithoutAskingTheApplication) {
    const std::string unknown = "34020000001320000999";
    const struct {
        const char* root;
        const char* cmdType;
        const char* elements;
    } cases[] = {
        {"Query", "DeviceInfo", ""},
        {"Query", "DeviceStatus", ""},
        {"Query", "ConfigDownload", "<ConfigType>BasicParam</ConfigType>\r\n"},
        {"Control", "DeviceConfig", "<BasicParam><Name>x</Name></BasicParam>\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdType);
        std::vector<Answer> answers = request(requestBody(c.root, c.cmdType, unknown, c.elements));
        ASSERT_EQ(1u, answers.size());
        EXPECT_STREQ(c.cmdType, answers[0].head.cmdType);
        EXPECT_EQ(unknown, answers[0].head.deviceId);
        EXPECT_EQ(7, answers[0].head.sn);
        EXPECT_EQ("ERROR", answers[0].result);
    }
    EXPECT_TRUE(handler.calls().empty());
}

// When the handler fills the answers, DeviceInfo for a channel and DeviceStatus for the own id
// each get one message. When the handler declines, neither query gets any reply.
TEST_F(DeviceAgentQueryTest, DeviceInfoAndStatusAreAnsweredOnlyWhenTheApplicationAnswers) {
    handler.change([](HandlerAnswers& answers) {
        std::strcpy(answers.info.Name, "Gate camera");
        answers.status.Online = 1;
        answers.status.Status = 1;
    });
    std::vector<Answer> info = request(requestBody("Query", "DeviceInfo", kChannel1));
    ASSERT_EQ(1u, info.size());
    EXPECT_STREQ(kChannel1, info[0].head.deviceId);
    // The Name the handler filled appears as the DeviceName element.
    EXPECT_NE(std::string::npos, info[0].body.find("<DeviceName>Gate camera</DeviceName>"));
    std::vector<Answer> status = request(requestBody("Query", "DeviceStatus", kDeviceId));
    ASSERT_EQ(1u, status.size());
    // Online = 1 is written out as ONLINE.
    EXPECT_NE(std::string::npos, status[0].body.find("<Online>ONLINE</Online>"));

    handler.change([](HandlerAnswers& answers) {
        answers.deviceInfo = false;
        answers.deviceStatus = false;
    });
    EXPECT_TRUE(request(requestBody("Query", "DeviceInfo", kChannel1)).empty());
    EXPECT_TRUE(request(requestBody("Query", "DeviceStatus", kChannel1)).empty());
}

// Records go two per message: 5 records give Nums 2, 2, 1, and 2 records give one message. Even 0
// records give one message, with Num 0. Every message carries the total as SumNum, and the decoded
// names come back in order.
TEST_F(DeviceAgentQueryTest, RecordsGoTwoPerMessageAndEveryMessageCarriesTheirTotal) {
    const struct {
        int count;
        std::vector<int> nums;
    } cases[] = {{5, {2, 2, 1}}, {2, {2}}, {0, {0}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.count);
        handler.change([&](HandlerAnswers& answers) { answers.records = recordItems(c.count); });
        std::vector<Answer> answers = request(requestBody("Query", "RecordInfo", kChannel1));
        EXPECT_EQ(c.nums, numsOf(answers, "RecordInfo", c.count));
        std::vector<GBT_RecordItem> items = recordsOf(answers);
        ASSERT_EQ(static_cast<size_t>(c.count), items.size());
        for (int i = 0; i < c.count; ++i) {
            EXPECT_EQ("rec" + std::to_string(i), std::string(items[i].Name));
        }
    }
}

// A query with an empty DeviceID is answered under the own id.
TEST_F(DeviceAgentQueryTest, RecordAndPresetAnswersNameTheIdTheQueryNamed) {
    // A platform files the list under the DeviceID of the answer's head. Three
    // records and nine presets take two messages each.
    handler.change([](HandlerAnswers& answers) {
        answers.records = recordItems(3);
        answers.presets.resize(9);
    });
    const struct {
        const char* cmdType;
        const char* queried;
        const char* named;
    } cases[] = {
        {"RecordInfo", kChannel1, kChannel1},  {"RecordInfo", kDeviceId, kDeviceId},
        {"RecordInfo", "", kDeviceId},         {"PresetQuery", kChannel2, kChannel2},
        {"PresetQuery", kDeviceId, kDeviceId}, {"PresetQuery", "", kDeviceId},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.cmdType) + " of '" + c.queried + "'");
        std::vector<Answer> answers = request(requestBody("Query", c.cmdType, c.queried));
        // Three records at two per message and nine presets at eight per message each take exactly
        // two messages.
        ASSERT_EQ(2u, answers.size());
        for (const Answer& answer : answers) {
            EXPECT_STREQ(c.named, answer.head.deviceId);
            EXPECT_STREQ(c.cmdType, answer.head.cmdType);
            EXPECT_EQ(GBT_CMD_RESPONSE, answer.head.type);
            EXPECT_EQ(7, answer.head.sn);
        }
    }
}

// Records missing a start or an end time are dropped before counting. Of these four, rec1 and rec2
// go, so one message with SumNum 2 holds rec0 and rec3. A single record with neither time still
// yields one answer, with SumNum 0.
TEST_F(DeviceAgentQueryTest, RecordsWithoutBothTimesAreLeftOutAndNotCounted) {
    handler.change([](HandlerAnswers& answers) {
        answers.records = {recordItem(0, 1700000000, 1700000600), recordItem(1, 1700000000, 0),
                           recordItem(2, 0, 1700000600), recordItem(3, 1700001200, 1700001800)};
    });
    std::vector<Answer> answers = request(requestBody("Query", "RecordInfo", kChannel1));
    EXPECT_EQ((std::vector<int>{2}), numsOf(answers, "RecordInfo", 2));
    std::vector<GBT_RecordItem> items = recordsOf(answers);
    ASSERT_EQ(2u, items.size());
    EXPECT_STREQ("rec0", items[0].Name);
    EXPECT_STREQ("rec3", items[1].Name);

    handler.change([](HandlerAnswers& answers) { answers.records = {recordItem(1, 0, 0)}; });
    EXPECT_EQ((std::vector<int>{0}),
              numsOf(request(requestBody("Query", "RecordInfo", kChannel1)), "RecordInfo", 0));
}

// Each list is filled to exactly its capacity, but the handler claims 1000 items. The agent cuts
// the count to the capacity, logs the cut, and sends the expected number of messages, each with
// SumNum equal to the capacity and with Nums that add up to it.
TEST_F(DeviceAgentQueryTest, ListCountsBeyondTheirCapacityAreCutAndTheCutIsLogged) {
    const struct {
        const char* cmdType;
        int capacity;
        size_t messages;
    } cases[] = {{"RecordInfo", GBT_MAX_RECORD_ITEMS, 32},
                 {"Alarm", GBT_MAX_ALARMS, 32},
                 {"PresetQuery", GBT_MAX_PRESETS, 32}};
    handler.change([](HandlerAnswers& answers) {
        answers.records = recordItems(GBT_MAX_RECORD_ITEMS);
        answers.alarms.assign(GBT_MAX_ALARMS, GBT_Alarm{});
        answers.presets.assign(GBT_MAX_PRESETS, GBT_PresetItem{});
        answers.listCount = 1000;
    });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.cmdType);
        std::vector<Answer> answers = request(requestBody("Query", c.cmdType, kChannel1));
        ASSERT_EQ(c.messages, answers.size());
        int items = 0;
        for (const Answer& answer : answers) {
            EXPECT_EQ(c.capacity, answer.sumNum);
            items += answer.num;
        }
        EXPECT_EQ(c.capacity, items);
        EXPECT_TRUE(log.contains("1000 items cut to " + std::to_string(c.capacity)));
    }
    // There is one handler call per query, in the order of the cases, and each records the
    // capacity of its list.
    std::vector<HandlerCall> calls = handler.calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(GBT_MAX_RECORD_ITEMS, calls[0].value);
    EXPECT_EQ(GBT_MAX_ALARMS, calls[1].value);
    EXPECT_EQ(GBT_MAX_PRESETS, calls[2].value);
}

// 20 presets at eight per message give Nums 8, 8, 4 with SumNum 20, and the handler's text is the
// queried channel id. With no presets, one message with Num 0 still goes out.
TEST_F(DeviceAgentQueryTest, PresetsGoEightPerMessageWithTheQueriedDeviceId) {
    std::vector<GBT_PresetItem> presets(20);
    for (int i = 0; i < 20; ++i) {
        presets[i].PresetID = i + 1;
    }
    handler.change([&](HandlerAnswers& answers) { answers.presets = presets; });
    std::vector<Answer> answers = request(requestBody("Query", "PresetQuery", kChannel1));
    EXPECT_EQ((std::vector<int>{8, 8, 4}), numsOf(answers, "PresetQuery", 20));
    EXPECT_EQ(kChannel1, handler.calls("QueryPreset").back().text);

    handler.change([](HandlerAnswers& answers) { answers.presets.clear(); });
    EXPECT_EQ((std::vector<int>{0}),
              numsOf(request(requestBody("Query", "PresetQuery", kChannel1)), "PresetQuery", 0));
}

// Three alarms at two per message give Nums 2 and 1. The second alarm's time of 0 is replaced in
// its message by a time between the start of the request and now, while the first alarm keeps
// 1700000000.
TEST_F(DeviceAgentQueryTest, AlarmsGoTwoPerMessageAndAnAlarmWithoutATimeGetsTheCurrentOne) {
    std::vector<GBT_Alarm> alarms(3);
    for (GBT_Alarm& alarm : alarms) {
        std::strcpy(alarm.DeviceID, kChannel1);
        alarm.AlarmTime = 1700000000;
        alarm.AlarmPriority = 1;
        alarm.AlarmMethod = 2;
    }
    alarms[1].AlarmTime = 0;
    handler.change([&](HandlerAnswers& answers) { answers.alarms = alarms; });
    // This reading, taken before the request, is the lower bound for the time the agent fills in.
    const int64_t before = gbtTimeNow();
    std::vector<Answer> answers = request(requestBody("Query", "Alarm", kChannel1));
    EXPECT_EQ((std::vector<int>{2, 1}), numsOf(answers, "Alarm", 3));
    tinyxml2::XMLDocument document;
    document.Parse(answers[0].body.c_str(), answers[0].body.size());
    GBT_Alarm read[2] = {};
    int32_t sumNum = 0;
    int32_t count = 0;
    gbt::decodeAlarmItems(document, &sumNum, read, 2, &count);
    ASSERT_EQ(2, count);
    EXPECT_EQ(1700000000, read[0].AlarmTime);
    EXPECT_GE(read[1].AlarmTime, before);
    EXPECT_LE(read[1].AlarmTime, gbtTimeNow());
}

// With the records folder served under /record, a file inside it maps to the base plus
// /record/cam1/a.ps, and a file outside it maps to the bare base. A record whose URL is already
// set keeps that URL in the RecordInfo answer.
TEST_F(DeviceAgentQueryTest, ARecordWithoutUrlGetsTheHttpUrlOfItsFileAndOthersKeepTheirs) {
    const std::string records = folder.file("records");
    ASSERT_TRUE(agent.addHttpFolder(records.c_str(), "/record"));
    ASSERT_TRUE(agent.startHttpServer(0, folder.path().c_str()));
    const std::string inFolder = recordUrlOf(records + "/cam1/a.ps");
    const std::string prefix = "http://127.0.0.1:";
    ASSERT_EQ(0u, inFolder.find(prefix)) << inFolder;
    const std::string base = inFolder.substr(0, inFolder.find('/', prefix.size()));
    EXPECT_EQ(base + "/record/cam1/a.ps", inFolder);
    EXPECT_EQ(base, recordUrlOf("/elsewhere/b.ps"));

    handler.change([](HandlerAnswers& answers) { answers.records = recordItems(1); });
    std::vector<GBT_RecordItem> kept =
        recordsOf(request(requestBody("Query", "RecordInfo", kChannel1)));
    ASSERT_EQ(1u, kept.size());
    EXPECT_STREQ("http://elsewhere/rec", kept[0].Url);
}

// ConfigType lists types separated by '/'. Each listed type that the handler fills gets its own
// answer, in the listed order. If no type is filled, the type is unknown or ConfigType is absent,
// a single ERROR answer goes out.
TEST_F(DeviceAgentQueryTest, ConfigDownloadAnswersEachTypeTheApplicationFillsOrOneError) {
    const struct {
        const char* name;
        const char* elements;
        bool basic;
        bool video;
        std::vector<std::string> bodies;  ///< an element each answer holds
    } cases[] = {
        {"both types",
         "<ConfigType>BasicParam/VideoParamOpt</ConfigType>\r\n",
         true,
         true,
         {"<BasicParam>", "<VideoParamOpt>"}},
        {"one filled",
         "<ConfigType>BasicParam/VideoParamOpt</ConfigType>\r\n",
         false,
         true,
         {"<VideoParamOpt>"}},
        {"none filled",
         "<ConfigType>BasicParam/VideoParamOpt</ConfigType>\r\n",
         false,
         false,
         {"<Result>ERROR</Result>"}},
        {"unknown type",
         "<ConfigType>SnapShot</ConfigType>\r\n",
         true,
         true,
         {"<Result>ERROR</Result>"}},
        {"no ConfigType", "", true, true, {"<Result>ERROR</Result>"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handler.change([&](HandlerAnswers& answers) {
            answers.basicParam = c.basic;
            answers.videoParamOpt = c.video;
        });
        std::vector<Answer> answers =
            request(requestBody("Query", "ConfigDownload", kChannel1, c.elements));
        ASSERT_EQ(c.bodies.size(), answers.size());
        for (size_t i = 0; i < answers.size(); ++i) {
            EXPECT_NE(std::string::npos, answers[i].body.find(c.bodies[i])) << answers[i].body;
            EXPECT_STREQ("ConfigDownload", answers[i].head.cmdType);
            EXPECT_STREQ(kChannel1, answers[i].head.deviceId);
        }
    }
}

// The keepalive is set to interval 30 and count 4. A zero interval or count in the handler's
// BasicParam is answered with 30 or 4, while nonzero values pass through; for example, {0, 5}
// gives count 5 and interval 30.
TEST_F(DeviceAgentQueryTest, ZeroHeartbeatValuesAreAnsweredWithThoseTheDeviceKeepsAliveWith) {
    agent.setKeepalive(30, 4);
    const struct {
        int interval;
        int count;
        const char* expected;
    } cases[] = {
        {0, 0, "<HeartBeatCount>4</HeartBeatCount>\r\n<HeartBeatInterval>30</HeartBeatInterval>"},
        {20, 0, "<HeartBeatCount>4</HeartBeatCount>\r\n<HeartBeatInterval>20</HeartBeatInterval>"},
        {0, 5, "<HeartBeatCount>5</HeartBeatCount>\r\n<HeartBeatInterval>30</HeartBeatInterval>"},
        {60, 3, "<HeartBeatCount>3</HeartBeatCount>\r\n<HeartBeatInterval>60</HeartBeatInterval>"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        handler.change([&](HandlerAnswers& answers) {
            answers.basic.HeartBeatInterval = c.interval;
            answers.basic.HeartBeatCount = c.count;
        });
        std::vector<Answer> answers = request(requestBody(
            "Query", "ConfigDownload", kDeviceId, "<ConfigType>BasicParam</ConfigType>\r\n"));
        ASSERT_EQ(1u, answers.size());
        EXPECT_NE(std::string::npos, answers[0].body.find(c.expected)) << answers[0].body;
    }
}

// DeviceConfig gets one answer whether the handler accepts or refuses, OK or ERROR. Each time the
// handler sees channel index 3, the interval 20 as its value and Gate as its text.
TEST_F(DeviceAgentQueryTest, DeviceConfigIsAlwaysAnsweredWithTheApplicationsResult) {
    for (bool ok : {true, false}) {
        SCOPED_TRACE(ok);
        handler.change([&](HandlerAnswers& answers) { answers.deviceConfig = ok; });
        std::vector<Answer> answers =
            request(requestBody("Control", "DeviceConfig", kChannel1,
                                "<BasicParam>\r\n<Name>Gate</Name>\r\n<HeartBeatInterval>20"
                                "</HeartBeatInterval>\r\n</BasicParam>\r\n"));
        ASSERT_EQ(1u, answers.size());
        EXPECT_EQ(ok ? "OK" : "ERROR", answers[0].result);
        EXPECT_STREQ("DeviceConfig", answers[0].head.cmdType);
        HandlerCall call = handler.calls("deviceConfig").back();
        EXPECT_EQ(3, call.id);
        EXPECT_EQ(20, call.value);
        EXPECT_EQ("Gate", call.text);
    }
}

// An Interval of 5 calls the handler once with index 3 and value 5, and after 5 seconds of timers
// one MobilePosition NOTIFY for kChannel1 goes out. A later query with Interval 0 ends the report
// without asking the handler again, and no further report comes.
TEST_F(DeviceAgentQueryTest, AMobilePositionQueryStartsAPeriodicReportAndIntervalZeroEndsIt) {
    request(requestBody("Query", "MobilePosition", kChannel1, "<Interval>5</Interval>\r\n"));
    ASSERT_EQ(1u, handler.calls("QueryMobilePosition").size());
    EXPECT_EQ(3, handler.calls("QueryMobilePosition")[0].id);
    EXPECT_EQ(5, handler.calls("QueryMobilePosition")[0].value);

    // A timer due after the report's fires after it: the report went out by then.
    settleTimers(5000);
    std::vector<Answer> reports = drain();
    ASSERT_EQ(1u, reports.size());
    EXPECT_STREQ("MobilePosition", reports[0].head.cmdType);
    EXPECT_EQ(GBT_CMD_NOTIFY, reports[0].head.type);
    EXPECT_STREQ(kChannel1, reports[0].head.deviceId);

    request(requestBody("Query", "MobilePosition", kChannel1, "<Interval>0</Interval>\r\n"));
    settleTimers(5000);
    EXPECT_TRUE(drain().empty());
    EXPECT_EQ(1u, handler.calls("QueryMobilePosition").size());
}

// An Interval of 99999 is cut to an hour: no report comes in the first 3599 seconds, and one comes
// at 3600.
TEST_F(DeviceAgentQueryTest, PositionReportIntervalsAreBoundedToAnHour) {
    // The keepalives of that hour go out meanwhile.
    auto reports = [](const std::vector<Answer>& answers) {
        return std::count_if(answers.begin(), answers.end(), [](const Answer& answer) {
            return std::string(answer.head.cmdType) == "MobilePosition";
        });
    };
    request(requestBody("Query", "MobilePosition", kChannel1, "<Interval>99999</Interval>\r\n"));
    settleTimers(3599 * 1000);
    EXPECT_EQ(0, reports(drain()));
    settleTimers(1000);
    EXPECT_EQ(1, reports(drain()));
}

// No report starts for an unknown id, even when the handler would accept, nor when the handler
// refuses. In both cases the query gets no reply.
TEST_F(DeviceAgentQueryTest, APositionQueryForNoChannelOrRefusedStartsNoReport) {
    const struct {
        const char* name;
        const char* deviceId;
        bool accepted;
    } cases[] = {{"unknown device", "34020000001320000999", true}, {"refused", kChannel2, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        handler.change([&](HandlerAnswers& answers) { answers.mobilePosition = c.accepted; });
        EXPECT_TRUE(request(requestBody("Query", "MobilePosition", c.deviceId,
                                        "<Interval>1</Interval>\r\n"))
                        .empty());
        settleTimers(1000);
        EXPECT_TRUE(drain().empty());
    }
}

// A Broadcast to a channel without a talk sub-device, or with an empty TargetID, gets one ERROR
// answer. Its head names the target, or the own id when the target is empty.
TEST_F(DeviceAgentQueryTest, ABroadcastToAChannelWithoutTalkIsAnsweredErrorFromItsTarget) {
    const struct {
        const char* target;
        const char* from;
    } cases[] = {{kChannel2, kChannel2}, {"", kDeviceId}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string body =
            "<?xml version=\"1.0\"?>\r\n<Notify>\r\n<CmdType>Broadcast"
            "</CmdType>\r\n<SN>7</SN>\r\n<SourceID>34020000002000000001"
            "</SourceID>\r\n<TargetID>" +
            std::string(c.target) + "</TargetID>\r\n</Notify>\r\n";
        std::vector<Answer> answers = request(body);
        ASSERT_EQ(1u, answers.size());
        EXPECT_STREQ("Broadcast", answers[0].head.cmdType);
        EXPECT_STREQ(c.from, answers[0].head.deviceId);
        EXPECT_EQ("ERROR", answers[0].result);
    }
}

// An unknown CmdType reaches handleMessage with id -1, and the body the handler returns is sent
// back unchanged. A text/plain MESSAGE also reaches the handler, with an empty device id, and its
// reply goes to kServerId at the platform. Once the handler declines, nothing goes out.
TEST_F(DeviceAgentQueryTest, UnknownCommandsAndOtherBodiesGoToTheApplicationsHandler) {
    handler.change([](HandlerAnswers& answers) {
        answers.message = true;
        answers.messageBody = "<Response>done</Response>";
    });
    std::vector<Answer> answers = request(requestBody("Query", "SnapShotConfig", kChannel1));
    ASSERT_EQ(1u, answers.size());
    EXPECT_EQ("<Response>done</Response>", answers[0].body);
    EXPECT_EQ(-1, handler.calls("handleMessage").back().id);

    PlatformRequest plain;
    plain.method = "MESSAGE";
    plain.callId = "plain1";
    plain.extra = "Content-Type: text/plain\r\n";
    plain.content = "hello";
    platform.send(platformRequestText(plain, platform.port(), agentPort, 99), agentPort);
    std::vector<std::string> lines;
    std::vector<Answer> replies = drain(&lines);
    ASSERT_EQ(1u, replies.size());
    EXPECT_EQ("<Response>done</Response>", replies[0].body);
    EXPECT_EQ(std::string("MESSAGE sip:") + kServerId +
                  "@127.0.0.1:" + std::to_string(platform.port()) + " SIP/2.0",
              lines[0]);
    HandlerCall call = handler.calls("handleMessage").back();
    EXPECT_EQ("hello", call.text);
    EXPECT_EQ("", call.deviceId);

    handler.change([](HandlerAnswers& answers) { answers.message = false; });
    EXPECT_TRUE(request(requestBody("Query", "SnapShotConfig", kChannel1)).empty());
}

// With no handler set, the catalog still goes out as 4 messages, and DeviceInfo for an unknown id
// still gets its ERROR answer. Queries that need the application get no reply.
TEST_F(DeviceAgentQueryTest, WithoutAMessageHandlerOnlyTheAgentsOwnAnswersGoOut) {
    agent.setMessageHandler(nullptr);
    EXPECT_EQ(4u, request(requestBody("Query", "Catalog", kDeviceId)).size());
    EXPECT_EQ(1u, request(requestBody("Query", "DeviceInfo", "34020000001320000999")).size());
    for (const char* cmdType : {"DeviceInfo", "RecordInfo", "Alarm", "PresetQuery", "Other"}) {
        SCOPED_TRACE(cmdType);
        EXPECT_TRUE(request(requestBody("Query", cmdType, kChannel1)).empty());
    }
    EXPECT_TRUE(handler.calls().empty());
}

}  // namespace
}  // namespace agent_test

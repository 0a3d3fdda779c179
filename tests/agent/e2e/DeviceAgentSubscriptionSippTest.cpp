// The platform's subscriptions to the device agent, played by sipp on 127.0.0.1
// (label e2e): one sipp as the platform's address receives the MESSAGEs, another
// subscribes from a port of its own and receives the NOTIFYs.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "DeviceAgentSippFixture.h"
#include "GbtDecoder.h"

namespace agent_test {
namespace {

using testsupport::ChildProcess;
using testsupport::Transport;

/// The message of a trace entry, from its first line on.
std::string messageOf(const Traced& entry, const std::string& start) {
    const size_t at = entry.text.find(start);
    return at == std::string::npos ? std::string() : entry.text.substr(at);
}

bool isReceivedNotify(const std::string& entry) {
    return contains(entry, "message received") && contains(entry, "\nNOTIFY sip:");
}

GBT_Alarm alarmNamed(const char* description) {
    GBT_Alarm alarm{};
    std::strcpy(alarm.DeviceID, kChannel1);
    alarm.AlarmPriority = 1;
    alarm.AlarmMethod = 2;
    std::strcpy(alarm.AlarmDescription, description);
    return alarm;  // no time: it goes with the current one
}

class DeviceAgentSubscriptionSippTest : public DeviceAgentSippFixture {
protected:
    /// sipp subscribes to the agent with scenario from a port of its own, tracing
    /// to trace.
    std::unique_ptr<ChildProcess> subscriber(const std::string& scenario,
                                             const std::string& trace) {
        const int port = testsupport::freePort(Transport::kUdp);
        return std::make_unique<ChildProcess>(sippArgs(
            scenarioPath(scenario), port,
            "127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort()), 1, folder.file(trace)));
    }

    /// sipp's exit code once it ended (-1 when it did not end in time).
    static int finish(ChildProcess& sipp) { return sipp.waitExit(kScenarioMs) ? sipp.code() : -1; }

    /// The entries of trace that hold all of parts; waits up to kScenarioMs for count.
    std::vector<Traced> traced(const std::string& trace, const std::vector<std::string>& parts,
                               size_t count) {
        return tracedMessages(
            folder.file(trace),
            [&](const std::string& entry) {
                for (const std::string& part : parts) {
                    if (!contains(entry, part)) {
                        return false;
                    }
                }
                return true;
            },
            count, kScenarioMs);
    }

    /// The NOTIFYs sipp received in trace, read back; waits for count.
    std::vector<Answer> notifies(const std::string& trace, size_t count) {
        std::vector<Answer> answers;
        for (const Traced& entry :
             tracedMessages(folder.file(trace), isReceivedNotify, count, kScenarioMs)) {
            answers.push_back(readAnswer(sipua_test::body(messageOf(entry, "NOTIFY sip:"))));
        }
        return answers;
    }
};

TEST_F(DeviceAgentSubscriptionSippTest,
       ACatalogSubscriberGetsEveryEntryInTurnAndThenARemovedChannel) {
    openAgent();
    auto sipp = subscriber("sipp_subscribe_catalog.xml", "catalog.log");
    ASSERT_TRUE(sipp->started());
    ASSERT_EQ(4u, notifies("catalog.log", 4).size());
    agent.destroyMediaDevice(channels.at(1));
    EXPECT_EQ(0, finish(*sipp));

    std::vector<Answer> told = notifies("catalog.log", 5);
    ASSERT_EQ(5u, told.size());
    std::vector<gbt::CatalogEvent> events;
    std::vector<GBT_CatalogItem> items = catalogOf(told, &events);
    ASSERT_EQ(5u, items.size());
    const char* order[] = {kDeviceId, kChannel1, kTalk1, kChannel2, kChannel2};
    for (size_t i = 0; i < items.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(GBT_CMD_NOTIFY, told[i].head.type);
        EXPECT_STREQ(order[i], items[i].DeviceID);
        EXPECT_EQ(i < 4 ? 4 : 1, told[i].sumNum);
        EXPECT_EQ(i < 4 ? gbt::CatalogEvent::Add : gbt::CatalogEvent::Del, events[i]);
        EXPECT_EQ(told[0].head.sn == told[i].head.sn, i < 4);
    }
    EXPECT_EQ(0, items[4].Status);

    // Each NOTIFY came only after the one before it was answered.
    std::vector<Traced> turns = tracedMessages(
        folder.file("catalog.log"),
        [](const std::string& entry) {
            return isReceivedNotify(entry) ||
                   (contains(entry, "message sent") && contains(entry, "SIP/2.0 200"));
        },
        10, kScenarioMs);
    ASSERT_EQ(10u, turns.size());
    for (size_t i = 0; i < turns.size(); ++i) {
        EXPECT_EQ(i % 2 == 0, isReceivedNotify(turns[i].text)) << i;
    }
}

TEST_F(DeviceAgentSubscriptionSippTest,
       AnAlarmGoesToItsSubscriberAndThePlatformUntilANotifyIsRefused) {
    openAgent();
    auto sipp = subscriber("sipp_subscribe_alarm.xml", "alarm.log");
    ASSERT_TRUE(sipp->started());
    ASSERT_EQ(1u, traced("alarm.log", {"message received", "SIP/2.0 200", "SUBSCRIBE"}, 1).size());
    const char* names[] = {"alarm 1", "alarm 2", "alarm 3"};
    for (size_t i = 0; i < 2; ++i) {
        GBT_Alarm alarm = alarmNamed(names[i]);
        agent.sendAlarm(&alarm);
        std::vector<Answer> told = notifies("alarm.log", i + 1);
        ASSERT_EQ(i + 1, told.size());
        EXPECT_NE(std::string::npos, told[i].body.find(names[i]));
        EXPECT_STREQ(kChannel1, told[i].head.deviceId);  // the channel that alarmed
    }
    // sipp answered the second NOTIFY 481; its OPTIONS answered after that shows the
    // agent has read the 481.
    ASSERT_EQ(1u, traced("alarm.log", {"message received", "SIP/2.0 200", "OPTIONS"}, 1).size());
    GBT_Alarm last = alarmNamed(names[2]);
    agent.sendAlarm(&last);
    for (const char* name : names) {
        std::vector<Answer> messages = received({"<CmdType>Alarm</CmdType>", name}, 1);
        ASSERT_EQ(1u, messages.size()) << name;
        EXPECT_EQ(GBT_CMD_NOTIFY, messages[0].head.type);
        EXPECT_STREQ(kChannel1, messages[0].head.deviceId);
    }
    // A NOTIFY of the third alarm would have failed sipp's call.
    EXPECT_EQ(0, finish(*sipp));
    EXPECT_EQ(2u, notifies("alarm.log", 2).size());
}

/// Channel 1 is at 116.397128, 39.916527; channel 2 has no position.
void placeFirstChannel(const std::vector<gbt::GbtMediaDevice*>& channels) {
    GBT_MobilePosition position{};
    position.Time = 1700000000;
    position.Longitude = 116.397128;
    position.Latitude = 39.916527;
    channels.at(0)->updatePosition(&position);
}

/// A MobilePosition NOTIFY of channel 1 at its place.
void expectFirstChannelsPosition(const Answer& answer) {
    EXPECT_EQ(GBT_CMD_NOTIFY, answer.head.type);
    EXPECT_STREQ("MobilePosition", answer.head.cmdType);
    EXPECT_STREQ(kChannel1, answer.head.deviceId);
    tinyxml2::XMLDocument document;
    document.Parse(answer.body.c_str(), answer.body.size());
    GBT_MobilePosition read{};
    ASSERT_TRUE(gbt::decodeMobilePosition(document, &read));
    EXPECT_EQ(116.397128, read.Longitude);
    EXPECT_EQ(39.916527, read.Latitude);
}

TEST_F(DeviceAgentSubscriptionSippTest, APositionSubscriberIsToldEveryIntervalUntilItUnsubscribes) {
    openAgent();
    placeFirstChannel(channels);
    auto sipp = subscriber("sipp_subscribe_position.xml", "position.log");
    ASSERT_TRUE(sipp->started());
    // A NOTIFY after the unsubscription would have failed sipp's call.
    EXPECT_EQ(0, finish(*sipp));
    std::vector<Answer> told = notifies("position.log", 3);
    ASSERT_EQ(3u, told.size());
    for (const Answer& answer : told) {
        expectFirstChannelsPosition(answer);
    }
    EXPECT_NE(told[0].head.sn, told[1].head.sn);
    EXPECT_NE(told[1].head.sn, told[2].head.sn);
}

TEST_F(DeviceAgentSubscriptionSippTest,
       APositionSubscriberOfTheDeviceIsToldOfItsChannelWithinTwiceTheInterval) {
    openAgent();
    placeFirstChannel(channels);
    auto sipp = subscriber("sipp_subscribe_device_position.xml", "device-position.log");
    ASSERT_TRUE(sipp->started());
    // sipp's call fails when the NOTIFY is later than twice the interval.
    EXPECT_EQ(0, finish(*sipp));
    std::vector<Answer> told = notifies("device-position.log", 1);
    ASSERT_EQ(1u, told.size());
    expectFirstChannelsPosition(told[0]);
}

TEST_F(DeviceAgentSubscriptionSippTest, ASubscribeWithoutExpiresIsRefused400) {
    openAgent();
    auto sipp = subscriber("sipp_subscribe_no_expires.xml", "no-expires.log");
    ASSERT_TRUE(sipp->started());
    EXPECT_EQ(0, finish(*sipp));
}

}  // namespace
}  // namespace agent_test

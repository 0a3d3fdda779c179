/*
 * Runs the device agent against sipp processes playing the platform, and gives tests helpers to
 * drive and watch it. SetUp checks for sipp and curl, picks the platform's UDP port and wires the
 * agent to a handler answering with fixedData, a report sink and a user agent. openAgent then
 * starts the platform scenario, registers the agent and adds two channels. sendRequest and
 * runRequests start one sipp run per call against the agent's bound port. received reads back what
 * the platform logged in platform.log, so it sees nothing until openAgent has started the
 * platform.
 */
#include "DeviceAgentSippFixture.h"

#include <cstring>

namespace agent_test {

using testsupport::ChildProcess;
using testsupport::Transport;

namespace {

// Builds one recording of kChannel1 named "recording"; the path goes in through snprintf, so a
// long path is cut to FilePath's size instead of overrunning it.
GBT_RecordItem recording(const std::string& path, int64_t start, int64_t end) {
    GBT_RecordItem item{};
    std::strcpy(item.DeviceID, kChannel1);
    std::strcpy(item.Name, "recording");
    std::snprintf(item.FilePath, sizeof item.FilePath, "%s", path.c_str());
    item.StartTime = start;
    item.EndTime = end;
    item.Type = 1;
    return item;
}

}  // namespace

void fixedData(HandlerAnswers& answers, const std::string& recordFolder) {
    std::strcpy(answers.info.Name, "Gate camera");
    std::strcpy(answers.info.Manufacturer, "Maker");
    answers.info.Channel = 2;
    answers.status.Online = 1;
    answers.status.Status = 1;
    answers.status.DeviceTime = 1700000000;
    // Heartbeat values left 0: the agent fills in its own.
    std::strcpy(answers.basic.Name, "Gate");
    answers.basic.Expiration = 3600;
    // Four recordings in time order; the third has EndTime 0, and the RecordInfo query test
    // expects only the other three to go out.
    answers.records = {recording(recordFolder + "/a.ps", 1700000000, 1700000600),
                       recording(recordFolder + "/b.ps", 1700000600, 1700001200),
                       recording(recordFolder + "/none.ps", 1700001200, 0),
                       recording(recordFolder + "/c.ps", 1700001200, 1700001800)};
    GBT_Alarm alarm{};
    std::strcpy(alarm.DeviceID, kChannel1);
    alarm.AlarmPriority = 1;
    alarm.AlarmMethod = 2;
    alarm.AlarmTime = 1700000000;
    std::strcpy(alarm.AlarmDescription, "door");
    // Both alarms start as copies of one, and the second's time is cleared after copying, so the
    // first keeps 1700000000.
    answers.alarms = {alarm, alarm};
    answers.alarms[1].AlarmTime = 0;
    // Nine presets with IDs 1 to 9 named "preset 1" to "preset 9"; the PresetQuery test expects
    // them split over two answers of 8 and 1.
    answers.presets.resize(9);
    for (int i = 0; i < 9; ++i) {
        answers.presets[i].PresetID = i + 1;
        std::snprintf(answers.presets[i].PresetName, sizeof answers.presets[i].PresetName,
                      "preset %d", i + 1);
    }
}

void DeviceAgentSippFixture::SetUp() {
    // A fatal failure here skips the test body, so tests need not check for sipp, curl or a port
    // themselves.
    ASSERT_TRUE(folder.valid());
    ASSERT_TRUE(testsupport::havePrograms({"sipp", "curl"}));
    platformPort = testsupport::freePort(Transport::kUdp);
    ASSERT_GT(platformPort, 0);
    // The recordings' paths point into the scratch folder's records directory, where the HTTP test
    // writes a.ps.
    handler.change([&](HandlerAnswers& answers) { fixedData(answers, records()); });
    // Handler and sink must be set before openAgent, which waits on the sink's connect report.
    agent.setMessageHandler(&handler);
    agent.setSink(&sink);
    agent.setUserAgent("device-agent-e2e");
}

void DeviceAgentSippFixture::TearDown() { agent.close(); }

void DeviceAgentSippFixture::openAgent() {
    platform = startPlatform(scenarioPath("sipp_device_platform.xml"), platformPort,
                             folder.file("platform.log"));
    ASSERT_NE(nullptr, platform);
    const GBT_ServerParam server = platformRecord(platformPort);
    // Local port 0 here; the sipp runs read the agent's actual port back through
    // sipAgent().getLocalPort().
    ASSERT_EQ(0, agent.open("127.0.0.1", 0, &server));
    Report connected;
    ASSERT_TRUE(sink.waitFor("connect", &connected, kScenarioMs));
    ASSERT_TRUE(connected.flag);
    addChannel(1, kChannel1, kTalk1);
    addChannel(2, kChannel2);
}

gbt::GbtMediaDevice* DeviceAgentSippFixture::addChannel(int index, const char* id,
                                                        const char* talkId) {
    gbt::GbtMediaDevice* device = addCatalogChannel(agent, index, id, talkId);
    if (device != nullptr) {
        channels.push_back(device);
    }
    return device;
}

int DeviceAgentSippFixture::sendRequest(const std::string& root, const std::string& cmdType,
                                        const std::string& target, int sn,
                                        const std::string& elements) {
    return runRequests("sipp_query.xml", {"-key", "root", root, "-key", "cmdtype", cmdType, "-key",
                                          "sn", std::to_string(sn), "-key", "target", target,
                                          "-key", "elements", elements.empty() ? " " : elements});
}

int DeviceAgentSippFixture::runRequests(const std::string& scenario,
                                        const std::vector<std::string>& keys) {
    const int port = testsupport::freePort(Transport::kUdp);
    ChildProcess sipp(sippArgs(scenarioPath(scenario), port,
                               "127.0.0.1:" + std::to_string(agent.sipAgent().getLocalPort()), 1,
                               folder.file("requests.log"), keys));
    // -1 when sipp did not start or outlived kScenarioMs; otherwise sipp's own exit code, which
    // tests expect to be 0.
    if (!sipp.started() || !sipp.waitExit(kScenarioMs)) {
        return -1;
    }
    return sipp.code();
}

std::vector<Answer> DeviceAgentSippFixture::received(const std::vector<std::string>& parts,
                                                     size_t count, int timeoutMs) {
    std::vector<Answer> answers;
    // receivedRequests waits up to timeoutMs for count matching MESSAGEs; on timeout fewer come
    // back, so callers check the size.
    for (const std::string& message :
         receivedRequests(folder.file("platform.log"), "MESSAGE", parts, count, timeoutMs)) {
        answers.push_back(readAnswer(sipua_test::body(message)));
    }
    return answers;
}

}  // namespace agent_test

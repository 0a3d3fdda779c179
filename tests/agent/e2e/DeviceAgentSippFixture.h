#pragma once

// The device agent against sipp playing the platform on 127.0.0.1: one sipp as the
// platform's address (a registrar with digest authentication, the receiver of
// keepalives, answers and reports), more sipp runs sending the platform's requests,
// and an application answering with fixed data.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "DeviceAgentTestSupport.h"
#include "SippPlatform.h"
#include "TestSupport.h"

namespace agent_test {

/// The application's fixed data: device information, status, basic parameters, four
/// recordings under recordFolder (one without an end), two alarms (one without a
/// time) and nine presets.
void fixedData(HandlerAnswers& answers, const std::string& recordFolder);

class DeviceAgentSippFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    std::string records() const { return folder.file("records"); }

    /// The platform at platformPort, and the agent opened and registered with it,
    /// with two channels: kChannel1 with its talk sub-device kTalk1, and kChannel2.
    void openAgent();
    /// addCatalogChannel, the channel kept in channels too.
    gbt::GbtMediaDevice* addChannel(int index, const char* id, const char* talkId = nullptr);
    /// sipp sends the platform's request (the elements after the head on one line)
    /// and expects its 200; its exit code (-1 when it did not end in time).
    int sendRequest(const std::string& root, const std::string& cmdType, const std::string& target,
                    int sn, const std::string& elements);
    /// sipp plays scenario (a file of tests/agent) against the agent with the extra
    /// arguments keys; its exit code (-1 when it did not end in time).
    int runRequests(const std::string& scenario, const std::vector<std::string>& keys);
    /// The MESSAGEs the platform received whose body holds all of parts, one per
    /// Call-ID, read back; waits up to timeoutMs for count of them.
    std::vector<Answer> received(const std::vector<std::string>& parts, size_t count,
                                 int timeoutMs = 5000);

    testsupport::ScratchFolder folder;
    LogCapture log;
    TestMessageHandler handler;
    TestAgentSink sink;
    gbt::CGbtDeviceAgent agent;
    int platformPort = 0;
    std::unique_ptr<testsupport::ChildProcess> platform;
    std::vector<gbt::GbtMediaDevice*> channels;
};

}  // namespace agent_test

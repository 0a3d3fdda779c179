// The device agent's core against a bare platform peer on 127.0.0.1: opening and
// closing, the own catalog entry, switching platforms, media devices, the HTTP
// service and the messages an application sends.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "DeviceAgentTestSupport.h"
#include "GbtDecoder.h"

namespace agent_test {
namespace {

using testsupport::Transport;

using DeviceAgentCoreTest = DeviceAgentFixture;

// The catalog query for the own id answers with one entry that the agent filled from its device
// id, the loopback address and its bound port, with status 1. After setCatalogItem with a
// different DeviceID, the entry still carries the own id but takes the given Name, and Parental
// reads 1.
TEST_F(DeviceAgentCoreTest, OpenFillsTheOwnCatalogEntryAndALaterEntryTakesTheOwnId) {
    std::vector<GBT_CatalogItem> items =
        catalogOf(request(requestBody("Query", "Catalog", kDeviceId)));
    ASSERT_EQ(1u, items.size());
    EXPECT_STREQ(kDeviceId, items[0].DeviceID);
    EXPECT_STREQ(kDeviceId, items[0].Name);
    EXPECT_STREQ("127.0.0.1", items[0].IPAddress);
    EXPECT_EQ(agentPort, items[0].Port);
    EXPECT_EQ(1, items[0].Status);

    // This DeviceID differs from kDeviceId, so the checks below show that the agent puts its own
    // id in place of the one given.
    GBT_CatalogItem mine{};
    std::strcpy(mine.DeviceID, "34020000001320000099");
    std::strcpy(mine.Name, "Lobby");
    agent.setCatalogItem(&mine);
    items = catalogOf(request(requestBody("Query", "Catalog", kDeviceId)));
    ASSERT_EQ(1u, items.size());
    EXPECT_STREQ(kDeviceId, items[0].DeviceID);
    EXPECT_STREQ("Lobby", items[0].Name);
    EXPECT_EQ(1, items[0].Parental);
}

/// The agent of a test, configured before it opens.
class ConfiguredBeforeOpenTest : public DeviceAgentFixture {
protected:
    // Both settings go in before DeviceAgentFixture::SetUp runs, so the test sees what the agent
    // keeps from configuration made before the base setup.
    void SetUp() override {
        GBT_CatalogItem mine{};
        std::strcpy(mine.Name, "Gate");
        std::strcpy(mine.Manufacturer, "Maker");
        agent.setCatalogItem(&mine);
        agent.setKeepalive(30, 4);
        DeviceAgentFixture::SetUp();
    }
};

// Only Name and Manufacturer were set before; the DeviceID and IPAddress in the answer come from
// the agent.
TEST_F(ConfiguredBeforeOpenTest, AnEntrySetBeforeOpenKeepsItsNameAndGetsIdAndAddress) {
    std::vector<GBT_CatalogItem> items =
        catalogOf(request(requestBody("Query", "Catalog", kDeviceId)));
    ASSERT_EQ(1u, items.size());
    EXPECT_STREQ(kDeviceId, items[0].DeviceID);
    EXPECT_STREQ("Gate", items[0].Name);
    EXPECT_STREQ("Maker", items[0].Manufacturer);
    EXPECT_STREQ("127.0.0.1", items[0].IPAddress);
}

// The UdpPeer already holds its port, so opening the agent on that same port must return nonzero
// and leave it closed. A later open on port 0 with a null server record returns 22 and also leaves
// the agent closed.
TEST(DeviceAgentOpenTest, OpenOnAPortInUseFailsAndLeavesNothingRunning) {
    LogCapture log;
    sipua_test::UdpPeer taken;
    gbt::CGbtDeviceAgent agent;
    GBT_ServerParam server{};
    std::strcpy(server.ip, "127.0.0.1");
    server.port = taken.port();
    std::strcpy(server.user, kDeviceId);
    EXPECT_NE(0, agent.open("127.0.0.1", static_cast<uint16_t>(taken.port()), &server));
    EXPECT_FALSE(agent.isOpened());
    EXPECT_EQ(22, agent.open("127.0.0.1", 0, nullptr));
    EXPECT_FALSE(agent.isOpened());
}

// close sends a REGISTER with Expires 0 to the platform peer, marks the agent closed and logs its
// close line exactly once.
TEST_F(DeviceAgentCoreTest, CloseUnregistersAndStopsTheSipAgent) {
    agent.close();
    std::string unregister = platform.receiveStarting("REGISTER ", kWaitMs);
    EXPECT_EQ("0", sipua_test::header(unregister, "Expires"));
    EXPECT_FALSE(agent.isOpened());
    EXPECT_EQ(1, log.count("----- CGbtDeviceAgent::close\n"));
}

// onCall runs close while the agent is handling a DeviceInfo query. The close is refused and
// logged, the agent stays open and still answers the next query with one message.
TEST_F(DeviceAgentCoreTest, CloseFromACallbackOnTheSipThreadIsRefusedAndLogged) {
    handler.onCall = [&](const std::string&) { agent.close(); };
    request(requestBody("Query", "DeviceInfo", kDeviceId));
    EXPECT_EQ(1, log.count("CGbtDeviceAgent::close. refused on the SIP thread\n"));
    // The callback is cleared first so that the second request does not try the close again.
    handler.onCall = nullptr;
    EXPECT_TRUE(agent.isOpened());
    EXPECT_EQ(1u, request(requestBody("Query", "DeviceInfo", kDeviceId)).size());
}

// Destroying an agent that is still open closes it and adds one close log line. An agent closed by
// hand before its destruction adds only that one line, so the total is 2 and not 3.
TEST_F(DeviceAgentCoreTest, DestroyingAnOpenAgentClosesItAndAClosedOneIsNotClosedAgain) {
    const GBT_ServerParam record = server();
    {
        gbt::CGbtDeviceAgent other;
        ASSERT_EQ(0, other.open("127.0.0.1", 0, &record));
        // Waiting for the REGISTER makes sure this agent has begun registering before it is
        // destroyed.
        ASSERT_FALSE(platform.receiveStarting("REGISTER ", kWaitMs).empty());
    }
    EXPECT_EQ(1, log.count("----- CGbtDeviceAgent::close\n"));
    {
        gbt::CGbtDeviceAgent other;
        ASSERT_EQ(0, other.open("127.0.0.1", 0, &record));
        other.close();
    }
    EXPECT_EQ(2, log.count("----- CGbtDeviceAgent::close\n"));
}

// connect sends an unregister (Expires 0) to the first peer and a REGISTER to the second, whose
// From names the new user id. An alarm sent afterwards reaches the second peer as a MESSAGE
// addressed to kServerId at that peer's port, and its head names the alarm's device id.
TEST_F(DeviceAgentCoreTest, ConnectMovesTheRegistrationAndLaterMessagesToTheNewPlatform) {
    sipua_test::UdpPeer second;
    GBT_ServerParam record = server();
    record.port = second.port();
    std::strcpy(record.user, "34020000001320000777");
    EXPECT_TRUE(agent.connect(&record));

    std::string unregister = platform.receiveStarting("REGISTER ", kWaitMs);
    EXPECT_EQ("0", sipua_test::header(unregister, "Expires"));
    std::string registration = second.receiveStarting("REGISTER ", kWaitMs);
    ASSERT_FALSE(registration.empty());
    EXPECT_NE(std::string::npos,
              sipua_test::header(registration, "From").find("34020000001320000777"));

    GBT_Alarm alarm{};
    std::strcpy(alarm.DeviceID, "34020000001320000777");
    alarm.AlarmTime = 1700000000;
    EXPECT_TRUE(agent.sendAlarm(&alarm));
    std::string message = second.receiveStarting("MESSAGE ", kWaitMs);
    ASSERT_FALSE(message.empty());
    Answer notify = readAnswer(sipua_test::body(message));
    EXPECT_STREQ("34020000001320000777", notify.head.deviceId);
    EXPECT_EQ(0u,
              sipua_test::firstLine(message).find(std::string("MESSAGE sip:") + kServerId +
                                                  "@127.0.0.1:" + std::to_string(second.port())));
}

// Index 1 holds kChannel1 first. Then a null id, an empty id, a 21-character id, the taken id and
// the taken index are each refused. Only a free id at free index 2 yields a device, and that
// device reports the index and id it was made with.
TEST_F(DeviceAgentCoreTest, MediaDevicesNeedAFreeValidIdAndAFreeChannelIndex) {
    // This is one character longer than the 20-digit ids used throughout, so it fails on length
    // alone.
    const std::string tooLong(21, '1');
    ASSERT_NE(nullptr, agent.createMediaDevice(1, kChannel1));
    const struct {
        const char* name;
        int index;
        const char* id;
        bool made;
    } cases[] = {
        {"null ID", 5, nullptr, false},
        {"empty ID", 5, "", false},
        {"21 characters", 5, tooLong.c_str(), false},
        {"taken ID", 5, kChannel1, false},
        {"taken index", 1, kChannel2, false},
        {"free ID and index", 2, kChannel2, true},
    };
    // The cases share one agent in order. Each refused case must leave nothing behind, or the
    // final case could not take index 2 and kChannel2.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        gbt::GbtMediaDevice* device = agent.createMediaDevice(c.index, c.id);
        EXPECT_EQ(c.made, device != nullptr);
        if (device != nullptr) {
            EXPECT_EQ(c.index, device->getChannelIndex());
            EXPECT_STREQ(c.id, device->getDeviceId());
        }
    }
}

// Destroying a channel that has a talk sub-device sends two Del notices with status 0, the
// channel's first and then the talk entry's. After close, destroying the plain channel adds no
// notice.
TEST_F(DeviceAgentCoreTest, DestroyingAChannelTellsTheCatalogItWentOffOnlyWhileRegistered) {
    gbt::GbtMediaDevice* channel = addChannel(1, kChannel1, kTalk1);
    gbt::GbtMediaDevice* plain = addChannel(2, kChannel2);
    agent.destroyMediaDevice(channel);
    std::vector<CatalogNotice> notices = agent.notices();
    ASSERT_EQ(2u, notices.size());
    EXPECT_EQ(kChannel1, notices[0].deviceId);
    EXPECT_EQ(kTalk1, notices[1].deviceId);
    for (const CatalogNotice& notice : notices) {
        EXPECT_EQ(0, notice.status);
        EXPECT_EQ(gbt::CatalogEvent::Del, notice.event);
    }
    // Two entries remain: the own entry and the plain channel at index 2.
    EXPECT_EQ(2u, catalogOf(request(requestBody("Query", "Catalog", kDeviceId))).size());

    // Once the agent is closed it is no longer registered, so the destruction below must leave the
    // notice count at 2.
    agent.close();
    agent.destroyMediaDevice(plain);
    EXPECT_EQ(2u, agent.notices().size());
}

// Going off and then on sends four notices in order: Off for the channel and its talk entry with
// status 0, then On for both with status 1. After close, a further change adds no notice, yet the
// channel itself still reports that it is offline.
TEST_F(DeviceAgentCoreTest, AChannelGoingOffAndOnTellsTheCatalogEachChangeOnlyWhileRegistered) {
    gbt::GbtMediaDevice* channel = addChannel(1, kChannel1, kTalk1);
    // The plain channel never changes its state, so none of the four notices may name it.
    addChannel(2, kChannel2);
    channel->setOnline(false);
    channel->setOnline(true);
    const struct {
        const char* deviceId;
        int status;
        gbt::CatalogEvent event;
    } told[] = {
        {kChannel1, 0, gbt::CatalogEvent::Off},
        {kTalk1, 0, gbt::CatalogEvent::Off},
        {kChannel1, 1, gbt::CatalogEvent::On},
        {kTalk1, 1, gbt::CatalogEvent::On},
    };
    std::vector<CatalogNotice> notices = agent.notices();
    ASSERT_EQ(std::size(told), notices.size());
    for (size_t i = 0; i < notices.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(told[i].deviceId, notices[i].deviceId);
        EXPECT_EQ(told[i].status, notices[i].status);
        EXPECT_EQ(told[i].event, notices[i].event);
    }

    agent.close();
    channel->setOnline(false);
    EXPECT_EQ(std::size(told), agent.notices().size());
    EXPECT_FALSE(channel->isOnline());  // the entry says so all the same
}

// A setOnline that repeats the current state sends nothing. Each real change sends two notices,
// one for the channel and one for its talk entry. For example, the calls true, false, false, true
// give totals of 0, 2, 2 and 4.
TEST_F(DeviceAgentCoreTest, AChannelTellsTheCatalogOfItsStatusOnlyWhenItChanges) {
    gbt::GbtMediaDevice* channel = addChannel(1, kChannel1, kTalk1);
    const struct {
        bool online;
        size_t told;  // notices so far: the channel's and its talk sub-device's
    } calls[] = {
        {true, 0},  // online as its catalog entry says
        {false, 2}, {false, 2}, {true, 4}, {true, 4},
    };
    for (size_t i = 0; i < std::size(calls); ++i) {
        SCOPED_TRACE(i);
        channel->setOnline(calls[i].online);
        EXPECT_EQ(calls[i].online, channel->isOnline());
        EXPECT_EQ(calls[i].told, agent.notices().size());
    }
}

// Each case holds the report of setOnline(false) at a different point with a Gate, then starts
// destroyMediaDevice on another thread. The removal must stay blocked until the gate opens. If the
// report was held before the lookup, only the Del notices appear; otherwise the Off notices come
// first and the Del notices last.
TEST_F(DeviceAgentCoreTest, ARemovalWaitsForAStatusReportUnderWaySoThatNothingFollowsTheDel) {
    const std::string off = " OFF 0";
    const std::string del = " DEL 0";
    // Where the report of the channel going off stops while the application gives the
    // channel back on another thread, and what the catalog hears of it.
    const struct {
        const char* stop;
        std::function<HookScope(Gate&)> arm;
        std::vector<std::string> told;
    } cases[] = {
        {"before the agent looks the channel up",
         [this](Gate& gate) { return agent.beforeStatusReport.set([&gate] { gate.pass(); }); },
         {kChannel1 + del, kTalk1 + del}},
        {"once the agent found the channel, before it notifies",
         [this](Gate& gate) {
             // This hook runs for each channel event, but only Off waits at the gate, so the
             // removal's own Del later passes without blocking.
             return agent.beforeChannelNotify.set([&gate](gbt::CatalogEvent event) {
                 if (event == gbt::CatalogEvent::Off) {
                     gate.pass();
                 }
             });
         },
         {kChannel1 + off, kTalk1 + off, kChannel1 + del, kTalk1 + del}},
        {"while the agent notifies the channel's OFF",
         [this](Gate& gate) {
             // The same filter applies at the per-notice hook, so the Del notices of the removal
             // never reach the gate.
             return agent.beforeNotice.set([&gate](const CatalogNotice& notice) {
                 if (notice.event == gbt::CatalogEvent::Off) {
                     gate.pass();
                 }
             });
         },
         {kChannel1 + off, kTalk1 + off, kChannel1 + del, kTalk1 + del}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stop);
        // The channel is added again at index 1 in every case; this works only because the
        // previous case destroyed it.
        gbt::GbtMediaDevice* channel = addChannel(1, kChannel1, kTalk1);
        // Notices from earlier cases and from adding this channel are counted here and cut away
        // below, so that only this case's notices are compared.
        const size_t before = agent.notices().size();
        Gate gate;
        // The HookScope is kept for the whole iteration so the hook stays set while both
        // background calls run.
        const HookScope armed = c.arm(gate);
        {
            BackgroundCall report([channel] { channel->setOnline(false); });
            // The removal is started only after the report thread is actually held at the gate.
            EXPECT_TRUE(gate.waitForWaiter());
            BackgroundCall removal([this, channel] { agent.destroyMediaDevice(channel); });
            // The removal either returns or is seen to be blocked; the next check requires that it
            // is blocked.
            EXPECT_TRUE(removal.waitReturnedOrBlocked());
            EXPECT_FALSE(removal.hasReturned()) << "returned while the report was under way";
            // The gate is opened inside the block, before the two background calls go out of
            // scope.
            gate.open();
        }
        std::vector<CatalogNotice> notices = agent.notices();
        notices.erase(notices.begin(), notices.begin() + static_cast<std::ptrdiff_t>(before));
        EXPECT_EQ(c.told, describe(notices));
    }
}

// destroyMediaDevice ignores a device made by another agent and also a null pointer. Neither call
// sends a notice, and the own channel keeps index 1 and kChannel1 until it is destroyed itself.
TEST_F(DeviceAgentCoreTest, AChannelTheAgentDoesNotHoldIsIgnored) {
    gbt::GbtMediaDevice* channel = addChannel(1, kChannel1);
    gbt::CGbtDeviceAgent other;
    gbt::GbtMediaDevice* foreign = other.createMediaDevice(1, kChannel1);
    ASSERT_NE(nullptr, foreign);
    agent.destroyMediaDevice(foreign);
    agent.destroyMediaDevice(nullptr);
    EXPECT_TRUE(agent.notices().empty());
    EXPECT_EQ(nullptr, agent.createMediaDevice(1, kChannel1));  // still held
    agent.destroyMediaDevice(channel);
    EXPECT_NE(nullptr, agent.createMediaDevice(1, kChannel1));
}

// addHttpFolder refuses an empty folder, an empty prefix and a prefix it already has. The server
// is started twice on port 0. Each time, a file's record URL names the real bound port, which is
// positive and accepts TCP, followed by /record/a.ps.
TEST_F(DeviceAgentCoreTest, TheHttpServiceStartsAgainAfterAStopAndNamesItsRealPort) {
    EXPECT_FALSE(agent.addHttpFolder("", "/record"));
    EXPECT_FALSE(agent.addHttpFolder(folder.path().c_str(), ""));
    EXPECT_TRUE(agent.addHttpFolder(folder.path().c_str(), "/record"));
    EXPECT_FALSE(agent.addHttpFolder(folder.path().c_str(), "/record"));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(agent.startHttpServer(0, folder.path().c_str()));
        const std::string url = recordUrlOf(folder.file("a.ps"));
        const std::string prefix = "http://127.0.0.1:";
        ASSERT_EQ(0u, url.find(prefix)) << url;
        const int port = std::stoi(url.substr(prefix.size()));
        EXPECT_GT(port, 0);
        EXPECT_EQ(prefix + std::to_string(port) + "/record/a.ps", url);
        EXPECT_TRUE(testsupport::waitForPort(Transport::kTcp, port, kWaitMs));
        agent.stopHttpServer();
    }
}

// After the working directory moves into a scratch folder, starting and stopping the HTTP service
// must leave no user.htpasswd file there.
TEST(DeviceAgentPasswordTest, NoPasswordFileIsWrittenByTheAgentOrItsHttpService) {
    LogCapture log;
    testsupport::ScratchFolder folder;
    char previous[4096] = {};
    ASSERT_NE(nullptr, getcwd(previous, sizeof previous));
    // With the scratch folder as working directory, any file written relative to it lands where
    // the check looks.
    ASSERT_EQ(0, chdir(folder.path().c_str()));
    {
        gbt::CGbtDeviceAgent agent;
        EXPECT_TRUE(agent.startHttpServer(0, folder.path().c_str()));
        agent.stopHttpServer();
    }
    EXPECT_FALSE(testsupport::ScratchFolder::exists(folder.file("user.htpasswd")));
    // This restores the earlier working directory so that later tests run where they started.
    ASSERT_EQ(0, chdir(previous));
}

// sendResponse and sendMessage each send one MESSAGE addressed to the given id at the platform. An
// id containing a space and an '@' is refused and sends nothing. The response carries
// DeviceControl, SN 9 and the result OK, and the message carries its body unchanged.
TEST_F(DeviceAgentCoreTest, AResponseAndAMessageGoToTheirTargetAtThePlatform) {
    EXPECT_TRUE(agent.sendResponse(kChannel1, "DeviceControl", 9, 1));
    EXPECT_TRUE(agent.sendMessage(kChannel2, "<Notify/>", 9));
    EXPECT_FALSE(agent.sendMessage("bad id@x", "<Notify/>", 9));
    std::vector<std::string> lines;
    std::vector<Answer> sent = drain(&lines);
    ASSERT_EQ(2u, sent.size());
    const std::string at = "@127.0.0.1:" + std::to_string(platform.port()) + " SIP/2.0";
    EXPECT_EQ(std::string("MESSAGE sip:") + kChannel1 + at, lines[0]);
    EXPECT_EQ("DeviceControl", std::string(sent[0].head.cmdType));
    EXPECT_EQ(9, sent[0].head.sn);
    EXPECT_EQ("OK", sent[0].result);
    EXPECT_EQ(std::string("MESSAGE sip:") + kChannel2 + at, lines[1]);
    EXPECT_EQ("<Notify/>", sent[1].body);
}

// getConnectionUrl gives the registered contact in angle brackets: the device id, the loopback
// address and the agent's port. The sink also gets a "connect" report whose flag is true.
TEST_F(DeviceAgentCoreTest, TheConnectionUrlIsTheRegisteredUriAndTheSinkHearsTheRegistration) {
    EXPECT_EQ(std::string("<sip:") + kDeviceId + "@127.0.0.1:" + std::to_string(agentPort) + ">",
              agent.getConnectionUrl());
    Report connected;
    ASSERT_TRUE(sink.waitFor("connect", &connected));
    EXPECT_TRUE(connected.flag);
}

}  // namespace
}  // namespace agent_test

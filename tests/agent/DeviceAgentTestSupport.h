#pragma once

// The device agent opened on 127.0.0.1 against a bare UDP peer that plays the
// platform, an application's message handler that answers with data a test sets and
// records every call, and readers of the MANSCDP bodies the agent sends.

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "AgentTestSupport.h"
#include "CGbtDeviceAgent.h"
#include "FakeTimerClock.h"
#include "TestSupport.h"
#include "UdpPeer.h"

namespace agent_test {

constexpr const char* kChannel1 = "34020000001320000011";
constexpr const char* kChannel2 = "34020000001320000012";
constexpr const char* kTalk1 = "34020000001370000011";

/// One call of the message handler, flat: the operation, the channel id, the DeviceID
/// it got, a number (a control's value, a query's Interval) and a text.
struct HandlerCall {
    std::string what;
    int id = 0;
    std::string deviceId;
    int value = 0;
    std::string text;
};

/// What the handler answers; a test changes it before it sends the request.
struct HandlerAnswers {
    bool deviceInfo = true;
    GBT_DeviceInfo info{};
    bool deviceStatus = true;
    GBT_DeviceStatus status{};
    bool basicParam = true;
    GBT_BasicParam basic{};
    bool videoParamOpt = true;
    bool videoParamConfig = false;
    bool audioParamOpt = false;
    bool audioParamConfig = false;
    std::vector<GBT_RecordItem> records;
    std::vector<GBT_Alarm> alarms;
    std::vector<GBT_PresetItem> presets;
    /// The count the list queries return; below 0: the number of items set.
    int listCount = -1;
    bool control = true;  ///< result of recordCmd, guardCmd, alarmCmd, setHomePosition
    bool deviceConfig = true;
    bool mobilePosition = true;
    bool message = false;  ///< handleMessage answers messageBody
    std::string messageBody;
};

/// The application's message handler: answers from HandlerAnswers and records calls.
/// Both under a lock of its own (the agent calls it on the SIP thread).
class TestMessageHandler : public gbt::GbtDeviceMessageHandler {
public:
    /// Runs after every call is recorded, with the call's name (on the SIP thread).
    Hook<void(const std::string&)> onCall;

    void change(const std::function<void(HandlerAnswers&)>& edit);
    std::vector<HandlerCall> calls() const;
    /// The calls named what.
    std::vector<HandlerCall> calls(const std::string& what) const;
    /// Waits up to kWaitMs until count calls were recorded; whether they were. A
    /// request that gets no answer is handed up after its 200 has left.
    bool waitForCalls(size_t count) const;

    void ptzCmd(int id, const char* deviceId, const GBT_PtzCmd* cmd) override;
    void TeleBoot(int id, const char* deviceId, const char* text) override;
    void forceKeyFrame(int id, const char* deviceId) override;
    void dragZoom(int id, const char* deviceId, int mode, const GBT_DragZoom* zoom) override;
    bool recordCmd(int id, const GBT_Cmd* req, const int* cmd) override;
    bool guardCmd(int id, const GBT_Cmd* req, const int* cmd) override;
    bool alarmCmd(int id, const GBT_Cmd* req, const char* alarmCmd) override;
    bool setHomePosition(int id, const GBT_Cmd* req, const GBT_HomePosition* position) override;
    bool deviceConfig(int id, const GBT_Cmd* req, const GBT_DeviceConfig* config) override;
    bool QueryDeviceInfo(int id, const GBT_Cmd* req, GBT_DeviceInfo* out) override;
    bool QueryDeviceStatus(int id, const GBT_Cmd* req, GBT_DeviceStatus* out) override;
    bool QueryDeviceConfig(int id, const GBT_Cmd* req, GBT_BasicParam* out) override;
    bool QueryVideoParamOpt(int id, const GBT_Cmd* req, GBT_VideoParamOpt* out) override;
    bool QueryVideoParamConfig(int id, const GBT_Cmd* req, GBT_VideoParamConfig* out) override;
    bool QueryAudioParamOpt(int id, const GBT_Cmd* req, GBT_AudioParamOpt* out) override;
    bool QueryAudioParamConfig(int id, const GBT_Cmd* req, GBT_AudioParamConfig* out) override;
    int QueryRecordInfo(int id, const GBT_Cmd* req, const GBT_RecordInfoQuery* query,
                        GBT_RecordItem* items, int capacity) override;
    int QueryAlarm(int id, const GBT_Cmd* req, const GBT_AlarmQuery* query, GBT_Alarm* items,
                   int capacity) override;
    int QueryPreset(int id, const GBT_Cmd* req, const char* queryDeviceId, GBT_PresetItem* items,
                    int capacity) override;
    bool QueryMobilePosition(int id, const GBT_Cmd* req,
                             const GBT_MobilePositionQuery* query) override;
    bool handleMessage(int id, const GBT_Cmd* req, GBT_Cmd* response) override;

private:
    void record(HandlerCall call);
    template <typename Item>
    int fillList(const std::vector<Item>& source, Item* items, int capacity);

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    HandlerAnswers m_answers;
    std::vector<HandlerCall> m_calls;
    std::string m_replyBody;  ///< handleMessage's text outlives the call, as the kit asks
};

/// The application's agent sink, recording as the SIP agent tests' sink does.
class TestAgentSink : public RecordingSink, public gbt::GbtDeviceAgentSink {
public:
    void onConnectStatus(bool connected, int64_t serverTime) override {
        RecordingSink::onConnectStatus(connected, serverTime);
    }
};

/// One catalog entry the agent would tell the catalog's subscribers about.
struct CatalogNotice {
    std::string deviceId;
    int status = 0;
    gbt::CatalogEvent event = gbt::CatalogEvent::None;
};

/// Each notice as "<DeviceID> <EVENT> <Status>", in order, for a failure to show.
std::vector<std::string> describe(const std::vector<CatalogNotice>& notices);

/// The agent, with the catalog changes it notifies recorded.
class TestDeviceAgent : public gbt::CGbtDeviceAgent {
public:
    using gbt::CGbtDeviceAgent::CGbtDeviceAgent;

    /// Runs right after the catalog was read for an answer or a subscription's first
    /// list, on the thread that reads it (the SIP thread).
    Hook<void()> afterCatalogRead;
    /// Runs before each catalog change is recorded and notified, on the thread that
    /// notifies it.
    Hook<void(const CatalogNotice&)> beforeNotice;
    /// Runs when a device reports a status change, before the agent looks it up.
    Hook<void()> beforeStatusReport;
    /// Runs when a channel's entries are to be notified (a status change the agent
    /// found the channel of, or its removal), before the agent takes the catalog
    /// notification lock.
    Hook<void(gbt::CatalogEvent)> beforeChannelNotify;
    /// Runs when a call that ends the platform's dialogs is about to wait for the
    /// subscribers' answers, on that call's thread.
    Hook<void()> beforeSubscribersWait;

    void onDeviceStatusChanged(gbt::GbtMediaDevice* device, bool online) override {
        beforeStatusReport();
        gbt::CGbtDeviceAgent::onDeviceStatusChanged(device, online);
    }

    std::vector<CatalogNotice> notices() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notices;
    }

protected:
    void waitForSubscribers(const char* caller) override {
        beforeSubscribersWait();
        gbt::CGbtDeviceAgent::waitForSubscribers(caller);
    }

    void notifyCatalog(const gbt::GbtMediaDeviceExPtr& device, bool online,
                       gbt::CatalogEvent event) override {
        beforeChannelNotify(event);
        gbt::CGbtDeviceAgent::notifyCatalog(device, online, event);
    }

    void notifyCatalogItem(const GBT_CatalogItem* item, gbt::CatalogEvent event) override {
        const CatalogNotice notice{item->DeviceID, item->Status, event};
        beforeNotice(notice);
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_notices.push_back(notice);
        }
        gbt::CGbtDeviceAgent::notifyCatalogItem(item, event);
    }

    std::vector<GBT_CatalogItem> catalogEntries() override {
        std::vector<GBT_CatalogItem> entries = gbt::CGbtDeviceAgent::catalogEntries();
        afterCatalogRead();
        return entries;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<CatalogNotice> m_notices;
};

/// A gate where threads wait until the test opens it; every wait is bounded (kWaitMs).
class Gate {
public:
    /// Waits until the gate is open; whether it opened in time.
    bool pass();
    /// Waits until a thread waits in pass; whether one came in time.
    bool waitForWaiter();
    void open();

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_open = false;
    int m_waiters = 0;
};

/// A call on a thread of its own, watched by the test. The thread shares its promises
/// with the object, so either may end first; the object waits (bounded) for the call
/// to return as it goes. A call that has not returned by then fails the test and ends
/// the test program: it may refer to locals of the test, which go next. Declare the
/// object after the locals its call uses.
class BackgroundCall {
public:
    explicit BackgroundCall(std::function<void()> call);
    ~BackgroundCall();
    BackgroundCall(const BackgroundCall&) = delete;
    BackgroundCall& operator=(const BackgroundCall&) = delete;

    /// Waits until the call has returned or its thread sleeps (waits for a lock);
    /// whether either came in time.
    bool waitReturnedOrBlocked();
    /// Waits until the call has returned; whether it did in time.
    bool waitReturned();
    /// Whether the call has returned by now.
    bool hasReturned() const;

private:
    std::future<pid_t> m_started;
    std::future<void> m_returned;
    pid_t m_tid = 0;
};

/// The application's talk handler: records each call in order, and the audio bytes,
/// under a lock of its own (begin and end come on the SIP thread, data on an RTP
/// receive thread).
class TalkRecorder : public gbt::GbtMediaDeviceTalkHandler {
public:
    void onBeginTalk(const MAudioFormat* format) override;
    void onTalkData(const MPacket* packet) override;
    void onEndTalk() override;

    /// Waits up to timeoutMs until at least count bytes arrived.
    bool waitForBytes(size_t count, int timeoutMs = kWaitMs);
    /// Waits up to kWaitMs until onBeginTalk was called count times.
    bool waitForBegins(size_t count);
    /// Waits up to kWaitMs until the last call was onEndTalk.
    bool waitForEnd();
    /// The calls in order, a run of onTalkData as one "data": "begin data end".
    std::string events() const;
    std::vector<MAudioFormat> formats() const;
    std::string bytes() const;

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<MAudioFormat> m_formats;
    std::string m_bytes;
};

/// A MANSCDP body the agent sent, read back.
struct Answer {
    std::string body;
    GBT_Cmd head{};
    int sumNum = -1;     ///< SumNum, -1 without one
    int num = -1;        ///< the Num attribute of the list element, -1 without one
    std::string result;  ///< Result, "" without one
};

/// head, SumNum, the list's Num and Result of body (all unset for an empty body); the
/// list element is the element that carries Num.
Answer readAnswer(const std::string& body);

/// The catalog entries of answers (one per body), in order, with the Event each
/// carries appended to events when it is not null.
std::vector<GBT_CatalogItem> catalogOf(const std::vector<Answer>& answers,
                                       std::vector<gbt::CatalogEvent>* events = nullptr);

/// The catalog entries of answers as notices, in order.
std::vector<CatalogNotice> noticesOf(const std::vector<Answer>& answers);

/// A channel of agent with its catalog entry (named "Camera <index>", online) and,
/// when talkId is not null, its talk sub-device; null (a test failure) when refused.
gbt::GbtMediaDevice* addCatalogChannel(gbt::CGbtDeviceAgent& agent, int index, const char* id,
                                       const char* talkId = nullptr);

/// A platform request body: the root (Query, Control...), CmdType, SN 7, DeviceID, then
/// the given elements.
std::string requestBody(const std::string& root, const std::string& cmdType,
                        const std::string& deviceId, const std::string& elements = "");

/// The platform record of a platform at 127.0.0.1:port (server ID kServerId), with
/// the device's own ID as user and kPassword.
GBT_ServerParam platformRecord(int port);

class DeviceAgentFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    /// The platform record of the peer, with the device's own ID as user.
    GBT_ServerParam server() const;
    /// Answers the agent's REGISTER 200 and waits until the sink heard it connected.
    void registerAgent();
    /// Sends body in a MESSAGE of the platform, expects its 200, and returns what the
    /// agent sent back: the MANSCDP MESSAGEs (each answered 200) before it answered a
    /// following OPTIONS. The agent handles requests in order, so that is everything
    /// the request caused on the SIP thread.
    std::vector<Answer> request(const std::string& body,
                                const std::string& contentType = "Application/MANSCDP+xml");
    /// The MESSAGEs the agent sent before it answered an OPTIONS sent now, as request
    /// does; their request lines go to requestLines when it is not null.
    std::vector<Answer> drain(std::vector<std::string>* requestLines = nullptr);
    /// A channel with its catalog entry (named "Camera <index>") and, when talkId is
    /// not null, its talk sub-device.
    gbt::GbtMediaDevice* addChannel(int index, const char* id, const char* talkId = nullptr);
    /// The Url the agent gives a recording at path whose Url the application left empty.
    std::string recordUrlOf(const std::string& path);
    /// Moves the clock by ms and returns once the agent's timer queue has fired every
    /// timer due by then (a one-shot timer due now fires after all of them).
    void settleTimers(uint64_t ms);
    /// The platform's URI, the From of its requests.
    std::string platformUri() const;
    /// Sends request and gives the agent's final answer to it, matched by Call-ID and
    /// CSeq ("" after kWaitMs).
    std::string exchange(const PlatformRequest& request);
    /// A request to channel 1 inside the dialog that answer (the agent's 200) confirmed.
    static PlatformRequest inDialog(const std::string& method, const std::string& answer, int cseq);
    /// The platform's ACK of answer.
    void ack(const std::string& answer);
    /// The platform forgets the device as a restarted one does: the next keepalive
    /// (one interval on) is refused 404. Returns once the agent has sent its new
    /// REGISTER (left unanswered): the first lines of the requests it sent before it,
    /// each answered 200.
    std::vector<std::string> loseRegistration();

    testsupport::ScratchFolder folder;
    LogCapture log;
    FakeTimerClock clock;
    sipua_test::UdpPeer platform;
    TestMessageHandler handler;
    TestAgentSink sink;
    TestDeviceAgent agent{clock.function()};
    int agentPort = 0;
    int counter = 0;
};

}  // namespace agent_test

/*
 * Gives the device-agent tests their harness: a gate and a background-call watcher that order
 * threads, recorders for the talk and message-handler callbacks, readers of the MANSCDP XML bodies
 * the agent sends, and the fixture that opens the agent against a UDP peer playing the platform.
 * SetUp opens the agent with the handler and sink, then answers its REGISTER. request sends a
 * MESSAGE, checks its 200 and calls drain, which uses an OPTIONS as a barrier and parses each
 * MESSAGE sent before it through readAnswer. The handler answers from HandlerAnswers, which a test
 * edits through change, and records every call under one mutex.
 */
#include "DeviceAgentTestSupport.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <thread>

#include "GbtDecoder.h"
#include "GbtXml.h"

namespace agent_test {

// ---- Gate and BackgroundCall ----------------------------------------------------------------

bool Gate::pass() {
    // Each arrival raises m_waiters and wakes waitForWaiter. The count is never lowered, so it
    // counts every arrival so far. The result is false when the gate stays shut for kWaitMs.
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_waiters;
    m_changed.notify_all();
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs), [&] { return m_open; });
}

// Returns true at once if any thread reached pass earlier, even one that has since gone through.
bool Gate::waitForWaiter() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                              [&] { return m_waiters > 0; });
}

// The flag is set under the lock so a thread between its predicate check and its wait cannot miss
// the wakeup. The gate never closes again.
void Gate::open() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_open = true;
    m_changed.notify_all();
}

// The detached thread holds the promise and the task through shared_ptrs, so both outlive this
// object if the call runs longer. The thread first publishes its kernel thread id for
// waitReturnedOrBlocked, then runs the call. An exception from the call is stored in m_returned by
// packaged_task.
BackgroundCall::BackgroundCall(std::function<void()> call) {
    auto started = std::make_shared<std::promise<pid_t>>();
    auto task = std::make_shared<std::packaged_task<void()>>(std::move(call));
    m_started = started->get_future();
    m_returned = task->get_future();
    std::thread([started, task] {
        started->set_value(gettid());
        (*task)();
    }).detach();
}

// The process is aborted rather than left running. The detached thread may still use test locals
// that are destroyed next. stdout is flushed first so the failure text is not lost.
BackgroundCall::~BackgroundCall() {
    if (waitReturned()) {
        return;
    }
    ADD_FAILURE() << "a background call did not return within " << kWaitMs << " ms";
    std::fflush(stdout);
    std::abort();
}

// One deadline covers both the wait for the thread id and the polling. The id is cached in m_tid,
// so later calls skip the first step. If the thread never started in time, m_tid stays 0, the loop
// is skipped and the result is false. Otherwise the method polls every millisecond for a return or
// a sleeping thread.
bool BackgroundCall::waitReturnedOrBlocked() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
    if (m_tid == 0 && m_started.wait_until(deadline) == std::future_status::ready) {
        m_tid = m_started.get();
    }
    while (m_tid != 0 && std::chrono::steady_clock::now() < deadline) {
        if (m_returned.wait_for(std::chrono::milliseconds(1)) == std::future_status::ready ||
            testsupport::isSleeping(m_tid)) {
            return true;
        }
    }
    return false;
}

// A zero timeout makes this a poll that never blocks.
bool BackgroundCall::hasReturned() const {
    return m_returned.valid() &&
           m_returned.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool BackgroundCall::waitReturned() {
    return m_returned.valid() &&
           m_returned.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
}

// ---- TalkRecorder ------------------------------------------------------------------------

void TalkRecorder::onBeginTalk(const MAudioFormat* format) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_formats.push_back(*format);
    m_events.push_back("begin");
    m_changed.notify_all();
}

// Consecutive packets collapse into a single "data" event, so events() reads the same whatever the
// packet count. The bytes themselves are all kept, in arrival order.
void TalkRecorder::onTalkData(const MPacket* packet) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_bytes.append(reinterpret_cast<const char*>(packet->data), static_cast<size_t>(packet->size));
    if (m_events.empty() || m_events.back() != "data") {
        m_events.push_back("data");
    }
    m_changed.notify_all();
}

void TalkRecorder::onEndTalk() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back("end");
    m_changed.notify_all();
}

// The predicate looks at the total bytes so far. For example, a count of 320 is met by two
// 160-byte packets.
bool TalkRecorder::waitForBytes(size_t count, int timeoutMs) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_bytes.size() >= count; });
}

bool TalkRecorder::waitForBegins(size_t count) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                              [&] { return m_formats.size() >= count; });
}

// True only while the last event is "end". A later begin makes a new wait block again.
bool TalkRecorder::waitForEnd() {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                              [&] { return !m_events.empty() && m_events.back() == "end"; });
}

// Joins with single spaces and no leading space; for example {"begin","data","end"} gives "begin
// data end".
std::string TalkRecorder::events() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string text;
    for (const std::string& event : m_events) {
        text += (text.empty() ? "" : " ") + event;
    }
    return text;
}

std::vector<MAudioFormat> TalkRecorder::formats() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_formats;
}

std::string TalkRecorder::bytes() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_bytes;
}

// ---- TestMessageHandler --------------------------------------------------------------

void TestMessageHandler::change(const std::function<void(HandlerAnswers&)>& edit) {
    std::lock_guard<std::mutex> lock(m_mutex);
    edit(m_answers);
}

std::vector<HandlerCall> TestMessageHandler::calls() const {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_calls;
}

// Takes a snapshot through calls(), which locks, and filters it without holding the lock.
std::vector<HandlerCall> TestMessageHandler::calls(const std::string& what) const {
    std::vector<HandlerCall> found;
    for (const HandlerCall& call : calls()) {
        if (call.what == what) {
            found.push_back(call);
        }
    }
    return found;
}

// `what` is copied before the call is moved into m_calls. The hook runs after the lock is
// released, so a hook may call change or calls without locking the non-recursive m_mutex twice.
void TestMessageHandler::record(HandlerCall call) {
    const std::string what = call.what;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(std::move(call));
        m_recorded.notify_all();
    }
    onCall(what);
}

// Counts calls of every name together, not only those of one operation.
bool TestMessageHandler::waitForCalls(size_t count) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_recorded.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                               [&] { return m_calls.size() >= count; });
}

// The caller must already hold m_mutex, since this reads m_answers. At most capacity items are
// copied. With three records and capacity 2, it copies 2 and returns 2 when listCount is -1. A
// listCount of 5 would still copy 2 but return 5.
template <typename Item>
int TestMessageHandler::fillList(const std::vector<Item>& source, Item* items, int capacity) {
    const int copied = std::min(static_cast<int>(source.size()), capacity);
    std::copy(source.begin(), source.begin() + copied, items);
    return m_answers.listCount >= 0 ? m_answers.listCount : copied;
}

// Each of the 8 code bytes becomes two uppercase hex digits, giving 16 characters plus the
// terminator in hex[17]. Each snprintf also writes a NUL, which the next pair overwrites.
void TestMessageHandler::ptzCmd(int id, const char* deviceId, const GBT_PtzCmd* cmd) {
    char hex[17] = {};
    for (int i = 0; i < 8; ++i) {
        std::snprintf(hex + 2 * i, 3, "%02X", cmd->code.bytes[i]);
    }
    record({"ptzCmd", id, deviceId, cmd->ControlPriority, hex});
}

void TestMessageHandler::TeleBoot(int id, const char* deviceId, const char* text) {
    record({"TeleBoot", id, deviceId, 0, text});
}

void TestMessageHandler::forceKeyFrame(int id, const char* deviceId) {
    record({"forceKeyFrame", id, deviceId, 0, ""});
}

void TestMessageHandler::dragZoom(int id, const char* deviceId, int mode,
                                  const GBT_DragZoom* zoom) {
    record({"dragZoom", id, deviceId, mode,
            std::to_string(zoom->Length) + "," + std::to_string(zoom->Width) + "," +
                std::to_string(zoom->MidPointX) + "," + std::to_string(zoom->MidPointY) + "," +
                std::to_string(zoom->LengthX) + "," + std::to_string(zoom->LengthY)});
}

// record is called before the lock is taken because record locks m_mutex itself. The value
// recorded is the command integer.
bool TestMessageHandler::recordCmd(int id, const GBT_Cmd* req, const int* cmd) {
    record({"recordCmd", id, req->deviceId, *cmd, ""});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.control;
}

bool TestMessageHandler::guardCmd(int id, const GBT_Cmd* req, const int* cmd) {
    record({"guardCmd", id, req->deviceId, *cmd, ""});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.control;
}

bool TestMessageHandler::alarmCmd(int id, const GBT_Cmd* req, const char* alarmCmd) {
    record({"alarmCmd", id, req->deviceId, 0, alarmCmd});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.control;
}

bool TestMessageHandler::setHomePosition(int id, const GBT_Cmd* req,
                                         const GBT_HomePosition* position) {
    record({"setHomePosition", id, req->deviceId, position->Enabled,
            std::to_string(position->ResetTime) + "," + std::to_string(position->PresetIndex)});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.control;
}

bool TestMessageHandler::deviceConfig(int id, const GBT_Cmd* req, const GBT_DeviceConfig* config) {
    record({"deviceConfig", id, req->deviceId, config->BasicParam.HeartBeatInterval,
            config->BasicParam.Name});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.deviceConfig;
}

// info is copied into out even when deviceInfo is false, so the flag alone decides the result.
bool TestMessageHandler::QueryDeviceInfo(int id, const GBT_Cmd* req, GBT_DeviceInfo* out) {
    record({"QueryDeviceInfo", id, req->deviceId, 0, ""});
    std::lock_guard<std::mutex> lock(m_mutex);
    *out = m_answers.info;
    return m_answers.deviceInfo;
}

bool TestMessageHandler::QueryDeviceStatus(int id, const GBT_Cmd* req, GBT_DeviceStatus* out) {
    record({"QueryDeviceStatus", id, req->deviceId, 0, ""});
    std::lock_guard<std::mutex> lock(m_mutex);
    *out = m_answers.status;
    return m_answers.deviceStatus;
}

bool TestMessageHandler::QueryDeviceConfig(int id, const GBT_Cmd* req, GBT_BasicParam* out) {
    record({"QueryDeviceConfig", id, req->deviceId, 0, ""});
    std::lock_guard<std::mutex> lock(m_mutex);
    *out = m_answers.basic;
    return m_answers.basicParam;
}

bool TestMessageHandler::QueryVideoParamOpt(int id, const GBT_Cmd* req, GBT_VideoParamOpt* out) {
    record({"QueryVideoParamOpt", id, req->deviceId, 0, ""});
    // Resolution is filled unconditionally and outside the lock, before the answer flag is read.
    std::strcpy(out->Resolution, "5/6");
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.videoParamOpt;
}

bool TestMessageHandler::QueryVideoParamConfig(int id, const GBT_Cmd* req, GBT_VideoParamConfig*) {
    record({"QueryVideoParamConfig", id, req->deviceId, 0, ""});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.videoParamConfig;
}

bool TestMessageHandler::QueryAudioParamOpt(int id, const GBT_Cmd* req, GBT_AudioParamOpt*) {
    record({"QueryAudioParamOpt", id, req->deviceId, 0, ""});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.audioParamOpt;
}

bool TestMessageHandler::QueryAudioParamConfig(int id, const GBT_Cmd* req, GBT_AudioParamConfig*) {
    record({"QueryAudioParamConfig", id, req->deviceId, 0, ""});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.audioParamConfig;
}

// capacity goes in value and the query's DeviceID in text, so a test can check both.
int TestMessageHandler::QueryRecordInfo(int id, const GBT_Cmd* req,
                                        const GBT_RecordInfoQuery* query, GBT_RecordItem* items,
                                        int capacity) {
    record({"QueryRecordInfo", id, req->deviceId, capacity, query->DeviceID});
    std::lock_guard<std::mutex> lock(m_mutex);
    return fillList(m_answers.records, items, capacity);
}

int TestMessageHandler::QueryAlarm(int id, const GBT_Cmd* req, const GBT_AlarmQuery* query,
                                   GBT_Alarm* items, int capacity) {
    record({"QueryAlarm", id, req->deviceId, capacity, query->DeviceID});
    std::lock_guard<std::mutex> lock(m_mutex);
    return fillList(m_answers.alarms, items, capacity);
}

int TestMessageHandler::QueryPreset(int id, const GBT_Cmd* req, const char* queryDeviceId,
                                    GBT_PresetItem* items, int capacity) {
    record({"QueryPreset", id, req->deviceId, capacity, queryDeviceId});
    std::lock_guard<std::mutex> lock(m_mutex);
    return fillList(m_answers.presets, items, capacity);
}

bool TestMessageHandler::QueryMobilePosition(int id, const GBT_Cmd* req,
                                             const GBT_MobilePositionQuery* query) {
    record({"QueryMobilePosition", id, req->deviceId, query->Interval, query->DeviceID});
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_answers.mobilePosition;
}

// The value is bodyLength and the text is the body, or empty when the body is null. The reply is
// stored in m_replyBody so the pointer given in response stays valid after return, until the next
// handleMessage reassigns it. An empty messageBody yields a null body with length 0.
bool TestMessageHandler::handleMessage(int id, const GBT_Cmd* req, GBT_Cmd* response) {
    record({"handleMessage", id, req->deviceId, req->bodyLength,
            req->body != nullptr ? std::string(req->body, static_cast<size_t>(req->bodyLength))
                                 : std::string()});
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_answers.message) {
        return false;
    }
    m_replyBody = m_answers.messageBody;
    response->body = m_replyBody.empty() ? nullptr : m_replyBody.c_str();
    response->bodyLength = static_cast<int32_t>(m_replyBody.size());
    return true;
}

// ---- answers ---------------------------------------------------------------------------

namespace {

// Searches only the direct children of parent, whatever their names, and returns the first that
// has a Num attribute.
const tinyxml2::XMLElement* findWithNum(const tinyxml2::XMLElement* parent) {
    for (const tinyxml2::XMLElement* child = parent->FirstChildElement(); child != nullptr;
         child = child->NextSiblingElement()) {
        if (child->Attribute("Num") != nullptr) {
            return child;
        }
    }
    return nullptr;
}

}  // namespace

// An empty body returns the defaults with no failure. Unparsable text records a failure and
// returns only body. SumNum stays -1 when its text is not an integer, as does num when Num is not
// one, and an empty Result gives "".
Answer readAnswer(const std::string& body) {
    Answer answer;
    answer.body = body;
    tinyxml2::XMLDocument document;
    if (body.empty()) {
        return answer;
    }
    if (document.Parse(body.c_str(), body.size()) != tinyxml2::XML_SUCCESS) {
        ADD_FAILURE() << "not XML: " << body;
        return answer;
    }
    gbt::decodeCmdHead(document, &answer.head);
    const tinyxml2::XMLElement* root = document.RootElement();
    if (const tinyxml2::XMLElement* sumNum = root->FirstChildElement("SumNum")) {
        sumNum->QueryIntText(&answer.sumNum);
    }
    if (const tinyxml2::XMLElement* list = findWithNum(root)) {
        answer.num = list->IntAttribute("Num", -1);
    }
    if (const tinyxml2::XMLElement* result = root->FirstChildElement("Result")) {
        answer.result = result->GetText() != nullptr ? result->GetText() : "";
    }
    return answer;
}

// Each body is decoded with room for one item, so it adds at most its first entry. Bodies whose
// count is not 1 are skipped. events is filled in the same step, so events[i] always belongs to
// items[i].
std::vector<GBT_CatalogItem> catalogOf(const std::vector<Answer>& answers,
                                       std::vector<gbt::CatalogEvent>* events) {
    std::vector<GBT_CatalogItem> items;
    for (const Answer& answer : answers) {
        tinyxml2::XMLDocument document;
        document.Parse(answer.body.c_str(), answer.body.size());
        int32_t sumNum = 0;
        int32_t count = 0;
        GBT_CatalogItem item{};
        gbt::CatalogEvent event = gbt::CatalogEvent::None;
        gbt::decodeCatalogItems(document, &sumNum, &item, 1, &count, &event);
        if (count == 1) {
            items.push_back(item);
            if (events != nullptr) {
                events->push_back(event);
            }
        }
    }
    return items;
}

// Relies on catalogOf appending an event for each item, so both vectors have the same length.
std::vector<CatalogNotice> noticesOf(const std::vector<Answer>& answers) {
    std::vector<gbt::CatalogEvent> events;
    const std::vector<GBT_CatalogItem> items = catalogOf(answers, &events);
    std::vector<CatalogNotice> notices;
    for (size_t i = 0; i < items.size(); ++i) {
        notices.push_back({items[i].DeviceID, items[i].Status, events[i]});
    }
    return notices;
}

std::vector<std::string> describe(const std::vector<CatalogNotice>& notices) {
    std::vector<std::string> lines;
    for (const CatalogNotice& notice : notices) {
        lines.push_back(notice.deviceId + " " + gbt::catalogEventName(notice.event) + " " +
                        std::to_string(notice.status));
    }
    return lines;
}

// Lines end in CRLF and SN is fixed at 7. elements is inserted verbatim before the closing tag, so
// it must carry its own line ends.
std::string requestBody(const std::string& root, const std::string& cmdType,
                        const std::string& deviceId, const std::string& elements) {
    return "<?xml version=\"1.0\"?>\r\n<" + root + ">\r\n<CmdType>" + cmdType +
           "</CmdType>\r\n<SN>7</SN>\r\n<DeviceID>" + deviceId + "</DeviceID>\r\n" + elements +
           "</" + root + ">\r\n";
}

// ---- DeviceAgentFixture ------------------------------------------------------------------

void DeviceAgentFixture::SetUp() {
    // The handler and sink are set before open so the agent has them from its first message. Local
    // port 0 lets the system choose a port, which is then read back. A failed ASSERT ends SetUp
    // and skips the test body.
    ASSERT_TRUE(folder.valid());
    agent.setMessageHandler(&handler);
    agent.setSink(&sink);
    agent.setUserAgent("device-agent-test");
    const GBT_ServerParam platformRecord = server();
    ASSERT_EQ(0, agent.open("127.0.0.1", 0, &platformRecord));
    agentPort = agent.sipAgent().getLocalPort();
    ASSERT_GT(agentPort, 0);
    registerAgent();
}

// Closing here stops the agent's threads before the fixture members they use are destroyed.
void DeviceAgentFixture::TearDown() { agent.close(); }

// strcpy copies fixed constants into the record's fixed-size fields.
GBT_ServerParam platformRecord(int port) {
    GBT_ServerParam record{};
    std::strcpy(record.ip, "127.0.0.1");
    record.port = port;
    std::strcpy(record.serverId, kServerId);
    std::strcpy(record.user, kDeviceId);
    std::strcpy(record.password, kPassword);
    return record;
}

GBT_ServerParam DeviceAgentFixture::server() const { return platformRecord(platform.port()); }

// The connect count is taken before answering, so the wait is for a new connect. This also makes
// it work for a re-registration.
void DeviceAgentFixture::registerAgent() {
    const int connected = sink.count("connect");
    std::string request = platform.receiveStarting("REGISTER ", kWaitMs);
    ASSERT_FALSE(request.empty());
    platform.send(sipua_test::answer(request, 200, "OK", "plat", "Expires: 3600\r\n"), agentPort);
    ASSERT_TRUE(sink.waitFor("connect", nullptr, kWaitMs, connected));
}

// counter rises twice per message, once for the Call-ID and once for platformRequestText, so no
// two requests share either value. drain then collects what the request caused.
std::vector<Answer> DeviceAgentFixture::request(const std::string& body,
                                                const std::string& contentType) {
    PlatformRequest message;
    message.method = "MESSAGE";
    message.callId = "query" + std::to_string(++counter);
    message.extra = "Content-Type: " + contentType + "\r\n";
    message.content = body;
    platform.send(platformRequestText(message, platform.port(), agentPort, ++counter), agentPort);
    std::string answer = platform.receiveStarting("SIP/2.0 ", kWaitMs);
    EXPECT_EQ("SIP/2.0 200 OK", sipua_test::firstLine(answer));
    EXPECT_EQ(message.callId, sipua_test::header(answer, "Call-ID"));
    return drain();
}

// The agent handles requests in order, so its answer to this OPTIONS comes after everything the
// earlier request caused. Responses to other transactions are skipped. Every request is answered
// 200 so the agent stops resending it. Only the first copy of each Call-ID is parsed, which drops
// retransmissions. Waiting stops after 500 messages or a kWaitMs silence.
std::vector<Answer> DeviceAgentFixture::drain(std::vector<std::string>* requestLines) {
    PlatformRequest options;
    options.method = "OPTIONS";
    options.callId = "sync" + std::to_string(++counter);
    platform.send(platformRequestText(options, platform.port(), agentPort, ++counter), agentPort);
    std::vector<Answer> answers;
    std::set<std::string> seen;
    for (int i = 0; i < 500; ++i) {
        std::string message = platform.receive(kWaitMs);
        if (message.empty()) {
            ADD_FAILURE() << "the agent did not answer the OPTIONS";
            break;
        }
        const std::string callId = sipua_test::header(message, "Call-ID");
        if (message.compare(0, 8, "SIP/2.0 ") == 0) {
            if (callId == options.callId) {
                break;
            }
            continue;
        }
        platform.send(sipua_test::answer(message, 200, "OK", "plat"), agentPort);
        if (seen.insert(callId).second) {
            if (requestLines != nullptr) {
                requestLines->push_back(sipua_test::firstLine(message));
            }
            answers.push_back(readAnswer(sipua_test::body(message)));
        }
    }
    return answers;
}

gbt::GbtMediaDevice* DeviceAgentFixture::addChannel(int index, const char* id, const char* talkId) {
    return addCatalogChannel(agent, index, id, talkId);
}

// EXPECT rather than ASSERT lets this helper return a value. snprintf truncates the name to fit
// the Name field, and Status 1 marks the entry online.
gbt::GbtMediaDevice* addCatalogChannel(gbt::CGbtDeviceAgent& agent, int index, const char* id,
                                       const char* talkId) {
    gbt::GbtMediaDevice* device = agent.createMediaDevice(index, id);
    EXPECT_NE(nullptr, device);
    if (device != nullptr) {
        GBT_CatalogItem item{};
        std::strcpy(item.DeviceID, id);
        std::snprintf(item.Name, sizeof item.Name, "Camera %d", index);
        item.Status = 1;
        device->setCatalogItem(&item, talkId);
    }
    return device;
}

namespace {

/// A timer handler that tells when it fired.
class SettleHandler : public comn::TimerHandler {
public:
    bool onTimer(const std::string&, uint32_t&) override {
        // Notify under the lock: the waiter owns this handler on its stack and
        // may destroy it as soon as it sees the flag.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_fired = true;
        m_changed.notify_all();
        return false;
    }

    bool waitUntilFired() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                                  [&] { return m_fired; });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_fired = false;
};

}  // namespace

// The clock moves first, then a zero-delay timer is queued. Once it fires, every timer due by the
// new time has fired before it. The handler lives on this stack, which is why onTimer notifies
// under its lock.
void DeviceAgentFixture::settleTimers(uint64_t ms) {
    clock.advance(ms);
    SettleHandler settle;
    agent.timerQueue().addOneShotTimer("settle", &settle, 0);
    ASSERT_TRUE(settle.waitUntilFired());
}

std::string DeviceAgentFixture::platformUri() const {
    return "sip:" + std::string(kServerId) + "@127.0.0.1:" + std::to_string(platform.port());
}

// Provisional 1xx responses and responses of other transactions are skipped. A match needs the
// Call-ID and a CSeq of "<number> <method>"; for example, cseq 2 with BYE needs "2 BYE". After 50
// responses or a kWaitMs silence, it gives "".
std::string DeviceAgentFixture::exchange(const PlatformRequest& request) {
    platform.send(platformRequestText(request, platform.port(), agentPort, ++counter), agentPort);
    for (int i = 0; i < 50; ++i) {
        std::string answer = platform.receiveStarting("SIP/2.0 ", kWaitMs);
        if (answer.empty()) {
            break;
        }
        if (answer.compare(0, 9, "SIP/2.0 1") != 0 &&
            sipua_test::header(answer, "Call-ID") == request.callId &&
            sipua_test::header(answer, "CSeq") ==
                std::to_string(request.cseq) + " " + request.method) {
            return answer;
        }
    }
    return {};
}

// The Call-ID and To tag are taken from answer so the request lands in that dialog. The target
// user is always kChannel1.
PlatformRequest DeviceAgentFixture::inDialog(const std::string& method, const std::string& answer,
                                             int cseq) {
    PlatformRequest request;
    request.method = method;
    request.callId = sipua_test::header(answer, "Call-ID");
    request.toTag = sipua_test::param(sipua_test::header(answer, "To"), "tag");
    request.cseq = cseq;
    request.user = kChannel1;
    return request;
}

// Uses CSeq 1, since SIP gives an ACK the number of the INVITE it acknowledges. It therefore fits
// only an INVITE sent with CSeq 1.
void DeviceAgentFixture::ack(const std::string& answer) {
    platform.send(
        platformRequestText(inDialog("ACK", answer, 1), platform.port(), agentPort, ++counter),
        agentPort);
}

// The keepalive interval is in seconds and the fake clock in milliseconds, hence the factor of
// 1000. interrupt wakes the SIP thread so it sees the new time. The keepalive is refused 404.
// Every other request up to the new REGISTER is answered 200 and collected, while responses are
// skipped. The REGISTER is left unanswered, and the loop stops after 100 messages.
std::vector<std::string> DeviceAgentFixture::loseRegistration() {
    int interval = 0;
    int limit = 0;
    agent.sipAgent().getKeepalive(interval, limit);
    clock.advance(static_cast<uint64_t>(interval) * 1000);
    agent.sipAgent().interrupt();
    std::string beat = platform.receiveStarting("MESSAGE ", kWaitMs);
    EXPECT_NE(std::string::npos, sipua_test::body(beat).find("<CmdType>Keepalive</CmdType>"));
    platform.send(sipua_test::answer(beat, 404, "Not Found", "plat"), agentPort);
    std::vector<std::string> before;
    for (int i = 0; i < 100; ++i) {
        std::string message = platform.receive(kWaitMs);
        if (message.empty()) {
            ADD_FAILURE() << "no REGISTER after the refused keepalive";
            break;
        }
        if (message.compare(0, 8, "SIP/2.0 ") == 0) {
            continue;
        }
        if (message.compare(0, 9, "REGISTER ") == 0) {
            break;
        }
        platform.send(sipua_test::answer(message, 200, "OK", "plat"), agentPort);
        before.push_back(sipua_test::firstLine(message));
    }
    return before;
}

// Sets exactly one record with the given path and an empty Url. listCount -1 makes the handler
// report a count of 1. Expects one answer body, decodes its first item and returns the Url the
// agent filled in. The path is truncated by snprintf to the FilePath size.
std::string DeviceAgentFixture::recordUrlOf(const std::string& path) {
    handler.change([&](HandlerAnswers& answers) {
        GBT_RecordItem item{};
        std::strcpy(item.DeviceID, kDeviceId);
        item.StartTime = 1700000000;
        item.EndTime = 1700000600;
        std::snprintf(item.FilePath, sizeof item.FilePath, "%s", path.c_str());
        answers.records = {item};
        answers.listCount = -1;
    });
    std::vector<Answer> answers = request(requestBody("Query", "RecordInfo", kDeviceId));
    if (answers.size() != 1) {
        ADD_FAILURE() << answers.size() << " answers";
        return {};
    }
    tinyxml2::XMLDocument document;
    document.Parse(answers[0].body.c_str(), answers[0].body.size());
    int32_t sumNum = 0;
    int32_t count = 0;
    GBT_RecordItem item{};
    gbt::decodeRecordItems(document, &sumNum, &item, 1, &count);
    return item.Url;
}

}  // namespace agent_test

// The device agent's dispatch of MANSCDP commands and its answers to the platform's
// queries (DeviceControl is in CGbtDeviceAgentControl.cpp).

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "CGbtDeviceAgent.h"
#include "CLog.h"
#include "GbtCodes.h"
#include "GbtDecoder.h"
#include "GbtEncoder.h"
#include "StringUtil.h"
#include "TextField.h"

namespace gbt {

namespace {

// Channel id handed to the application when a request's DeviceID names no registered channel and
// is not the device's own id; onMessage and answerThroughHandler always pass it.
constexpr int kUnknownChannel = -1;
// Channel id for a request addressed to the device itself rather than to one of its channels.
constexpr int kOwnDevice = -2;
// Items per MESSAGE in sendList: 5 records go as three MESSAGEs of 2, 2 and 1 items, each carrying
// SumNum 5.
constexpr int kRecordsPerMessage = 2;
constexpr int kAlarmsPerMessage = 2;
constexpr int kPresetsPerMessage = 8;

/// A list the application filled: its count bounded by 0 and the capacity (a cut is
/// logged, since the platform then sees fewer items than the application meant).
int boundedCount(int count, int capacity, const char* query) {
    // For example, a count of 300 against a capacity of 200 yields 200 with a warning, and a count
    // of -1 yields 0, so the caller never reads past the buffer or loops on a negative count.
    if (count > capacity) {
        CLog::warning("CGbtDeviceAgent::%s. %d items cut to %d\n", query, count, capacity);
        return capacity;
    }
    return count < 0 ? 0 : count;
}

/// A record item is only sent with both of its times: a platform drops a whole
/// answer over one empty time.
bool hasBothTimes(const GBT_RecordItem& item) {
    return hasTimeText(item.StartTime) && hasTimeText(item.EndTime);
}

}  // namespace

// ---- dispatch --------------------------------------------------------------------------

void CGbtDeviceAgent::fillCommandTable() {
    // Maps each CmdType to the member that answers it; onCommand sends any CmdType missing here to
    // the application through answerThroughHandler, so the table must be filled before the first
    // command arrives.
    m_commandTable = {
        {"Catalog", &CGbtDeviceAgent::onCatalog},
        {"DeviceControl", &CGbtDeviceAgent::onDeviceControl},
        {"DeviceStatus", &CGbtDeviceAgent::onDeviceStatus},
        {"DeviceInfo", &CGbtDeviceAgent::onDeviceInfo},
        {"RecordInfo", &CGbtDeviceAgent::onRecordInfo},
        {"Alarm", &CGbtDeviceAgent::onAlarm},
        {"ConfigDownload", &CGbtDeviceAgent::onConfigDownload},
        {"PresetQuery", &CGbtDeviceAgent::onPresetQuery},
        {"MobilePosition", &CGbtDeviceAgent::onMobilePosition},
        {"Broadcast", &CGbtDeviceAgent::onBroadcast},
        {"DeviceConfig", &CGbtDeviceAgent::onDeviceConfig},
    };
}

// Returns true when *response holds a body to answer with; handlers that send their own MESSAGEs
// (list answers, ConfigDownload) return false, as do handlers the application declined.
bool CGbtDeviceAgent::onCommand(tinyxml2::XMLDocument* document, GBT_Cmd* command,
                                std::string* response) {
    // A missing argument is treated like a declined command: false, with nothing answered.
    if (document == nullptr || command == nullptr || response == nullptr) {
        return false;
    }
    auto row = m_commandTable.find(command->cmdType);
    if (row != m_commandTable.end()) {
        return (this->*(row->second))(*document, *command, *response);
    }
    return answerThroughHandler(*command, *response);
}

// An out-of-dialog MESSAGE goes to the application raw, body and length only, with the unknown
// channel id; the application's reply body is sent back as a new MESSAGE with the same content
// type.
void CGbtDeviceAgent::onMessage(const char* fromUser, const char* contentType, const char* body,
                                int length) {
    GbtDeviceMessageHandler* handler = m_messageHandler;
    if (handler == nullptr) {
        return;
    }
    GBT_Cmd request{};
    request.body = body;
    request.bodyLength = length;
    GBT_Cmd response{};
    // When the application declines, no reply is sent at all.
    if (!handler->handleMessage(kUnknownChannel, &request, &response)) {
        return;
    }
    // The reply goes to the sender as a whole SIP URI at the platform's address.
    const std::string target = m_sipAgent.targetUri(fromUser);
    if (target.empty()) {
        CLog::warning("CGbtDeviceAgent::onMessage. no reply to %s\n",
                      fromUser != nullptr ? fromUser : "");
        return;
    }
    m_sipAgent.sendRequest("MESSAGE", target.c_str(), contentType, response.body,
                           response.body != nullptr ? response.bodyLength : 0);
}

// A registered channel yields its index, the device's own id yields kOwnDevice, and anything else
// yields kUnknownChannel; an empty own id matches nothing, so it never turns an empty DeviceID
// into kOwnDevice.
int CGbtDeviceAgent::channelId(const GBT_Cmd& request) {
    GbtMediaDeviceExPtr device;
    if (m_devices.find(std::string(request.deviceId), device) && device) {
        return device->getChannelIndex();
    }
    const std::string own = ownId();
    return !own.empty() && own == request.deviceId ? kOwnDevice : kUnknownChannel;
}

bool CGbtDeviceAgent::errorAnswer(const GBT_Cmd& request, std::string& answer) {
    // Result 0 in a response built from the request; it returns true so the caller sends it.
    return resultAnswer(request, false, answer);
}

bool CGbtDeviceAgent::resultAnswer(const GBT_Cmd& request, bool ok, std::string& answer) {
    GBT_Cmd response{};
    gbtCmdMakeResponse(&request, &response);
    // resultAnswer always returns true: the platform gets Result 1 or 0 either way.
    encodeManscdp<int>(answer, response, ok ? 1 : 0, encodeResult);
    return true;
}

// False when there is no handler or the handler declines; an accepted reply with no body still
// returns true with an empty answer.
bool CGbtDeviceAgent::answerThroughHandler(const GBT_Cmd& request, std::string& answer) {
    GbtDeviceMessageHandler* handler = m_messageHandler;
    if (handler == nullptr) {
        return false;
    }
    GBT_Cmd response{};
    if (!handler->handleMessage(kUnknownChannel, &request, &response)) {
        return false;
    }
    answer.clear();
    if (response.body != nullptr && response.bodyLength > 0) {
        answer.assign(response.body, static_cast<size_t>(response.bodyLength));
    }
    return true;
}

// A list answer carries the request's SN and the device's own id as DeviceID.
GBT_Cmd CGbtDeviceAgent::listResponse(const GBT_Cmd& request, const char* cmdType) {
    GBT_Cmd response{};
    gbtCmdInit(&response, GBT_CMD_RESPONSE, request.sn, cmdType, ownId().c_str());
    return response;
}

GBT_Cmd CGbtDeviceAgent::queriedListResponse(const GBT_Cmd& request, const char* cmdType) {
    GBT_Cmd response = listResponse(request, cmdType);
    // The queried id replaces the own id only when the request names one.
    if (request.deviceId[0] != '\0') {
        copyText(response.deviceId, request.deviceId);
    }
    return response;
}

// ---- list answers ----------------------------------------------------------------------

namespace {

/// Sends items[0, count) perMessage at a time, each MESSAGE with SumNum count; an
/// empty list goes as one MESSAGE with SumNum 0. The result of the first send.
template <typename Item>
int sendList(SipAgent& sipAgent, GBT_Cmd response, const Item* items, int count, int perMessage) {
    // response is a copy, so setting its fields here never touches the caller's response; body is
    // reused by each encode.
    std::string body;
    // An empty or negative count still sends one MESSAGE with SumNum 0 and no items.
    if (count < 1) {
        encodeManscdp(body, response, 0, items, 0);
        return sipAgent.sendCommand(&response);
    }
    int first = 0;
    // With count 5 and perMessage 2, i runs 0, 2, 4 and used is 2, 2, 1.
    for (int i = 0; i < count; i += perMessage) {
        const int used = std::min(perMessage, count - i);
        encodeManscdp(body, response, count, items + i, static_cast<unsigned>(used));
        const int sent = sipAgent.sendCommand(&response);
        // Only the first send's result is kept; later sends are not checked.
        if (i == 0) {
            first = sent;
        }
    }
    return first;
}

/// A list of capacity zeroed records on the heap, for the application to fill.
template <typename Item>
std::unique_ptr<Item[]> zeroedList(int capacity) {
    // The trailing () value-initializes every record, so fields the application leaves unset stay
    // zero and text fields stay empty.
    return std::unique_ptr<Item[]>(new Item[static_cast<size_t>(capacity)]());
}

}  // namespace

// ---- queries ---------------------------------------------------------------------------

std::vector<GBT_CatalogItem> CGbtDeviceAgent::catalogEntries() {
    const std::string own = ownId();
    std::vector<GBT_CatalogItem> entries;
    GbtMediaDeviceExPtr ownChannel;
    // The own catalog item goes first, under m_lock, only when the own id is not itself a
    // registered device, so the device is not listed twice.
    if (!m_devices.find(own, ownChannel)) {
        std::lock_guard<std::mutex> lock(m_lock);
        entries.push_back(m_ownCatalogItem);
    }
    m_devices.getCatalogItems(entries, own.c_str());
    for (GBT_CatalogItem& entry : entries) {
        // Entries with no ParentID get the device's own id as their parent.
        fillParentId(entry, own);
    }
    return entries;
}

void CGbtDeviceAgent::fillParentId(GBT_CatalogItem& entry, const std::string& deviceId) {
    // A ParentID the channel already set is kept as is.
    if (entry.ParentID[0] == '\0') {
        copyText(entry.ParentID, deviceId.c_str());
    }
}

bool CGbtDeviceAgent::onCatalog(tinyxml2::XMLDocument&, const GBT_Cmd& request, std::string&) {
    const std::vector<GBT_CatalogItem> entries = catalogEntries();
    GBT_Cmd response = listResponse(request, "Catalog");
    const int sumNum = static_cast<int>(entries.size());
    std::string body;
    for (const GBT_CatalogItem& entry : entries) {
        // One catalog item per MESSAGE, each carrying the full SumNum.
        encodeManscdp(body, response, sumNum, &entry, 1);
        m_sipAgent.sendCommand(&response);
    }
    return false;
}

bool CGbtDeviceAgent::onDeviceInfo(tinyxml2::XMLDocument&, const GBT_Cmd& request,
                                   std::string& answer) {
    const int id = channelId(request);
    // A DeviceID naming neither a channel nor the device gets Result 0 rather than silence.
    if (id == kUnknownChannel) {
        return errorAnswer(request, answer);
    }
    GbtDeviceMessageHandler* handler = m_messageHandler;
    GBT_DeviceInfo info{};
    // When the application declines, nothing is answered.
    if (handler == nullptr || !handler->QueryDeviceInfo(id, &request, &info)) {
        return false;
    }
    // The application filled fixed-size text fields; terminateTexts is applied before encoding.
    terminateTexts(info);
    GBT_Cmd response{};
    gbtCmdMakeResponse(&request, &response);
    encodeManscdp<GBT_DeviceInfo>(answer, response, info, encodeDeviceInfoResponse);
    return true;
}

bool CGbtDeviceAgent::onDeviceStatus(tinyxml2::XMLDocument&, const GBT_Cmd& request,
                                     std::string& answer) {
    const int id = channelId(request);
    if (id == kUnknownChannel) {
        return errorAnswer(request, answer);
    }
    GbtDeviceMessageHandler* handler = m_messageHandler;
    GBT_DeviceStatus status{};
    if (handler == nullptr || !handler->QueryDeviceStatus(id, &request, &status)) {
        return false;
    }
    terminateTexts(status);
    GBT_Cmd response{};
    gbtCmdMakeResponse(&request, &response);
    encodeManscdp<GBT_DeviceStatus>(answer, response, status, encodeDeviceStatusResponse);
    return true;
}

bool CGbtDeviceAgent::onRecordInfo(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                                   std::string&) {
    GbtDeviceMessageHandler* handler = m_messageHandler;
    if (handler == nullptr) {
        return false;
    }
    // Unlike DeviceInfo, an unknown channel is not refused here: the application receives
    // kUnknownChannel and decides.
    const int id = channelId(request);
    GBT_RecordInfoQuery query{};
    decodeRecordInfoQuery(document, &query);
    auto items = zeroedList<GBT_RecordItem>(GBT_MAX_RECORD_ITEMS);
    const GBT_Cmd response = queriedListResponse(request, "RecordInfo");
    const int filled = boundedCount(
        handler->QueryRecordInfo(id, &request, &query, items.get(), GBT_MAX_RECORD_ITEMS),
        GBT_MAX_RECORD_ITEMS, "onRecordInfo");
    // stable_partition keeps the items with both times in front in their original order; with 5
    // filled and the third lacking EndTime, count becomes 4 and the third falls beyond end.
    GBT_RecordItem* end = std::stable_partition(items.get(), items.get() + filled, hasBothTimes);
    const int count = static_cast<int>(end - items.get());
    if (count < filled) {
        CLog::warning("CGbtDeviceAgent::onRecordInfo. %d items without both times left out\n",
                      filled - count);
    }
    const std::string baseUrl = httpBaseUrl();
    for (int i = 0; i < count; ++i) {
        GBT_RecordItem& item = items[i];
        terminateTexts(item);
        // An item without a Url gets one built from the HTTP base URL and the file URI the HTTP
        // server gives for its FilePath.
        if (item.Url[0] == '\0') {
            const std::string url = baseUrl + m_httpServer->getFileUri(item.FilePath);
            copyText(item.Url, url.c_str());
        }
    }
    const int sent = sendList(m_sipAgent, response, items.get(), count, kRecordsPerMessage);
    // Only the empty answer's lone send is checked; for a non-empty list, sent reflects the first
    // MESSAGE alone.
    if (count < 1 && sent < 1) {
        CLog::warning("failed to sendCommand. %s, sn:%d\n", "RecordInfo", request.sn);
    }
    return false;
}

bool CGbtDeviceAgent::onAlarm(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                              std::string&) {
    GbtDeviceMessageHandler* handler = m_messageHandler;
    if (handler == nullptr) {
        return false;
    }
    const int id = channelId(request);
    GBT_AlarmQuery query{};
    decodeAlarmQuery(document, &query);
    auto items = zeroedList<GBT_Alarm>(GBT_MAX_ALARMS);
    const GBT_Cmd response = listResponse(request, "Alarm");
    // The application fills up to GBT_MAX_ALARMS items; its return value is taken as the count
    // after bounding.
    const int count =
        boundedCount(handler->QueryAlarm(id, &request, &query, items.get(), GBT_MAX_ALARMS),
                     GBT_MAX_ALARMS, "onAlarm");
    for (int i = 0; i < count; ++i) {
        terminateTexts(items[i]);
        // A platform drops the whole answer over one empty time.
        if (!hasTimeText(items[i].AlarmTime)) {
            // An alarm with no time is reported at the current time rather than left empty.
            items[i].AlarmTime = gbtTimeNow();
        }
    }
    sendList(m_sipAgent, response, items.get(), count, kAlarmsPerMessage);
    return false;
}

bool CGbtDeviceAgent::onPresetQuery(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                                    std::string&) {
    GbtDeviceMessageHandler* handler = m_messageHandler;
    if (handler == nullptr) {
        return false;
    }
    const int id = channelId(request);
    // The device id being queried comes from the body and may differ from the request's DeviceID,
    // which decides the channel id.
    char queryDeviceId[GBT_ID_SIZE] = {};
    decodePresetQuery(document, queryDeviceId);
    auto items = zeroedList<GBT_PresetItem>(GBT_MAX_PRESETS);
    const GBT_Cmd response = queriedListResponse(request, "PresetQuery");
    const int count = boundedCount(
        handler->QueryPreset(id, &request, queryDeviceId, items.get(), GBT_MAX_PRESETS),
        GBT_MAX_PRESETS, "onPresetQuery");
    for (int i = 0; i < count; ++i) {
        terminateTexts(items[i]);
    }
    sendList(m_sipAgent, response, items.get(), count, kPresetsPerMessage);
    return false;
}

bool CGbtDeviceAgent::onConfigDownload(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                                       std::string& answer) {
    // The unknown channel and an undecodable query both get Result 0; a missing handler gets no
    // answer at all.
    const int id = channelId(request);
    if (id == kUnknownChannel) {
        return errorAnswer(request, answer);
    }
    char configType[GBT_TEXT_SIZE] = {};
    if (!decodeConfigDownloadQuery(document, configType)) {
        return errorAnswer(request, answer);
    }
    if (m_messageHandler.load() == nullptr) {
        return false;
    }
    std::vector<std::string> types;
    // ConfigType may join several types with '/': "BasicParam/VideoParamOpt" yields two types and
    // up to two MESSAGEs, one per type.
    comn::splitAll(configType, '/', types);
    int answered = 0;
    for (const std::string& type : types) {
        if (answerConfigType(type, id, request)) {
            ++answered;
        }
    }
    // Result 0 only when no listed type was answered; otherwise each answered type has gone in its
    // own MESSAGE and nothing more is sent.
    return answered == 0 ? errorAnswer(request, answer) : false;
}

namespace {

/// Sends the ConfigDownload answer of one type when the application's operation
/// filled its record; whether it did.
template <typename Record, typename Query>
bool sendConfig(SipAgent& sipAgent, const GBT_Cmd& request, Query query,
                BodyEncoder<Record> encode) {
    // The record starts zeroed; when query returns false, nothing is sent and the type counts as
    // unanswered.
    Record record{};
    if (!query(record)) {
        return false;
    }
    terminateTexts(record);
    GBT_Cmd response{};
    gbtCmdMakeResponse(&request, &response);
    std::string body;
    encodeManscdp<Record>(body, response, record, encode);
    // Each configuration type goes in its own response MESSAGE, made from the request.
    sipAgent.sendCommand(&response);
    return true;
}

}  // namespace

bool CGbtDeviceAgent::answerConfigType(const std::string& type, int id, const GBT_Cmd& request) {
    GbtDeviceMessageHandler* handler = m_messageHandler;
    // The lambdas below capture id, req and handler by reference; sendConfig runs them before
    // returning, so the references stay valid.
    const GBT_Cmd* req = &request;
    if (type == "BasicParam") {
        return sendConfig<GBT_BasicParam>(
            m_sipAgent, request,
            [&](GBT_BasicParam& param) {
                if (!handler->QueryDeviceConfig(id, req, &param)) {
                    return false;
                }
                // A zero heartbeat makes a platform count the device offline at once:
                // the values the device keeps alive with stand in for what is not set.
                int interval = 0;
                int limit = 0;
                m_sipAgent.getKeepalive(interval, limit);
                // Were the keepalive interval 60 and the application's value 0, the answer would
                // carry 60; a value the application set above 0 is kept.
                if (param.HeartBeatInterval <= 0) {
                    param.HeartBeatInterval = interval;
                }
                if (param.HeartBeatCount <= 0) {
                    param.HeartBeatCount = limit;
                }
                return true;
            },
            encodeBasicParam);
    }
    if (type == "VideoParamOpt") {
        return sendConfig<GBT_VideoParamOpt>(
            m_sipAgent, request,
            [&](GBT_VideoParamOpt& opt) { return handler->QueryVideoParamOpt(id, req, &opt); },
            encodeVideoParamOpt);
    }
    if (type == "VideoParamConfig") {
        return sendConfig<GBT_VideoParamConfig>(
            m_sipAgent, request,
            [&](GBT_VideoParamConfig& config) {
                return handler->QueryVideoParamConfig(id, req, &config);
            },
            encodeVideoParamConfig);
    }
    if (type == "AudioParamOpt") {
        return sendConfig<GBT_AudioParamOpt>(
            m_sipAgent, request,
            [&](GBT_AudioParamOpt& opt) { return handler->QueryAudioParamOpt(id, req, &opt); },
            encodeAudioParamOpt);
    }
    if (type == "AudioParamConfig") {
        return sendConfig<GBT_AudioParamConfig>(
            m_sipAgent, request,
            [&](GBT_AudioParamConfig& config) {
                return handler->QueryAudioParamConfig(id, req, &config);
            },
            encodeAudioParamConfig);
    }
    // A type with no branch here counts as unanswered.
    return false;
}

bool CGbtDeviceAgent::onDeviceConfig(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                                     std::string& answer) {
    const int id = channelId(request);
    if (id == kUnknownChannel) {
        return errorAnswer(request, answer);
    }
    GbtDeviceMessageHandler* handler = m_messageHandler;
    if (handler == nullptr) {
        return false;
    }
    GBT_DeviceConfig config{};
    decodeDeviceConfig(document, &config);
    // The platform gets Result 1 or 0 from whether the application applied the configuration.
    return resultAnswer(request, handler->deviceConfig(id, &request, &config), answer);
}

bool CGbtDeviceAgent::onMobilePosition(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                                       std::string&) {
    GBT_MobilePositionQuery query{};
    decodeMobilePositionQuery(document, &query);
    GbtMediaDeviceExPtr device;
    // An unknown channel or an Interval below 1 cancels the position subscription keyed by the
    // request's DeviceID, and no answer is sent.
    if (!m_devices.find(std::string(request.deviceId), device) || !device || query.Interval < 1) {
        m_timerQueue->removeTimer(request.deviceId);
        return false;
    }
    GbtDeviceMessageHandler* handler = m_messageHandler;
    if (handler != nullptr &&
        handler->QueryMobilePosition(device->getChannelIndex(), &request, &query)) {
        // The timer starts only when the application accepts the subscription; a repeat request
        // with the same DeviceID reaches addTimer again with the new interval.
        m_timerQueue->addTimer(request.deviceId, this, positionIntervalMs(query.Interval));
    }
    return false;
}

bool CGbtDeviceAgent::onBroadcast(tinyxml2::XMLDocument& document, const GBT_Cmd& request,
                                  std::string&) {
    BroadcastIds ids{};
    decodeBroadcast(document, &ids);
    // A platform's Broadcast names the channel in TargetID and may carry no DeviceID:
    // the answer comes from the target, else from the device itself.
    const std::string from = ids.TargetID[0] != '\0' ? ids.TargetID : ownId();
    GBT_Cmd response{};
    gbtCmdInit(&response, GBT_CMD_RESPONSE, request.sn, "Broadcast", from.c_str());
    // Only a channel found by id or talk id that has a talk id can take the broadcast.
    GbtMediaDeviceExPtr device = findTalkDevice(ids.TargetID);
    std::string body;
    // Result 1 only when a talk-capable target was found; this response goes out before
    // startBroadcast sends its INVITE.
    encodeManscdp<int>(body, response, device ? 1 : 0, encodeResult);
    m_sipAgent.sendCommand(&response);
    if (device) {
        // startBroadcast sends nothing when SourceID is empty, even though Result 1 was already
        // sent.
        startBroadcast(device, ids.SourceID, ids.TargetID);
    } else {
        CLog::warning("Not found the device: %s\n", ids.TargetID);
    }
    return false;
}

}  // namespace gbt

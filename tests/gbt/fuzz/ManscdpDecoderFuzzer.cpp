// libFuzzer entry for the MANSCDP decoders: the input is a body as a platform or a
// device might send it. Every decoder of both directions reads the same document
// (the agent picks one by CmdType, a peer may name any), into small lists so that
// their capacity is reached.
#include <tinyxml2.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "GbtDecoder.h"
#include "GbtXml.h"

namespace {

// List answers are instantiated with room for only three items, so documents with more items drive
// each list decoder to its bound.
constexpr size_t kListCapacity = 3;

// Clears the whole record so each decoder starts from all-zero fields whatever the input leaves
// untouched.
template <typename Record>
Record zeroed() {
    Record record;
    std::memset(&record, 0, sizeof(record));
    return record;
}

// A decoder stores at most its capacity of items and counts only what it stored.
template <typename Answer>
void decodeList(const tinyxml2::XMLDocument& document,
                bool (*decode)(const tinyxml2::XMLDocument&, Answer*)) {
    Answer answer = zeroed<Answer>();
    decode(document, &answer);
    // A negative count, or a count above the capacity, traps; libFuzzer then reports the input as
    // a crash.
    if (answer.count < 0 || static_cast<size_t>(answer.count) > kListCapacity) {
        __builtin_trap();
    }
}

// Every request decoder reads the same document whatever its CmdType says. The results are not
// checked, so these calls only expose memory errors under the fuzzer's sanitizers.
void decodeRequests(const tinyxml2::XMLDocument& document) {
    gbt::CatalogQuery catalog = zeroed<gbt::CatalogQuery>();
    gbt::decodeCatalogQuery(document, &catalog);
    GBT_AlarmQuery alarmQuery = zeroed<GBT_AlarmQuery>();
    gbt::decodeAlarmQuery(document, &alarmQuery);
    GBT_RecordInfoQuery recordQuery = zeroed<GBT_RecordInfoQuery>();
    gbt::decodeRecordInfoQuery(document, &recordQuery);
    // One text buffer serves both decoders because neither result is inspected afterwards.
    char word[GBT_TEXT_SIZE] = {};
    gbt::decodeConfigDownloadQuery(document, word);
    gbt::decodePresetQuery(document, word);
    GBT_MobilePositionQuery positionQuery = zeroed<GBT_MobilePositionQuery>();
    gbt::decodeMobilePositionQuery(document, &positionQuery);
    gbt::AlarmSubscriptionFilter filter = zeroed<gbt::AlarmSubscriptionFilter>();
    gbt::decodeAlarmSubscription(document, &filter);
    GBT_DeviceConfig config = zeroed<GBT_DeviceConfig>();
    gbt::decodeDeviceConfig(document, &config);
    gbt::BroadcastIds broadcast = zeroed<gbt::BroadcastIds>();
    gbt::decodeBroadcast(document, &broadcast);
    GBT_PtzCmd ptz = zeroed<GBT_PtzCmd>();
    gbt::decodePtzCmd(document, &ptz);
    char text[GBT_TEXT_SIZE] = {};
    gbt::decodeTeleBoot(document, text);
    gbt::decodeAlarmCmd(document, text);
    // The record and guard decoders share one int for the same reason.
    int command = 0;
    gbt::decodeRecordCmd(document, &command);
    gbt::decodeGuardCmd(document, &command);
    GBT_DragZoom zoom = zeroed<GBT_DragZoom>();
    gbt::decodeDragZoom(document, &zoom);
    GBT_HomePosition home = zeroed<GBT_HomePosition>();
    gbt::decodeHomePosition(document, &home);
}

// Every answer decoder runs on the same document as the requests did; only the counts of the alarm
// status and list answers are checked.
void decodeAnswers(const tinyxml2::XMLDocument& document) {
    GBT_Alarm alarm = zeroed<GBT_Alarm>();
    gbt::decodeAlarmNotify(document, &alarm);
    GBT_DeviceInfo info = zeroed<GBT_DeviceInfo>();
    gbt::decodeDeviceInfoResponse(document, &info);
    GBT_DeviceStatus status = zeroed<GBT_DeviceStatus>();
    gbt::decodeDeviceStatusResponse(document, &status);
    // Alarm statuses have a fixed capacity of GBT_MAX_ALARM_STATUS, and the decoded count must
    // stay within it like the list answers.
    if (status.AlarmStatusCount < 0 || status.AlarmStatusCount > GBT_MAX_ALARM_STATUS) {
        __builtin_trap();
    }
    GBT_BasicParam basic = zeroed<GBT_BasicParam>();
    gbt::decodeBasicParam(document, &basic);
    GBT_VideoParamOpt videoOpt = zeroed<GBT_VideoParamOpt>();
    gbt::decodeVideoParamOpt(document, &videoOpt);
    GBT_VideoParamConfig videoConfig = zeroed<GBT_VideoParamConfig>();
    gbt::decodeVideoParamConfig(document, &videoConfig);
    GBT_AudioParamOpt audioOpt = zeroed<GBT_AudioParamOpt>();
    gbt::decodeAudioParamOpt(document, &audioOpt);
    GBT_AudioParamConfig audioConfig = zeroed<GBT_AudioParamConfig>();
    gbt::decodeAudioParamConfig(document, &audioConfig);
    GBT_MobilePosition position = zeroed<GBT_MobilePosition>();
    gbt::decodeMobilePosition(document, &position);
    int result = 0;
    gbt::decodeResult(document, &result);
    char text[GBT_TEXT_SIZE] = {};
    gbt::decodeIFrameCmd(document, text);
    // Each call names the decoder explicitly, and decodeList checks the count it leaves.
    decodeList<gbt::CatalogAnswer<kListCapacity>>(document, gbt::decodeCatalogResponse);
    decodeList<gbt::RecordInfoAnswer<kListCapacity>>(document, gbt::decodeRecordInfoResponse);
    decodeList<gbt::AlarmAnswer<kListCapacity>>(document, gbt::decodeAlarmResponse);
    decodeList<gbt::PresetAnswer<kListCapacity>>(document, gbt::decodePresetQueryResponse);
}

}  // namespace

// tinyxml2 parses with an explicit size, so the fuzz input needs no terminating NUL; input that
// does not parse returns 0 without reaching any decoder.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    tinyxml2::XMLDocument document;
    if (document.Parse(reinterpret_cast<const char*>(data), size) != tinyxml2::XML_SUCCESS) {
        return 0;
    }
    // The command head is decoded first, as it would be to choose a decoder, but every decoder
    // runs regardless.
    GBT_Cmd head = zeroed<GBT_Cmd>();
    gbt::decodeCmdHead(document, &head);
    decodeRequests(document);
    decodeAnswers(document);
    return 0;
}

#pragma once

// Reading MANSCDP bodies into records: the requests and controls of a platform
// (which the agent reads) and the answers and notifications of a device (for
// tools and tests). Every decoder reads below the document's root element,
// whatever its name, into a record the caller zeroed; an absent element leaves
// its field as it was. Identifiers (DeviceID and the like) are read as words,
// so white space around them does not count; free texts (names, descriptions,
// paths) are read whole. Every text is cut to its field, every list to its
// record's capacity. No state; any thread, with a document that outlives the call.

#include <tinyxml2.h>

#include <cstddef>

#include "CatalogEvent.h"
#include "GbtRecords.h"
#include "ManscdpRecords.h"

namespace gbt {

// --- Requests and controls --------------------------------------------------------

/// StartTime and EndTime. True.
bool decodeCatalogQuery(const tinyxml2::XMLDocument& document, CatalogQuery* query);
/// DeviceID, AlarmMethod, AlarmType, the priorities, StartAlarmTime (or
/// StartTime when absent) and EndAlarmTime (or EndTime). True.
bool decodeAlarmQuery(const tinyxml2::XMLDocument& document, GBT_AlarmQuery* query);
/// DeviceID, Secrecy, Address, StartTime, EndTime, Filepath, RecorderID, Type,
/// IndistinctQuery. True.
bool decodeRecordInfoQuery(const tinyxml2::XMLDocument& document, GBT_RecordInfoQuery* query);
/// The word of ConfigType into a field of size bytes; false without ConfigType.
bool decodeConfigDownloadQuery(const tinyxml2::XMLDocument& document, char* configType,
                               size_t size);
/// The word of DeviceID into a field of size bytes.
void decodePresetQuery(const tinyxml2::XMLDocument& document, char* deviceId, size_t size);
/// Interval (5 when absent or not a number) and DeviceID. True.
bool decodeMobilePositionQuery(const tinyxml2::XMLDocument& document,
                               GBT_MobilePositionQuery* query);
/// DeviceID, StartTime, EndTime, the priorities, AlarmMethod. True.
bool decodeAlarmSubscription(const tinyxml2::XMLDocument& document,
                             AlarmSubscriptionFilter* filter);
/// The BasicParam and VideoParamConfig groups that are present. True.
bool decodeDeviceConfig(const tinyxml2::XMLDocument& document, GBT_DeviceConfig* config);
/// SourceID and TargetID; true only when both are present.
bool decodeBroadcast(const tinyxml2::XMLDocument& document, BroadcastIds* ids);
/// The instruction of PTZCmd and, when present, Info {ControlPriority, Name}. True.
bool decodePtzCmd(const tinyxml2::XMLDocument& document, GBT_PtzCmd* ptz);
/// The text of TeleBoot into a field of size bytes; false without it.
bool decodeTeleBoot(const tinyxml2::XMLDocument& document, char* text, size_t size);
/// The text of AlarmCmd into a field of size bytes; false without it.
bool decodeAlarmCmd(const tinyxml2::XMLDocument& document, char* text, size_t size);
/// RecordCmd: "Record" 1, "StopRecord" 0; false, value untouched, without it or
/// for any other word, which the agent answers with Result ERROR.
bool decodeRecordCmd(const tinyxml2::XMLDocument& document, int* recordCmd);
/// GuardCmd: "SetGuard" 0, "ResetGuard" 1; false, value untouched, without it or
/// for any other word.
bool decodeGuardCmd(const tinyxml2::XMLDocument& document, int* guardCmd);
/// DragZoomIn (mode 0) or else DragZoomOut (mode 1) with its area; false
/// without either, or when an area value is missing (those read are kept).
bool decodeDragZoom(const tinyxml2::XMLDocument& document, GBT_DragZoom* zoom);
/// The six area values inside a DragZoom element; true when all are present.
bool decodeDragZoomArea(const tinyxml2::XMLElement* area, GBT_DragZoom* zoom);
/// HomePosition {Enabled, ResetTime, PresetIndex}: a missing child leaves its
/// field (0 in a zeroed record); false only without HomePosition.
bool decodeHomePosition(const tinyxml2::XMLDocument& document, GBT_HomePosition* home);

template <size_t N>
bool decodeConfigDownloadQuery(const tinyxml2::XMLDocument& document, char (&configType)[N]) {
    return decodeConfigDownloadQuery(document, configType, N);
}
template <size_t N>
void decodePresetQuery(const tinyxml2::XMLDocument& document, char (&deviceId)[N]) {
    decodePresetQuery(document, deviceId, N);
}
template <size_t N>
bool decodeTeleBoot(const tinyxml2::XMLDocument& document, char (&text)[N]) {
    return decodeTeleBoot(document, text, N);
}
template <size_t N>
bool decodeAlarmCmd(const tinyxml2::XMLDocument& document, char (&text)[N]) {
    return decodeAlarmCmd(document, text, N);
}

// --- Answers and notifications of a device ----------------------------------------

/// True only when DeviceID, AlarmMethod and AlarmPriority are present.
bool decodeAlarmNotify(const tinyxml2::XMLDocument& document, GBT_Alarm* alarm);
/// Name (or DeviceName when Name is absent), Firmware, Manufacturer, Model,
/// Channel. True.
bool decodeDeviceInfoResponse(const tinyxml2::XMLDocument& document, GBT_DeviceInfo* info);
/// The states (Status "OK" 1, "ERROR" 0, or "ON" 1, "OFF" 0), DeviceTime and the
/// items of AlarmStatus (or Alarmstatus); AlarmStatusCount := the items stored, at
/// most 32. True.
bool decodeDeviceStatusResponse(const tinyxml2::XMLDocument& document, GBT_DeviceStatus* status);
/// False without the group element, else true.
bool decodeBasicParam(const tinyxml2::XMLDocument& document, GBT_BasicParam* param);
bool decodeVideoParamOpt(const tinyxml2::XMLDocument& document, GBT_VideoParamOpt* opt);
bool decodeVideoParamConfig(const tinyxml2::XMLDocument& document, GBT_VideoParamConfig* config);
bool decodeAudioParamOpt(const tinyxml2::XMLDocument& document, GBT_AudioParamOpt* opt);
bool decodeAudioParamConfig(const tinyxml2::XMLDocument& document, GBT_AudioParamConfig* config);
/// True only when Time, Longitude and Latitude are present.
bool decodeMobilePosition(const tinyxml2::XMLDocument& document, GBT_MobilePosition* position);
/// Result ("OK" 1, "ERROR" 0, other words 1); false without it.
bool decodeResult(const tinyxml2::XMLDocument& document, int* result);
/// True for every spelling of the key-frame command platforms send as the
/// control's element: "IFrameCmd", "IFameCmd", "IFrame".
bool isIFrameCmd(const char* elementName);
/// The text of the key-frame command, in whichever spelling it comes, into a
/// field of size bytes; false without it.
bool decodeIFrameCmd(const tinyxml2::XMLDocument& document, char* text, size_t size);
template <size_t N>
bool decodeIFrameCmd(const tinyxml2::XMLDocument& document, char (&text)[N]) {
    return decodeIFrameCmd(document, text, N);
}

/// List answers: sumNum := SumNum; the Item children of the list element fill
/// items in order, at most capacity of them; count := the number stored (the
/// list's Num is not trusted). True. For catalog notifications, events (when not
/// null, with room for capacity entries) receives each stored item's Event
/// (None when it has none or an unknown word).
bool decodeCatalogItems(const tinyxml2::XMLDocument& document, int32_t* sumNum,
                        GBT_CatalogItem* items, size_t capacity, int32_t* count,
                        CatalogEvent* events = nullptr);
bool decodeRecordItems(const tinyxml2::XMLDocument& document, int32_t* sumNum,
                       GBT_RecordItem* items, size_t capacity, int32_t* count);
bool decodeAlarmItems(const tinyxml2::XMLDocument& document, int32_t* sumNum, GBT_Alarm* items,
                      size_t capacity, int32_t* count);
bool decodePresetItems(const tinyxml2::XMLDocument& document, int32_t* sumNum,
                       GBT_PresetItem* items, size_t capacity, int32_t* count);

template <size_t N>
bool decodeCatalogResponse(const tinyxml2::XMLDocument& document, CatalogAnswer<N>* answer) {
    return decodeCatalogItems(document, &answer->sumNum, answer->items, N, &answer->count);
}
template <size_t N>
bool decodeRecordInfoResponse(const tinyxml2::XMLDocument& document, RecordInfoAnswer<N>* answer) {
    return decodeRecordItems(document, &answer->sumNum, answer->items, N, &answer->count);
}
template <size_t N>
bool decodeAlarmResponse(const tinyxml2::XMLDocument& document, AlarmAnswer<N>* answer) {
    return decodeAlarmItems(document, &answer->sumNum, answer->items, N, &answer->count);
}
template <size_t N>
bool decodePresetQueryResponse(const tinyxml2::XMLDocument& document, PresetAnswer<N>* answer) {
    return decodePresetItems(document, &answer->sumNum, answer->items, N, &answer->count);
}

}  // namespace gbt

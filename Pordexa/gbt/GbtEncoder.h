#pragma once

// The MANSCDP bodies the device sends (answers and notifications) and, for
// tools and tests, the requests and controls a platform sends. A body is the
// declaration line, the root named after cmd.type ("Control", "Query", "Notify",
// "Response"), the head (CmdType, SN, DeviceID) and the elements of the kind,
// one per line, each line ending in CR LF.
//
// Body encoders write the elements of one kind into an open root and return
// true; builders (encodeManscdp) wrap them into a whole body. Text values are
// escaped, times are local "%Y-%m-%dT%H:%M:%S" (empty for 0), named values an
// empty element when the name table does not know them. No state besides the
// process-wide GB/T edition, read while encoding; any thread.

#include <string>

#include "CatalogEvent.h"
#include "GbtNames.h"
#include "GbtRecords.h"
#include "GbtXml.h"
#include "ManscdpRecords.h"
#include "XmlDocument.h"
#include "XmlElement.h"

namespace gbt {

// --- Answers and notifications of the device -----------------------------------

/// Notify Alarm: AlarmMethod, AlarmPriority, AlarmTime, Longitude, Latitude,
/// AlarmDescription, Info {AlarmType, AlarmTypeParam (only when not empty)}; the
/// alarm's DeviceID is the head's. A time of 0 or less writes an empty AlarmTime,
/// which platforms refuse: hasTimeText tells it beforehand.
bool encodeAlarmNotify(xml::Element& root, const GBT_Cmd& cmd, const GBT_Alarm& alarm);
/// DeviceInfo answer: Name, DeviceName (the same text), Firmware, Manufacturer,
/// Model, Channel (only when at least 1).
bool encodeDeviceInfoResponse(xml::Element& root, const GBT_Cmd& cmd, const GBT_DeviceInfo& info);
/// DeviceStatus answer: Status ("OK" for 1, "ERROR" for 0), Online, Encode,
/// Record, DeviceTime, then the AlarmStatus list of the first AlarmStatusCount
/// items (at most 32; none without items), its Num the number of items written.
bool encodeDeviceStatusResponse(xml::Element& root, const GBT_Cmd& cmd,
                                const GBT_DeviceStatus& status);
/// ConfigDownload BasicParam {Expiration (only above 0), HeartBeatCount,
/// HeartBeatInterval, Name, Longitude, Latitude, PositionCapability}.
bool encodeBasicParam(xml::Element& root, const GBT_Cmd& cmd, const GBT_BasicParam& param);
/// ConfigDownload VideoParamOpt; under the 2016 edition DownloadSpeed and
/// Resolution, under any other DownloadSpeedOpt and ResolutionOpt.
bool encodeVideoParamOpt(xml::Element& root, const GBT_Cmd& cmd, const GBT_VideoParamOpt& opt);
bool encodeVideoParamConfig(xml::Element& root, const GBT_Cmd& cmd,
                            const GBT_VideoParamConfig& config);
bool encodeAudioParamOpt(xml::Element& root, const GBT_Cmd& cmd, const GBT_AudioParamOpt& opt);
bool encodeAudioParamConfig(xml::Element& root, const GBT_Cmd& cmd,
                            const GBT_AudioParamConfig& config);
/// Time, Longitude, Latitude, Altitude, Speed, Direction; the record's
/// DeviceID is the head's.
bool encodeMobilePosition(xml::Element& root, const GBT_Cmd& cmd,
                          const GBT_MobilePosition& position);
/// NotifyType (the agent sends "121" when a recording ends).
bool encodeMediaStatus(xml::Element& root, const GBT_Cmd& cmd, const std::string& notifyType);
/// Result: "OK" for 1, "ERROR" for 0.
bool encodeResult(xml::Element& root, const GBT_Cmd& cmd, const int& result);
/// Status: "OK" for 1, "ERROR" for 0.
bool encodeKeepalive(xml::Element& root, const GBT_Cmd& cmd, const int& status);

/// List answers: SumNum, then the list element with Num = count holding one
/// Item per entry of items[0, count). SumNum is written as given: the caller
/// counts the entries that really go out. Alarm items write AlarmTypeParam only
/// when it is not empty; record items and alarms with a time of 0 or less write
/// an empty time element (see hasTimeText).
bool writeCatalogItems(xml::Element& root, const GBT_Cmd& cmd, int sumNum,
                       const GBT_CatalogItem* items, unsigned count);
/// A catalog notification: as writeCatalogItems, and every item carries event in
/// an Event element right after its DeviceID (none for CatalogEvent::None).
bool writeCatalogNotifyItems(xml::Element& root, const GBT_Cmd& cmd, int sumNum,
                             const GBT_CatalogItem* items, unsigned count, CatalogEvent event);
bool writeRecordItems(xml::Element& root, const GBT_Cmd& cmd, int sumNum,
                      const GBT_RecordItem* items, unsigned count);
bool writeAlarmItems(xml::Element& root, const GBT_Cmd& cmd, int sumNum, const GBT_Alarm* items,
                     unsigned count);
bool writePresetItems(xml::Element& root, const GBT_Cmd& cmd, int sumNum,
                      const GBT_PresetItem* items, unsigned count);

/// The list answers as one record.
template <size_t N>
bool encodeCatalogResponse(xml::Element& root, const GBT_Cmd& cmd, const CatalogAnswer<N>& answer) {
    return writeCatalogItems(root, cmd, answer.sumNum, answer.items, usedItems(answer));
}
template <size_t N>
bool encodeRecordInfoResponse(xml::Element& root, const GBT_Cmd& cmd,
                              const RecordInfoAnswer<N>& answer) {
    return writeRecordItems(root, cmd, answer.sumNum, answer.items, usedItems(answer));
}
template <size_t N>
bool encodeAlarmResponse(xml::Element& root, const GBT_Cmd& cmd, const AlarmAnswer<N>& answer) {
    return writeAlarmItems(root, cmd, answer.sumNum, answer.items, usedItems(answer));
}
template <size_t N>
bool encodePresetQueryResponse(xml::Element& root, const GBT_Cmd& cmd,
                               const PresetAnswer<N>& answer) {
    return writePresetItems(root, cmd, answer.sumNum, answer.items, usedItems(answer));
}

// --- Requests and controls of a platform ----------------------------------------

bool encodeCatalogQuery(xml::Element& root, const GBT_Cmd& cmd, const CatalogQuery& query);
bool encodeConfigDownloadQuery(xml::Element& root, const GBT_Cmd& cmd,
                               const std::string& configType);
bool encodeAlarmQuery(xml::Element& root, const GBT_Cmd& cmd, const GBT_AlarmQuery& query);
bool encodeRecordInfoQuery(xml::Element& root, const GBT_Cmd& cmd,
                           const GBT_RecordInfoQuery& query);
bool encodeMobilePositionQuery(xml::Element& root, const GBT_Cmd& cmd,
                               const GBT_MobilePositionQuery& query);
bool encodeAlarmSubscription(xml::Element& root, const GBT_Cmd& cmd,
                             const AlarmSubscriptionFilter& filter);
bool encodeBroadcast(xml::Element& root, const GBT_Cmd& cmd, const BroadcastIds& ids);
/// BasicParam with every element, Expiration included.
bool encodeDeviceConfig(xml::Element& root, const GBT_Cmd& cmd, const GBT_DeviceConfig& config);
/// PTZCmd as 16 hex digits, then Info {ControlPriority, Name}.
bool encodePtzCmd(xml::Element& root, const GBT_Cmd& cmd, const GBT_PtzCmd& ptz);
bool encodeTeleBoot(xml::Element& root, const GBT_Cmd& cmd, const std::string& text);
bool encodeAlarmCmd(xml::Element& root, const GBT_Cmd& cmd, const std::string& text);
bool encodeIFrameCmd(xml::Element& root, const GBT_Cmd& cmd, const std::string& text);
/// RecordCmd: "Record" for 1, "StopRecord" for 0.
bool encodeRecordCmd(xml::Element& root, const GBT_Cmd& cmd, const int& recordCmd);
/// GuardCmd: "SetGuard" for 0, "ResetGuard" for 1.
bool encodeGuardCmd(xml::Element& root, const GBT_Cmd& cmd, const int& guardCmd);
/// DragZoomOut for mode 1, else DragZoomIn, holding the six area values.
bool encodeDragZoom(xml::Element& root, const GBT_Cmd& cmd, const GBT_DragZoom& zoom);
bool encodeHomePosition(xml::Element& root, const GBT_Cmd& cmd, const GBT_HomePosition& home);

// --- Builders ------------------------------------------------------------------

template <typename Record>
using BodyEncoder = bool (*)(xml::Element& root, const GBT_Cmd& cmd, const Record& record);

template <typename T>
struct NotDeduced {
    using type = T;
};

/// out := the document's text; cmd.body := out's characters, cmd.bodyLength :=
/// its length (the caller keeps out alive and unchanged while it uses cmd).
std::string& finishBody(std::string& out, GBT_Cmd& cmd, const xml::Document& document);

/// The whole body of one message: declaration, root named after cmd.type, the
/// head of cmd, the elements encodeBody writes for record. Sets cmd.body and
/// cmd.bodyLength to out's text; returns out.
template <typename Record>
std::string& encodeManscdp(std::string& out, GBT_Cmd& cmd,
                           const typename NotDeduced<Record>::type& record,
                           BodyEncoder<Record> encodeBody) {
    xml::Document document(writeXmlHeader());
    {
        xml::Element root(document, gbtNameGetCommandType(cmd.type));
        writeCmdHead(root, cmd);
        encodeBody(root, cmd, record);
    }
    return finishBody(out, cmd, document);
}

/// The whole body of one list-answer message: sumNum entries in all, items[0,
/// count) in this message.
std::string& encodeManscdp(std::string& out, GBT_Cmd& cmd, int sumNum, const GBT_CatalogItem* items,
                           unsigned count);
/// The whole body of one catalog notification (writeCatalogNotifyItems).
std::string& encodeManscdp(std::string& out, GBT_Cmd& cmd, int sumNum, const GBT_CatalogItem* items,
                           unsigned count, CatalogEvent event);
std::string& encodeManscdp(std::string& out, GBT_Cmd& cmd, int sumNum, const GBT_RecordItem* items,
                           unsigned count);
std::string& encodeManscdp(std::string& out, GBT_Cmd& cmd, int sumNum, const GBT_Alarm* items,
                           unsigned count);
std::string& encodeManscdp(std::string& out, GBT_Cmd& cmd, int sumNum, const GBT_PresetItem* items,
                           unsigned count);

}  // namespace gbt

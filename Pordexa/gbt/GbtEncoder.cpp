/*
 * Builds MANSCDP XML bodies from records. Each encode function writes the children of one command
 * kind under a root that the caller has already made and filled with the command head. The
 * encodeManscdp list overloads build the whole document themselves: XML header, a root named for
 * the command type, the head, SumNum and the list. finishBody then copies the text into out and
 * points cmd's body at it. Times pass through writeTime, enumerated values through the gbtNameGet
 * lookups, and lists through writeList, whose Num counts the Items written; the version from
 * getGbtVersion picks the VideoParamOpt element names.
 */
#include "GbtEncoder.h"

#include "GbtCodes.h"
#include "GbtNames.h"
#include "GbtVersion.h"

namespace gbt {

namespace {

/// "<name>local time</name>", empty for a time of 0 or less.
void writeTime(xml::Element& parent, const char* name, int64_t time) {
    // 64 bytes holds the formatted time; the text is cut to the buffer, and a time of 0 or less
    // yields empty text.
    char text[64];
    gbtTimeFormatValid(time, text, sizeof(text));
    writeElement(parent, name, text);
}

/// SumNum, then the list element with Num = count around one Item per entry.
template <typename Item, typename WriteItem>
bool writeList(xml::Element& root, const char* listName, int sumNum, const Item* items,
               unsigned count, WriteItem writeItem) {
    // SumNum comes from sumNum, not count, so a page can state the full total: sumNum 120 with
    // count 30 writes SumNum 120 and Num 30.
    writeElement(root, "SumNum", sumNum);
    // A null array is never read; its count becomes 0, so an empty list with Num 0 is written.
    if (items == nullptr) {
        count = 0;
    }
    xml::Attributes attributes;
    // Num is set before the list element is made, so it must already be the count of Items the
    // loop writes.
    setNumAttribute(attributes, count);
    xml::Element list(root.document(), listName, attributes);
    for (unsigned i = 0; i < count; ++i) {
        // Each Item lives for one loop pass, so it ends before the next one is made; writeItem
        // fills its children.
        xml::Element item(root.document(), "Item");
        writeItem(item, items[i]);
    }
    return true;
}

/// The elements of a catalog entry; a notification's Event follows DeviceID.
void writeCatalogEntry(xml::Element& item, const GBT_CatalogItem& entry, CatalogEvent event) {
    // Only notifications pass an event other than None, and their Event sits right after DeviceID;
    // plain catalog answers carry none.
    writeElement(item, "DeviceID", entry.DeviceID);
    if (event != CatalogEvent::None) {
        writeElement(item, "Event", catalogEventName(event));
    }
    writeElement(item, "Name", entry.Name);
    writeElement(item, "Manufacturer", entry.Manufacturer);
    writeElement(item, "Model", entry.Model);
    writeElement(item, "Owner", entry.Owner);
    writeElement(item, "CivilCode", entry.CivilCode);
    writeElement(item, "Block", entry.Block);
    writeElement(item, "Address", entry.Address);
    writeElement(item, "Parental", entry.Parental);
    writeElement(item, "ParentID", entry.ParentID);
    writeElement(item, "IPAddress", entry.IPAddress);
    // The cast to uint32_t picks the unsigned writeElement overload for Port.
    writeElement(item, "Port", static_cast<uint32_t>(entry.Port));
    writeElement(item, "Password", entry.Password);
    // Status is written as the name gbtNameGetStatus gives for the stored value.
    writeElement(item, "Status", gbtNameGetStatus(entry.Status));
    writeElement(item, "Longitude", entry.Longitude);
    writeElement(item, "Latitude", entry.Latitude);
}

void writeCatalogItem(xml::Element& item, const GBT_CatalogItem& entry) {
    // Adapts writeCatalogEntry to the two-argument item writer that writeList calls, with no
    // event.
    writeCatalogEntry(item, entry, CatalogEvent::None);
}

void writeRecordItem(xml::Element& item, const GBT_RecordItem& record) {
    writeElement(item, "DeviceID", record.DeviceID);
    writeElement(item, "Name", record.Name);
    writeElement(item, "FilePath", record.FilePath);
    writeElement(item, "Address", record.Address);
    // Both times go through writeTime, so a time of 0 or less yields empty text.
    writeTime(item, "StartTime", record.StartTime);
    writeTime(item, "EndTime", record.EndTime);
    writeElement(item, "Secrecy", record.Secrecy);
    writeElement(item, "Type", gbtNameGetRecordType(record.Type));
    writeElement(item, "RecorderID", record.RecorderID);
    // Url is written only when the record has one; an empty Url adds no element.
    if (record.Url[0] != '\0') {
        writeElement(item, "Url", record.Url);
    }
}

/// Info {AlarmType, AlarmTypeParam}. A platform takes the description from inside
/// an AlarmTypeParam when one exists, so an empty one is left out.
void writeAlarmInfo(xml::Element& parent, const GBT_Alarm& alarm) {
    // Info is always written, with AlarmType, even when AlarmTypeParam is empty.
    xml::Element info(parent.document(), "Info");
    writeElement(info, "AlarmType", alarm.AlarmType);
    if (alarm.AlarmTypeParam[0] != '\0') {
        writeElement(info, "AlarmTypeParam", alarm.AlarmTypeParam);
    }
}

void writeAlarmItem(xml::Element& item, const GBT_Alarm& alarm) {
    // A list item names its device here, whereas encodeAlarmNotify writes no DeviceID among its
    // own elements.
    writeElement(item, "DeviceID", alarm.DeviceID);
    writeElement(item, "AlarmMethod", alarm.AlarmMethod);
    writeElement(item, "AlarmPriority", alarm.AlarmPriority);
    writeTime(item, "AlarmTime", alarm.AlarmTime);
    writeElement(item, "Longitude", alarm.Longitude);
    writeElement(item, "Latitude", alarm.Latitude);
    writeElement(item, "AlarmDescription", alarm.AlarmDescription);
    writeAlarmInfo(item, alarm);
}

void writePresetItem(xml::Element& item, const GBT_PresetItem& preset) {
    writeElement(item, "PresetID", preset.PresetID);
    writeElement(item, "PresetName", preset.PresetName);
}

/// The BasicParam group; Expiration always, or only when it is above 0.
void writeBasicParam(xml::Element& root, const GBT_BasicParam& param, bool alwaysExpiration) {
    xml::Element basic(root.document(), "BasicParam");
    // encodeBasicParam passes false, so an Expiration of 0 or less is left out; encodeDeviceConfig
    // passes true and writes it whatever its value.
    if (alwaysExpiration || param.Expiration > 0) {
        writeElement(basic, "Expiration", param.Expiration);
    }
    writeElement(basic, "HeartBeatCount", param.HeartBeatCount);
    writeElement(basic, "HeartBeatInterval", param.HeartBeatInterval);
    writeElement(basic, "Name", param.Name);
    writeElement(basic, "Longitude", param.Longitude);
    writeElement(basic, "Latitude", param.Latitude);
    writeElement(basic, "PositionCapability", param.PositionCapability);
}

// writeItems is called as (root, cmd, sumNum, items, count); the write*Items functions below and
// the notification lambda have this shape.
template <typename Item, typename ItemWriter>
std::string& encodeList(std::string& out, GBT_Cmd& cmd, int sumNum, const Item* items,
                        unsigned count, ItemWriter writeItems) {
    xml::Document document(writeXmlHeader());
    {
        // The root element's name comes from the command type in cmd.
        xml::Element root(document, gbtNameGetCommandType(cmd.type));
        // The head is written first, so its elements come before SumNum and the list.
        writeCmdHead(root, cmd);
        writeItems(root, cmd, sumNum, items, count);
    }
    // The braces end root's lifetime before finishBody turns the document into text.
    return finishBody(out, cmd, document);
}

}  // namespace

std::string& finishBody(std::string& out, GBT_Cmd& cmd, const xml::Document& document) {
    // out is replaced with the whole document text; anything it held before is lost.
    out = document.str();
    // cmd.body points into out's buffer, so it stays valid only while out lives and is not
    // changed; a later change or destruction of out leaves it dangling.
    cmd.body = out.c_str();
    // The length is out's size cast to int32_t.
    cmd.bodyLength = static_cast<int32_t>(out.size());
    return out;
}

bool encodeAlarmNotify(xml::Element& root, const GBT_Cmd&, const GBT_Alarm& alarm) {
    writeElement(root, "AlarmMethod", alarm.AlarmMethod);
    writeElement(root, "AlarmPriority", alarm.AlarmPriority);
    writeTime(root, "AlarmTime", alarm.AlarmTime);
    writeElement(root, "Longitude", alarm.Longitude);
    writeElement(root, "Latitude", alarm.Latitude);
    writeElement(root, "AlarmDescription", alarm.AlarmDescription);
    writeAlarmInfo(root, alarm);
    return true;
}

bool encodeDeviceInfoResponse(xml::Element& root, const GBT_Cmd&, const GBT_DeviceInfo& info) {
    // Platforms read the device's name from DeviceName; Name stays for those
    // that read it.
    writeElement(root, "Name", info.Name);
    writeElement(root, "DeviceName", info.Name);
    writeElement(root, "Firmware", info.Firmware);
    writeElement(root, "Manufacturer", info.Manufacturer);
    writeElement(root, "Model", info.Model);
    // A Channel of 0 or less writes no Channel element.
    if (info.Channel >= 1) {
        writeElement(root, "Channel", info.Channel);
    }
    return true;
}

bool encodeDeviceStatusResponse(xml::Element& root, const GBT_Cmd&,
                                const GBT_DeviceStatus& status) {
    // The device's working state is OK or ERROR; ON and OFF are a catalog entry's.
    writeElement(root, "Status", gbtNameGetResult(status.Status));
    // Online, Encode and Record each use their own name table, which is separate from Status.
    writeElement(root, "Online", gbtNameGetOnline(status.Online));
    writeElement(root, "Encode", gbtNameGetOnOff(status.Encode));
    writeElement(root, "Record", gbtNameGetOnOff(status.Record));
    writeTime(root, "DeviceTime", status.DeviceTime);
    // Num must state the items that follow, so it is the count bounded by the array.
    int32_t count = status.AlarmStatusCount < GBT_MAX_ALARM_STATUS ? status.AlarmStatusCount
                                                                   : GBT_MAX_ALARM_STATUS;
    // A count below 1, including a negative AlarmStatusCount, writes no AlarmStatus element at
    // all.
    if (count < 1) {
        return true;
    }
    xml::Attributes attributes;
    setNumAttribute(attributes, count);
    xml::Element list(root.document(), "AlarmStatus", attributes);
    for (int32_t i = 0; i < count; ++i) {
        xml::Element item(root.document(), "Item");
        writeElement(item, "DeviceID", status.AlarmStatus[i].DeviceID);
        // DutyStatus is written as a name, not a number.
        writeElement(item, "DutyStatus", gbtNameGetDutyStatus(status.AlarmStatus[i].DutyStatus));
    }
    return true;
}

bool encodeBasicParam(xml::Element& root, const GBT_Cmd&, const GBT_BasicParam& param) {
    // false: a plain BasicParam answer leaves out an Expiration of 0 or less.
    writeBasicParam(root, param, false);
    return true;
}

bool encodeVideoParamOpt(xml::Element& root, const GBT_Cmd&, const GBT_VideoParamOpt& opt) {
    // Only the 2016 edition changes names here; every other edition takes the Opt-suffixed
    // spellings.
    bool edition2016 = getGbtVersion() == GBT_VERSION_2016;
    xml::Element group(root.document(), "VideoParamOpt");
    // With 2016, DownloadSpeed and Resolution drop the Opt suffix; the other four names are the
    // same in every edition.
    writeElement(group, edition2016 ? "DownloadSpeed" : "DownloadSpeedOpt", opt.DownloadSpeed);
    writeElement(group, edition2016 ? "Resolution" : "ResolutionOpt", opt.Resolution);
    writeElement(group, "VideoFormatOpt", opt.VideoFormat);
    writeElement(group, "FrameRateOpt", opt.FrameRate);
    writeElement(group, "VideoBitRateOpt", opt.VideoBitRate);
    writeElement(group, "BitRateTypeOpt", opt.BitRateType);
    return true;
}

bool encodeVideoParamConfig(xml::Element& root, const GBT_Cmd&,
                            const GBT_VideoParamConfig& config) {
    xml::Element group(root.document(), "VideoParamConfig");
    writeElement(group, "StreamName", config.StreamName);
    writeElement(group, "VideoFormat", config.VideoFormat);
    writeElement(group, "Resolution", config.Resolution);
    writeElement(group, "FrameRate", config.FrameRate);
    writeElement(group, "VideoBitRate", config.VideoBitRate);
    writeElement(group, "BitRateType", config.BitRateType);
    return true;
}

bool encodeAudioParamOpt(xml::Element& root, const GBT_Cmd&, const GBT_AudioParamOpt& opt) {
    xml::Element group(root.document(), "AudioParamOpt");
    writeElement(group, "AudioFormatOpt", opt.AudioFormat);
    writeElement(group, "AudioBitRateOpt", opt.AudioBitRate);
    writeElement(group, "SamplingRateOpt", opt.SamplingRate);
    return true;
}

bool encodeAudioParamConfig(xml::Element& root, const GBT_Cmd&,
                            const GBT_AudioParamConfig& config) {
    xml::Element group(root.document(), "AudioParamConfig");
    writeElement(group, "StreamName", config.StreamName);
    writeElement(group, "AudioFormat", config.AudioFormat);
    writeElement(group, "AudioBitRate", config.AudioBitRate);
    writeElement(group, "SamplingRate", config.SamplingRate);
    return true;
}

bool encodeMobilePosition(xml::Element& root, const GBT_Cmd&, const GBT_MobilePosition& position) {
    // Time goes through writeTime, so a time of 0 or less yields empty text.
    writeTime(root, "Time", position.Time);
    writeElement(root, "Longitude", position.Longitude);
    writeElement(root, "Latitude", position.Latitude);
    writeElement(root, "Altitude", position.Altitude);
    writeElement(root, "Speed", position.Speed);
    writeElement(root, "Direction", position.Direction);
    return true;
}

bool encodeMediaStatus(xml::Element& root, const GBT_Cmd&, const std::string& notifyType) {
    // The notify type is written verbatim.
    writeElement(root, "NotifyType", notifyType.c_str());
    return true;
}

bool encodeResult(xml::Element& root, const GBT_Cmd&, const int& result) {
    // Written as the name gbtNameGetResult gives; the decoder maps "OK" to 1 and "ERROR" to 0.
    writeElement(root, "Result", gbtNameGetResult(result));
    return true;
}

bool encodeKeepalive(xml::Element& root, const GBT_Cmd&, const int& status) {
    // A keepalive's Status uses the same result names as Result, not the on/off or online tables.
    writeElement(root, "Status", gbtNameGetResult(status));
    return true;
}

bool writeCatalogItems(xml::Element& root, const GBT_Cmd&, int sumNum, const GBT_CatalogItem* items,
                       unsigned count) {
    // Has the five-argument shape encodeList expects, so the catalog overload of encodeManscdp
    // passes it directly.
    return writeList(root, "DeviceList", sumNum, items, count, writeCatalogItem);
}

bool writeCatalogNotifyItems(xml::Element& root, const GBT_Cmd&, int sumNum,
                             const GBT_CatalogItem* items, unsigned count, CatalogEvent event) {
    // The lambda captures event by value, so every entry in the list gets the same Event.
    return writeList(root, "DeviceList", sumNum, items, count,
                     [event](xml::Element& item, const GBT_CatalogItem& entry) {
                         writeCatalogEntry(item, entry, event);
                     });
}

bool writeRecordItems(xml::Element& root, const GBT_Cmd&, int sumNum, const GBT_RecordItem* items,
                      unsigned count) {
    return writeList(root, "RecordList", sumNum, items, count, writeRecordItem);
}

bool writeAlarmItems(xml::Element& root, const GBT_Cmd&, int sumNum, const GBT_Alarm* items,
                     unsigned count) {
    return writeList(root, "AlarmList", sumNum, items, count, writeAlarmItem);
}

bool writePresetItems(xml::Element& root, const GBT_Cmd&, int sumNum, const GBT_PresetItem* items,
                      unsigned count) {
    return writeList(root, "PresetList", sumNum, items, count, writePresetItem);
}

bool encodeCatalogQuery(xml::Element& root, const GBT_Cmd&, const CatalogQuery& query) {
    writeTime(root, "StartTime", query.StartTime);
    writeTime(root, "EndTime", query.EndTime);
    return true;
}

bool encodeConfigDownloadQuery(xml::Element& root, const GBT_Cmd&, const std::string& configType) {
    // ConfigType is written verbatim; the decoder reads it back as a single word.
    writeElement(root, "ConfigType", configType.c_str());
    return true;
}

bool encodeAlarmQuery(xml::Element& root, const GBT_Cmd&, const GBT_AlarmQuery& query) {
    // The query writes no DeviceID of its own; the two priorities bound a range of alarm
    // priorities.
    writeElement(root, "AlarmMethod", query.AlarmMethod);
    writeElement(root, "AlarmType", query.AlarmType);
    writeElement(root, "StartAlarmPriority", query.StartAlarmPriority);
    writeElement(root, "EndAlarmPriority", query.EndAlarmPriority);
    writeTime(root, "StartAlarmTime", query.StartAlarmTime);
    writeTime(root, "EndAlarmTime", query.EndAlarmTime);
    return true;
}

bool encodeRecordInfoQuery(xml::Element& root, const GBT_Cmd&, const GBT_RecordInfoQuery& query) {
    writeElement(root, "Secrecy", query.Secrecy);
    writeElement(root, "Address", query.Address);
    writeTime(root, "StartTime", query.StartTime);
    writeTime(root, "EndTime", query.EndTime);
    // The element is spelled Filepath, which is the spelling decodeRecordInfoQuery reads.
    writeElement(root, "Filepath", query.FilePath);
    writeElement(root, "RecorderID", query.RecorderID);
    // Type is written as a name through gbtNameGetRecordType.
    writeElement(root, "Type", gbtNameGetRecordType(query.Type));
    writeElement(root, "IndistinctQuery", query.IndistinctQuery);
    return true;
}

bool encodeMobilePositionQuery(xml::Element& root, const GBT_Cmd&,
                               const GBT_MobilePositionQuery& query) {
    // Only Interval is written; decodeMobilePositionQuery takes 5 when it is missing or not a
    // number.
    writeElement(root, "Interval", query.Interval);
    return true;
}

bool encodeAlarmSubscription(xml::Element& root, const GBT_Cmd&,
                             const AlarmSubscriptionFilter& filter) {
    // A subscription uses StartTime and EndTime rather than the StartAlarmTime names of
    // encodeAlarmQuery.
    writeTime(root, "StartTime", filter.StartTime);
    writeTime(root, "EndTime", filter.EndTime);
    writeElement(root, "StartAlarmPriority", filter.StartAlarmPriority);
    writeElement(root, "EndAlarmPriority", filter.EndAlarmPriority);
    writeElement(root, "AlarmMethod", filter.AlarmMethod);
    return true;
}

bool encodeBroadcast(xml::Element& root, const GBT_Cmd&, const BroadcastIds& ids) {
    writeElement(root, "SourceID", ids.SourceID);
    writeElement(root, "TargetID", ids.TargetID);
    return true;
}

bool encodeDeviceConfig(xml::Element& root, const GBT_Cmd&, const GBT_DeviceConfig& config) {
    // true: a configuration command always carries Expiration, even when it is 0; only the
    // BasicParam group is written.
    writeBasicParam(root, config.BasicParam, true);
    return true;
}

bool encodePtzCmd(xml::Element& root, const GBT_Cmd&, const GBT_PtzCmd& ptz) {
    // The buffer is zeroed, so it holds a terminated text of at most 16 characters, and empty text
    // if nothing is written into it.
    char hex[17] = {};
    // gbtPtzMake turns the code into the instruction text, bounded by sizeof(hex).
    gbtPtzMake(&ptz.code, hex, sizeof(hex));
    writeElement(root, "PTZCmd", hex);
    // Info is always written, with ControlPriority and Name, even when Name is empty.
    xml::Element info(root.document(), "Info");
    writeElement(info, "ControlPriority", ptz.ControlPriority);
    writeElement(info, "Name", ptz.Name);
    return true;
}

bool encodeTeleBoot(xml::Element& root, const GBT_Cmd&, const std::string& text) {
    writeElement(root, "TeleBoot", text.c_str());
    return true;
}

bool encodeAlarmCmd(xml::Element& root, const GBT_Cmd&, const std::string& text) {
    writeElement(root, "AlarmCmd", text.c_str());
    return true;
}

bool encodeIFrameCmd(xml::Element& root, const GBT_Cmd&, const std::string& text) {
    // The encoder always uses the IFrameCmd spelling, while the decoder accepts IFrameCmd,
    // IFameCmd and IFrame.
    writeElement(root, "IFrameCmd", text.c_str());
    return true;
}

bool encodeRecordCmd(xml::Element& root, const GBT_Cmd&, const int& recordCmd) {
    // Written as a word; the decoder maps "Record" to 1 and "StopRecord" to 0 and rejects any
    // other word.
    writeElement(root, "RecordCmd", gbtNameGetRecordCmd(recordCmd));
    return true;
}

bool encodeGuardCmd(xml::Element& root, const GBT_Cmd&, const int& guardCmd) {
    // Written as a word; the decoder maps "SetGuard" to 0 and "ResetGuard" to 1.
    writeElement(root, "GuardCmd", gbtNameGetGuardCmd(guardCmd));
    return true;
}

bool encodeDragZoom(xml::Element& root, const GBT_Cmd&, const GBT_DragZoom& zoom) {
    // Only mode 1 gives DragZoomOut; 0 or any other value gives DragZoomIn, and the six area
    // values go inside that element.
    xml::Element area(root.document(), zoom.mode == 1 ? "DragZoomOut" : "DragZoomIn");
    writeElement(area, "Length", zoom.Length);
    writeElement(area, "Width", zoom.Width);
    writeElement(area, "MidPointX", zoom.MidPointX);
    writeElement(area, "MidPointY", zoom.MidPointY);
    writeElement(area, "LengthX", zoom.LengthX);
    writeElement(area, "LengthY", zoom.LengthY);
    return true;
}

bool encodeHomePosition(xml::Element& root, const GBT_Cmd&, const GBT_HomePosition& home) {
    // The group is always written with all three children, with no omission for zero values.
    xml::Element group(root.document(), "HomePosition");
    writeElement(group, "Enabled", home.Enabled);
    writeElement(group, "PresetIndex", home.PresetIndex);
    writeElement(group, "ResetTime", home.ResetTime);
    return true;
}

std::string& encodeManscdp(std::string& out, GBT_Cmd& cmd, int sumNum, const GBT_CatalogItem* items,
                           unsigned count) {
    // The catalog answer: items are written without Event.
    return encodeList(out, cmd, sumNum, items, count, writeCatalogItems);
}

std::string& encodeManscdp(std::string& out, GBT_Cmd& cmd, int sumNum, const GBT_CatalogItem* items,
                           unsigned count, CatalogEvent event) {
    // The notification lambda adds event to encodeList's five arguments and forwards them to
    // writeCatalogNotifyItems.
    return encodeList(out, cmd, sumNum, items, count,
                      [event](xml::Element& root, const GBT_Cmd& head, int total,
                              const GBT_CatalogItem* entries, unsigned used) {
                          return writeCatalogNotifyItems(root, head, total, entries, used, event);
                      });
}

std::string& encodeManscdp(std::string& out, GBT_Cmd& cmd, int sumNum, const GBT_RecordItem* items,
                           unsigned count) {
    // The record list overload writes each item through writeRecordItem inside RecordList.
    return encodeList(out, cmd, sumNum, items, count, writeRecordItems);
}

std::string& encodeManscdp(std::string& out, GBT_Cmd& cmd, int sumNum, const GBT_Alarm* items,
                           unsigned count) {
    // Alarm items go inside AlarmList and each carries its own DeviceID and Info.
    return encodeList(out, cmd, sumNum, items, count, writeAlarmItems);
}

std::string& encodeManscdp(std::string& out, GBT_Cmd& cmd, int sumNum, const GBT_PresetItem* items,
                           unsigned count) {
    // Preset items go inside PresetList and carry only PresetID and PresetName.
    return encodeList(out, cmd, sumNum, items, count, writePresetItems);
}

}  // namespace gbt

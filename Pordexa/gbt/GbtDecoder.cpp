/*
 * Reads MANSCDP XML documents, already parsed by tinyxml2, into the kit's C structs. Each decoder
 * starts at the document's root element and copies named child elements into fields, using the
 * readElement… helpers and xml::copyChildText. Single-value decoders (queries, control commands,
 * notifications, responses) read their elements straight from the root or from one named group
 * under it. The list decoders go through readList: it reads SumNum, then reads up to capacity Item
 * children of the named list, each with a per-item reader. Some decoders return true however many
 * elements were found; others return false when a required group or element is absent.
 */
#include "GbtDecoder.h"

#include <cstring>
#include <string>

#include "GbtCodes.h"
#include "GbtNames.h"
#include "GbtXml.h"

namespace gbt {

namespace {

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// Stored in Interval before the element is read, so a position query without Interval asks for
// this value.
constexpr int32_t kDefaultInterval = 5;

// The document's first element, or null for a document without one; childOf then yields null for
// every name, so a missing root reads as missing children.
const XMLElement* rootOf(const XMLDocument& document) { return document.FirstChildElement(); }

const XMLElement* childOf(const XMLElement* parent, const char* name) {
    return parent != nullptr ? parent->FirstChildElement(name) : nullptr;
}

/// The first Item children of list, at most capacity, each read by readItem;
/// the number stored.
template <typename Item, typename ReadItem>
int32_t readItems(const XMLElement* list, Item* items, size_t capacity, ReadItem readItem) {
    // Items past capacity are not read at all. Every Item visited is counted, whatever its reader
    // finds in it, so the returned count is the number of items slots that were written.
    size_t stored = 0;
    for (const XMLElement* item = childOf(list, "Item"); item != nullptr && stored < capacity;
         item = item->NextSiblingElement("Item")) {
        readItem(item, items[stored]);
        ++stored;
    }
    return static_cast<int32_t>(stored);
}

template <typename Item, typename ReadItem>
bool readList(const XMLDocument& document, const char* listName, int32_t* sumNum, Item* items,
              size_t capacity, int32_t* count, ReadItem readItem) {
    // Always returns true. SumNum is read even when the list element is missing, and *count is
    // left untouched when the list, items or count is absent.
    const XMLElement* root = rootOf(document);
    if (sumNum != nullptr) {
        readElementInt(root, "SumNum", *sumNum);
    }
    const XMLElement* list = childOf(root, listName);
    if (list != nullptr && items != nullptr && count != nullptr) {
        *count = readItems(list, items, capacity, readItem);
    }
    return true;
}

void readCatalogItem(const XMLElement* item, GBT_CatalogItem& entry) {
    readElementText(item, "DeviceID", entry.DeviceID);
    xml::copyChildText(item, "Name", entry.Name);
    xml::copyChildText(item, "Manufacturer", entry.Manufacturer);
    xml::copyChildText(item, "Model", entry.Model);
    xml::copyChildText(item, "Owner", entry.Owner);
    xml::copyChildText(item, "CivilCode", entry.CivilCode);
    xml::copyChildText(item, "Block", entry.Block);
    xml::copyChildText(item, "Address", entry.Address);
    readElementInt(item, "Parental", entry.Parental);
    readElementText(item, "ParentID", entry.ParentID);
    readElementText(item, "IPAddress", entry.IPAddress);
    readElementU16(item, "Port", entry.Port);
    readElementText(item, "Password", entry.Password);
    readElementStatus(item, "Status", entry.Status);
    readElementDouble(item, "Longitude", entry.Longitude);
    readElementDouble(item, "Latitude", entry.Latitude);
}

void readRecordItem(const XMLElement* item, GBT_RecordItem& record) {
    readElementText(item, "DeviceID", record.DeviceID);
    xml::copyChildText(item, "Name", record.Name);
    xml::copyChildText(item, "FilePath", record.FilePath);
    xml::copyChildText(item, "Address", record.Address);
    readElementTime(item, "StartTime", record.StartTime);
    readElementTime(item, "EndTime", record.EndTime);
    readElementInt(item, "Secrecy", record.Secrecy);
    readElementRecordType(item, "Type", record.Type);
    readElementText(item, "RecorderID", record.RecorderID);
    xml::copyChildText(item, "Url", record.Url);
}

/// Info {AlarmType, AlarmTypeParam}, when present.
void readAlarmInfo(const XMLElement* parent, GBT_Alarm& alarm) {
    const XMLElement* info = childOf(parent, "Info");
    if (info != nullptr) {
        readElementInt(info, "AlarmType", alarm.AlarmType);
        xml::copyChildText(info, "AlarmTypeParam", alarm.AlarmTypeParam);
    }
}

/// Every element of an alarm; true when DeviceID, AlarmMethod and AlarmPriority are there.
bool readAlarm(const XMLElement* parent, GBT_Alarm& alarm) {
    bool hasId = readElementText(parent, "DeviceID", alarm.DeviceID);
    bool hasMethod = readElementInt(parent, "AlarmMethod", alarm.AlarmMethod);
    bool hasPriority = readElementInt(parent, "AlarmPriority", alarm.AlarmPriority);
    readElementTime(parent, "AlarmTime", alarm.AlarmTime);
    readElementDouble(parent, "Longitude", alarm.Longitude);
    readElementDouble(parent, "Latitude", alarm.Latitude);
    xml::copyChildText(parent, "AlarmDescription", alarm.AlarmDescription);
    readAlarmInfo(parent, alarm);
    return hasId && hasMethod && hasPriority;
}

void readPresetItem(const XMLElement* item, GBT_PresetItem& preset) {
    readElementInt(item, "PresetID", preset.PresetID);
    xml::copyChildText(item, "PresetName", preset.PresetName);
}

void readAlarmStatusItem(const XMLElement* item, GBT_AlarmStatus& status) {
    readElementText(item, "DeviceID", status.DeviceID);
    readElementDutyStatus(item, "DutyStatus", status.DutyStatus);
}

void readBasicParam(const XMLElement* group, GBT_BasicParam& param) {
    xml::copyChildText(group, "Name", param.Name);
    readElementInt(group, "Expiration", param.Expiration);
    readElementInt(group, "HeartBeatInterval", param.HeartBeatInterval);
    readElementInt(group, "HeartBeatCount", param.HeartBeatCount);
    readElementDouble(group, "Longitude", param.Longitude);
    readElementDouble(group, "Latitude", param.Latitude);
}

void readVideoParamConfig(const XMLElement* group, GBT_VideoParamConfig& config) {
    xml::copyChildText(group, "StreamName", config.StreamName);
    readElementInt(group, "VideoFormat", config.VideoFormat);
    readElementInt(group, "Resolution", config.Resolution);
    readElementInt(group, "FrameRate", config.FrameRate);
    readElementInt(group, "BitRateType", config.BitRateType);
    readElementInt(group, "VideoBitRate", config.VideoBitRate);
}

/// The number a name table keeps for the word of the root's child name; false,
/// value untouched, without the child or for a word the table does not know
/// (a misspelt command must not be taken for one of the table's).
bool readCommandWord(const XMLDocument& document, const char* name, int (*typeOf)(const char*, int),
                     int* value) {
    char word[GBT_TEXT_SIZE] = {};
    if (!readElementText(rootOf(document), name, word)) {
        return false;
    }
    // typeOf gets -1 as its second argument, and a result of -1 marks a word the table does not
    // know, so no real command number may be -1.
    constexpr int kUnknown = -1;
    int type = typeOf(word, kUnknown);
    if (type == kUnknown) {
        return false;
    }
    *value = type;
    return true;
}

/// The spellings of the key-frame command that platforms send.
const char* const kIFrameCmdNames[] = {"IFrameCmd", "IFameCmd", "IFrame"};

/// The text of the first of two names that is present; false when neither is.
bool copyEitherText(const XMLElement* parent, const char* name, const char* otherName, char* field,
                    size_t size) {
    // The second name is tried only when the first one copies nothing.
    return xml::copyChildText(parent, name, field, size) ||
           xml::copyChildText(parent, otherName, field, size);
}

}  // namespace

// Reads only the time range and always returns true.
bool decodeCatalogQuery(const XMLDocument& document, CatalogQuery* query) {
    const XMLElement* root = rootOf(document);
    readElementTime(root, "StartTime", query->StartTime);
    readElementTime(root, "EndTime", query->EndTime);
    return true;
}

bool decodeAlarmQuery(const XMLDocument& document, GBT_AlarmQuery* query) {
    const XMLElement* root = rootOf(document);
    readElementText(root, "DeviceID", query->DeviceID);
    readElementText(root, "AlarmMethod", query->AlarmMethod);
    readElementText(root, "AlarmType", query->AlarmType);
    readElementInt(root, "StartAlarmPriority", query->StartAlarmPriority);
    readElementInt(root, "EndAlarmPriority", query->EndAlarmPriority);
    // StartAlarmTime takes precedence; the plain StartTime element is read only when it is
    // missing, and the end time follows the same rule.
    if (!readElementTime(root, "StartAlarmTime", query->StartAlarmTime)) {
        readElementTime(root, "StartTime", query->StartAlarmTime);
    }
    if (!readElementTime(root, "EndAlarmTime", query->EndAlarmTime)) {
        readElementTime(root, "EndTime", query->EndAlarmTime);
    }
    return true;
}

bool decodeRecordInfoQuery(const XMLDocument& document, GBT_RecordInfoQuery* query) {
    const XMLElement* root = rootOf(document);
    readElementText(root, "DeviceID", query->DeviceID);
    readElementInt(root, "Secrecy", query->Secrecy);
    xml::copyChildText(root, "Address", query->Address);
    readElementTime(root, "StartTime", query->StartTime);
    readElementTime(root, "EndTime", query->EndTime);
    xml::copyChildText(root, "Filepath", query->FilePath);
    readElementText(root, "RecorderID", query->RecorderID);
    readElementRecordType(root, "Type", query->Type);
    xml::copyChildText(root, "IndistinctQuery", query->IndistinctQuery);
    return true;
}

bool decodeConfigDownloadQuery(const XMLDocument& document, char* configType, size_t size) {
    return readElementText(rootOf(document), "ConfigType", configType, size);
}

void decodePresetQuery(const XMLDocument& document, char* deviceId, size_t size) {
    readElementText(rootOf(document), "DeviceID", deviceId, size);
}

bool decodeMobilePositionQuery(const XMLDocument& document, GBT_MobilePositionQuery* query) {
    const XMLElement* root = rootOf(document);
    // The default goes in first, so an Interval element, when present, overwrites it.
    query->Interval = kDefaultInterval;
    readElementInt(root, "Interval", query->Interval);
    readElementText(root, "DeviceID", query->DeviceID);
    return true;
}

bool decodeAlarmSubscription(const XMLDocument& document, AlarmSubscriptionFilter* filter) {
    const XMLElement* root = rootOf(document);
    readElementText(root, "DeviceID", filter->DeviceID);
    readElementTime(root, "StartTime", filter->StartTime);
    readElementTime(root, "EndTime", filter->EndTime);
    readElementInt(root, "StartAlarmPriority", filter->StartAlarmPriority);
    readElementInt(root, "EndAlarmPriority", filter->EndAlarmPriority);
    readElementText(root, "AlarmMethod", filter->AlarmMethod);
    return true;
}

bool decodeDeviceConfig(const XMLDocument& document, GBT_DeviceConfig* config) {
    const XMLElement* root = rootOf(document);
    // Both groups are optional; a document with neither still returns true and leaves config as it
    // was.
    if (const XMLElement* basic = childOf(root, "BasicParam")) {
        readBasicParam(basic, config->BasicParam);
    }
    if (const XMLElement* video = childOf(root, "VideoParamConfig")) {
        readVideoParamConfig(video, config->VideoParamConfig);
    }
    return true;
}

bool decodeBroadcast(const XMLDocument& document, BroadcastIds* ids) {
    const XMLElement* root = rootOf(document);
    // Both reads run before the test, so TargetID is filled even when SourceID is missing.
    bool hasSource = readElementText(root, "SourceID", ids->SourceID);
    bool hasTarget = readElementText(root, "TargetID", ids->TargetID);
    return hasSource && hasTarget;
}

bool decodePtzCmd(const XMLDocument& document, GBT_PtzCmd* ptz) {
    const XMLElement* root = rootOf(document);
    char hex[GBT_TEXT_SIZE] = {};
    // Without a PTZCmd element the text stays empty, and gbtPtzParse is handed length 0; its
    // result is not checked, and the decoder returns true.
    readElementText(root, "PTZCmd", hex);
    gbtPtzParse(&ptz->code, hex, static_cast<int>(std::char_traits<char>::length(hex)));
    if (const XMLElement* info = childOf(root, "Info")) {
        readElementInt(info, "ControlPriority", ptz->ControlPriority);
        xml::copyChildText(info, "Name", ptz->Name);
    }
    return true;
}

bool decodeTeleBoot(const XMLDocument& document, char* text, size_t size) {
    return xml::copyChildText(rootOf(document), "TeleBoot", text, size);
}

bool decodeAlarmCmd(const XMLDocument& document, char* text, size_t size) {
    return xml::copyChildText(rootOf(document), "AlarmCmd", text, size);
}

bool decodeRecordCmd(const XMLDocument& document, int* recordCmd) {
    return readCommandWord(document, "RecordCmd", gbtTypeGetRecordCmd, recordCmd);
}

bool decodeGuardCmd(const XMLDocument& document, int* guardCmd) {
    return readCommandWord(document, "GuardCmd", gbtTypeGetGuardCmd, guardCmd);
}

bool decodeDragZoomArea(const XMLElement* area, GBT_DragZoom* zoom) {
    // Each read is the left operand of &&, so every element is read even after an earlier one was
    // missing; complete ends false if any of the six is absent.
    bool complete = readElementInt(area, "Length", zoom->Length);
    complete = readElementInt(area, "Width", zoom->Width) && complete;
    complete = readElementInt(area, "MidPointX", zoom->MidPointX) && complete;
    complete = readElementInt(area, "MidPointY", zoom->MidPointY) && complete;
    complete = readElementInt(area, "LengthX", zoom->LengthX) && complete;
    complete = readElementInt(area, "LengthY", zoom->LengthY) && complete;
    return complete;
}

bool decodeDragZoom(const XMLDocument& document, GBT_DragZoom* zoom) {
    const XMLElement* root = rootOf(document);
    // DragZoomIn is looked for first and sets mode 0; only when it is absent is DragZoomOut tried,
    // setting mode 1; false when neither group exists.
    if (const XMLElement* zoomIn = childOf(root, "DragZoomIn")) {
        zoom->mode = 0;
        return decodeDragZoomArea(zoomIn, zoom);
    }
    if (const XMLElement* zoomOut = childOf(root, "DragZoomOut")) {
        zoom->mode = 1;
        return decodeDragZoomArea(zoomOut, zoom);
    }
    return false;
}

bool decodeHomePosition(const XMLDocument& document, GBT_HomePosition* home) {
    const XMLElement* group = childOf(rootOf(document), "HomePosition");
    if (group == nullptr) {
        return false;
    }
    // Platforms switch the home position off with Enabled alone.
    readElementInt(group, "Enabled", home->Enabled);
    readElementInt(group, "ResetTime", home->ResetTime);
    readElementInt(group, "PresetIndex", home->PresetIndex);
    return true;
}

bool decodeAlarmNotify(const XMLDocument& document, GBT_Alarm* alarm) {
    return readAlarm(rootOf(document), *alarm);
}

// The name comes from Name or, failing that, from DeviceName; always returns true.
bool decodeDeviceInfoResponse(const XMLDocument& document, GBT_DeviceInfo* info) {
    const XMLElement* root = rootOf(document);
    copyEitherText(root, "Name", "DeviceName", info->Name, sizeof(info->Name));
    xml::copyChildText(root, "Firmware", info->Firmware);
    xml::copyChildText(root, "Manufacturer", info->Manufacturer);
    xml::copyChildText(root, "Model", info->Model);
    readElementInt(root, "Channel", info->Channel);
    return true;
}

bool decodeDeviceStatusResponse(const XMLDocument& document, GBT_DeviceStatus* status) {
    const XMLElement* root = rootOf(document);
    // The working state is OK or ERROR; a device that writes a catalog's ON or OFF
    // is read as well.
    char state[GBT_TEXT_SIZE] = {};
    if (readElementText(root, "Status", state)) {
        // Status is written only when the element is present; the state text goes through
        // gbtTypeGetStatus and then gbtTypeGetResult.
        status->Status = gbtTypeGetResult(state, gbtTypeGetStatus(state, 1));
    }
    readElementOnline(root, "Online", status->Online);
    readElementOnOff(root, "Encode", status->Encode);
    readElementOnOff(root, "Record", status->Record);
    readElementTime(root, "DeviceTime", status->DeviceTime);
    const XMLElement* list = childOf(root, "AlarmStatus");
    if (list == nullptr) {
        // The lower-case spelling is accepted as well.
        list = childOf(root, "Alarmstatus");
    }
    // AlarmStatusCount is set only when one of the two lists exists, and at most
    // GBT_MAX_ALARM_STATUS entries are read.
    if (list != nullptr) {
        status->AlarmStatusCount =
            readItems(list, status->AlarmStatus, GBT_MAX_ALARM_STATUS, readAlarmStatusItem);
    }
    return true;
}

bool decodeBasicParam(const XMLDocument& document, GBT_BasicParam* param) {
    const XMLElement* group = childOf(rootOf(document), "BasicParam");
    if (group == nullptr) {
        return false;
    }
    readBasicParam(group, *param);
    return true;
}

// Speed and resolution accept both spellings; the other four options are read only under their
// …Opt names.
bool decodeVideoParamOpt(const XMLDocument& document, GBT_VideoParamOpt* opt) {
    const XMLElement* group = childOf(rootOf(document), "VideoParamOpt");
    if (group == nullptr) {
        return false;
    }
    copyEitherText(group, "DownloadSpeed", "DownloadSpeedOpt", opt->DownloadSpeed,
                   sizeof(opt->DownloadSpeed));
    copyEitherText(group, "Resolution", "ResolutionOpt", opt->Resolution, sizeof(opt->Resolution));
    xml::copyChildText(group, "VideoFormatOpt", opt->VideoFormat);
    xml::copyChildText(group, "FrameRateOpt", opt->FrameRate);
    xml::copyChildText(group, "VideoBitRateOpt", opt->VideoBitRate);
    xml::copyChildText(group, "BitRateTypeOpt", opt->BitRateType);
    return true;
}

bool decodeVideoParamConfig(const XMLDocument& document, GBT_VideoParamConfig* config) {
    const XMLElement* group = childOf(rootOf(document), "VideoParamConfig");
    if (group == nullptr) {
        return false;
    }
    readVideoParamConfig(group, *config);
    return true;
}

bool decodeAudioParamOpt(const XMLDocument& document, GBT_AudioParamOpt* opt) {
    const XMLElement* group = childOf(rootOf(document), "AudioParamOpt");
    if (group == nullptr) {
        return false;
    }
    xml::copyChildText(group, "AudioFormatOpt", opt->AudioFormat);
    xml::copyChildText(group, "AudioBitRateOpt", opt->AudioBitRate);
    xml::copyChildText(group, "SamplingRateOpt", opt->SamplingRate);
    return true;
}

bool decodeAudioParamConfig(const XMLDocument& document, GBT_AudioParamConfig* config) {
    const XMLElement* group = childOf(rootOf(document), "AudioParamConfig");
    if (group == nullptr) {
        return false;
    }
    xml::copyChildText(group, "StreamName", config->StreamName);
    readElementInt(group, "AudioFormat", config->AudioFormat);
    readElementInt(group, "SamplingRate", config->SamplingRate);
    readElementInt(group, "AudioBitRate", config->AudioBitRate);
    return true;
}

// True only when Time, Longitude and Latitude are all present; Altitude, Speed and Direction are
// optional.
bool decodeMobilePosition(const XMLDocument& document, GBT_MobilePosition* position) {
    const XMLElement* root = rootOf(document);
    bool hasTime = readElementTime(root, "Time", position->Time);
    bool hasLongitude = readElementDouble(root, "Longitude", position->Longitude);
    bool hasLatitude = readElementDouble(root, "Latitude", position->Latitude);
    readElementDouble(root, "Altitude", position->Altitude);
    readElementDouble(root, "Speed", position->Speed);
    readElementDouble(root, "Direction", position->Direction);
    return hasTime && hasLongitude && hasLatitude;
}

bool decodeResult(const XMLDocument& document, int* result) {
    return readElementResult(rootOf(document), "Result", *result);
}

// True when the name matches any of the spellings in kIFrameCmdNames, compared exactly; a null
// name gives false.
bool isIFrameCmd(const char* elementName) {
    for (const char* name : kIFrameCmdNames) {
        if (elementName != nullptr && std::strcmp(name, elementName) == 0) {
            return true;
        }
    }
    return false;
}

// The spellings are tried in array order, and the first that copies text wins.
bool decodeIFrameCmd(const XMLDocument& document, char* text, size_t size) {
    for (const char* name : kIFrameCmdNames) {
        if (xml::copyChildText(rootOf(document), name, text, size)) {
            return true;
        }
    }
    return false;
}

bool decodeCatalogItems(const XMLDocument& document, int32_t* sumNum, GBT_CatalogItem* items,
                        size_t capacity, int32_t* count, CatalogEvent* events) {
    // Without events, only the items are read.
    if (events == nullptr) {
        return readList(document, "DeviceList", sumNum, items, capacity, count, readCatalogItem);
    }
    // stored advances once per Item, as readItems does, so events[i] belongs to items[i]; events
    // must therefore hold at least capacity entries.
    size_t stored = 0;
    return readList(document, "DeviceList", sumNum, items, capacity, count,
                    [events, &stored](const XMLElement* item, GBT_CatalogItem& entry) {
                        readCatalogItem(item, entry);
                        char word[GBT_TEXT_SIZE] = {};
                        readElementText(item, "Event", word);
                        // An item without an Event element passes an empty word to catalogEventOf.
                        events[stored++] = catalogEventOf(word);
                    });
}

bool decodeRecordItems(const XMLDocument& document, int32_t* sumNum, GBT_RecordItem* items,
                       size_t capacity, int32_t* count) {
    return readList(document, "RecordList", sumNum, items, capacity, count, readRecordItem);
}

bool decodeAlarmItems(const XMLDocument& document, int32_t* sumNum, GBT_Alarm* items,
                      size_t capacity, int32_t* count) {
    return readList(document, "AlarmList", sumNum, items, capacity, count,
                    [](const XMLElement* item, GBT_Alarm& alarm) { readAlarm(item, alarm); });
}

bool decodePresetItems(const XMLDocument& document, int32_t* sumNum, GBT_PresetItem* items,
                       size_t capacity, int32_t* count) {
    return readList(document, "PresetList", sumNum, items, capacity, count, readPresetItem);
}

}  // namespace gbt

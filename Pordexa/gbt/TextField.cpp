/*
 * Overloads of terminateTexts, one per record type, each writing a NUL into the last byte of every
 * text field the record holds, so a record the application filled cannot make a later string read
 * run past a field. A field whose text already ended earlier reads the same afterwards. A field
 * filled to the brim loses its last character: a 4-byte field holding "ABCD" then reads "ABC".
 * Fields that are not text are left alone.
 */
#include "TextField.h"

namespace gbt {

void terminateTexts(GBT_CatalogItem& item) {
    terminate(item.DeviceID);
    terminate(item.Name);
    terminate(item.Manufacturer);
    terminate(item.Model);
    terminate(item.Owner);
    terminate(item.CivilCode);
    terminate(item.Block);
    terminate(item.Address);
    terminate(item.ParentID);
    terminate(item.IPAddress);
    terminate(item.Password);
}

void terminateTexts(GBT_DeviceInfo& info) {
    terminate(info.Name);
    terminate(info.Manufacturer);
    terminate(info.Model);
    terminate(info.Firmware);
}

void terminateTexts(GBT_DeviceStatus& status) {
    // The loop covers every element of AlarmStatus, as far as the array's own size reaches.
    for (GBT_AlarmStatus& item : status.AlarmStatus) {
        terminate(item.DeviceID);
    }
}

void terminateTexts(GBT_MobilePosition& position) { terminate(position.DeviceID); }

void terminateTexts(GBT_Alarm& alarm) {
    terminate(alarm.DeviceID);
    terminate(alarm.AlarmTypeParam);
    terminate(alarm.AlarmDescription);
}

void terminateTexts(GBT_BasicParam& param) { terminate(param.Name); }

void terminateTexts(GBT_VideoParamOpt& opt) {
    terminate(opt.DownloadSpeed);
    terminate(opt.Resolution);
    terminate(opt.VideoFormat);
    terminate(opt.FrameRate);
    terminate(opt.VideoBitRate);
    terminate(opt.BitRateType);
}

void terminateTexts(GBT_VideoParamConfig& config) { terminate(config.StreamName); }

void terminateTexts(GBT_AudioParamOpt& opt) {
    terminate(opt.AudioFormat);
    terminate(opt.AudioBitRate);
    terminate(opt.SamplingRate);
}

void terminateTexts(GBT_AudioParamConfig& config) { terminate(config.StreamName); }

void terminateTexts(GBT_RecordItem& item) {
    terminate(item.DeviceID);
    terminate(item.Name);
    terminate(item.FilePath);
    terminate(item.Address);
    terminate(item.RecorderID);
    terminate(item.Url);
}

void terminateTexts(GBT_PresetItem& item) { terminate(item.PresetName); }

}  // namespace gbt

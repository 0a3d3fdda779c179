/*
 * Implements the demonstration device. start checks the settings and ports, then registers this
 * object with the shared agent as message, sink and playback handler, opens the agent and builds
 * one DemoMediaDevice per stream address. It then serves the record and web folders over HTTP and
 * starts a timer whose ticks call sendAlarm. The agent's callbacks answer with fixed data built
 * here or taken from the channels. The destructor undoes start with the timer first, so no alarm
 * fires into channels being torn down.
 */
#include "DemoDevice.h"

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "AppConfig.h"
#include "CLog.h"
#include "DemoRandom.h"
#include "FileUtil.h"
#include "GatewaySettings.h"
#include "GbtCodes.h"
#include "GbtDeviceAgent.h"
#include "RecordField.h"
#include "StringUtil.h"

namespace {

constexpr char kAlarmTimer[] = "alarm";
constexpr int kExpires = 3600;
constexpr char kUserAgent[] = "Pordexa";
constexpr char kDeviceName[] = "Selvara网关";
constexpr char kRecordFolder[] = "record";
constexpr char kRecordPrefix[] = "/record";
constexpr char kWebRoot[] = "webroot";
constexpr int kAlreadyStarted = 17;

/// A coordinate as "%f" writes it in the C locale, whatever the process locale.
std::string fixedText(double value) {
    char text[64];
    // to_chars ignores the process locale, so no decimal comma reaches the alarm text. Six fixed
    // digits turn 120.0165 into "120.016500", and a value too long for the 64 bytes gives an empty
    // string.
    const auto result =
        std::to_chars(text, text + sizeof(text), value, std::chars_format::fixed, 6);
    return result.ec == std::errc() ? std::string(text, result.ptr) : std::string();
}

const char* textOf(const char* text) { return text != nullptr ? text : ""; }

const char* requestedId(const GBT_Cmd* req) { return req != nullptr ? req->deviceId : ""; }

void fillRecord(GBT_RecordItem& item, const std::string& deviceId, const char* name, int64_t ago,
                const std::string& path, int type, const char* recorder) {
    const int64_t now = gbtTimeNow();
    copyToField(item.DeviceID, deviceId);
    copyToField(item.Name, name);
    // Times count back from gbtTimeNow: with ago 3600 the record starts 3600 units ago and ends 30
    // units after that start.
    item.StartTime = now - ago;
    item.EndTime = now - ago + 30;
    copyToField(item.FilePath, path);
    copyToField(item.Address, name);
    item.Secrecy = 0;
    item.Type = type;
    copyToField(item.RecorderID, recorder);
}

}  // namespace

DemoDevice::DemoDevice(DemoEnvironment settings)
    : environment(std::move(settings)),
      agent(*environment.agent),
      timers(std::make_shared<comn::CTimerQueue>()) {}

DemoDevice::~DemoDevice() {
    // The timer stops first so that no onTimer can call sendAlarm while the channels below are
    // being stopped and dropped.
    timers->clearTimers();
    timers->stop();
    for (const std::shared_ptr<DemoMediaDevice>& channel : channels) {
        channel->stop();
    }
    channels.clear();
    // Only start hands this object to the agent, and it sets started before doing so; an unstarted
    // device leaves the agent alone.
    if (started) {
        agent.stopHttpServer();
        agent.close();
        // The agent outlives this object: it must not call it any more.
        agent.setMessageHandler(nullptr);
        agent.setSink(nullptr);
        agent.setPlaybackHandler(nullptr);
    }
    CLog::debug("--- DemoDevice::~DemoDevice\n");
}

int DemoDevice::start(std::vector<std::string> urls) {
    // Reads the settings from DemoDevice.ini in the program folder; takeSettings reads the same
    // file again for the playback file.
    AppConfig config;
    config.load(comn::joinPath(environment.programFolder, AppConfig::kFileName));
    std::string refusal;
    const int result = start(GatewaySettings::read(config), std::move(urls), refusal);
    if (result == kRefused) {
        CLog::warning("%s\n", refusal.c_str());
    }
    return result;
}

int DemoDevice::start(const GatewaySettings& settings, std::vector<std::string> urls,
                      std::string& refusal) {
    // started stays true even when the agent fails to open, so any second call returns 17 without
    // touching the agent.
    if (started) {
        CLog::warning("DemoDevice::start. the device runs already\n");
        return kAlreadyStarted;
    }
    // Checked before started is set, so a refused start leaves the device idle and a later start
    // may try again.
    refusal = refusalOf(settings);
    if (!refusal.empty()) {
        return kRefused;
    }
    started = true;
    takeSettings(settings);
    configureAgent();
    // Whatever open returns, the channels, HTTP service and timer below still start; the result
    // only goes back to the caller.
    const int result = agent.open(localIp.empty() ? nullptr : localIp.c_str(),
                                  static_cast<uint16_t>(localPort), &server);
    addChannels(urls);
    startHttpService();
    timers->start();
    // The timer starts after the channels exist, so onTimer reads a channel list that no longer
    // changes.
    timers->addTimer(kAlarmTimer, this, environment.alarmPeriodMs);
    DemoRandom::seed();
    return result;
}

std::string DemoDevice::refusalOf(const GatewaySettings& settings) const {
    // The settings' own refusal is checked first, then the SIP UDP port, then the HTTP TCP port;
    // the first problem found is the one reported.
    std::string refusal = settings.refusal();
    if (!refusal.empty()) {
        return refusal;
    }
    const int sip =
        environment.checkSipPort ? environment.checkSipPort(settings.sipIp, settings.sipPort) : 0;
    // EADDRINUSE gets its own message, and any other errno is named through strerror. A missing
    // check function counts as 0, a usable port.
    if (sip == EADDRINUSE) {
        return comn::format("GBT本地通信端口 %d 已被占用", settings.sipPort);
    }
    if (sip != 0) {
        return comn::format("GBT本地IP \"%s\" 端口 %d 无法使用 (%s)", settings.sipIp.c_str(),
                            settings.sipPort, std::strerror(sip));
    }
    const int http =
        environment.checkHttpPort ? environment.checkHttpPort(environment.httpPort) : 0;
    if (http == EADDRINUSE) {
        return comn::format("HTTP端口 %d 已被占用", environment.httpPort);
    }
    if (http != 0) {
        return comn::format("HTTP端口 %d 无法使用 (%s)", environment.httpPort, std::strerror(http));
    }
    return std::string();
}

void DemoDevice::takeSettings(const GatewaySettings& settings) {
    localIp = settings.sipIp;
    localPort = settings.sipPort;
    // Reset first, so nothing from an earlier value stays in fields that toServerParam does not
    // write.
    server = GBT_ServerParam();
    if (!settings.toServerParam(server)) {
        CLog::error("DemoDevice: a platform setting does not fit its field; none is used\n");
    }
    AppConfig config;
    config.load(comn::joinPath(environment.programFolder, AppConfig::kFileName));
    // demo.ps in the record folder is the fallback handed to getString for the playback file.
    playbackFile =
        config.getString(kPlaybackFileKey, comn::joinPath(recordFolder(), std::string("demo.ps")));
}

void DemoDevice::configureAgent() {
    agent.setMessageHandler(this);
    agent.setSink(this);
    agent.setPlaybackHandler(this);
    agent.setExpires(kExpires);
    agent.setUserAgent(kUserAgent);
    int interval = 0;
    int count = 0;
    // The keepalive values in force go to the agent; deviceConfig repeats this after the platform
    // changes them.
    keepalive.get(interval, count);
    agent.setKeepalive(interval, count);

    // Zero-initialised, so every field but Name is empty or 0 in the device's own catalog entry.
    GBT_CatalogItem own{};
    copyToField(own.Name, kDeviceName);
    agent.setCatalogItem(&own);
}

void DemoDevice::addChannels(const std::vector<std::string>& urls) {
    int count = 0;
    for (const std::string& url : urls) {
        auto channel = std::make_shared<DemoMediaDevice>(environment.talkFolder);
        // setup gets the 0-based position, while createMediaDevice below gets the 1-based kit
        // index.
        if (!channel->setup(server.user, count, url.c_str())) {
            // A channel that rejects its address ends the loop, and later addresses are not tried.
            break;
        }
        // count rises before the agent is asked, so a channel the agent refuses still uses up its
        // index. With addresses a, b and c and b refused, c gets index 3.
        ++count;
        gbt::GbtDeviceAgent* owner = &agent;
        std::shared_ptr<gbt::GbtMediaDevice> device(
            agent.createMediaDevice(count, channel->getChannelId().c_str()),
            [owner](gbt::GbtMediaDevice* given) {
                if (given != nullptr) owner->destroyMediaDevice(given);
            });
        if (device == nullptr) {
            CLog::warning("DemoDevice: the agent made no channel %s; it is left out\n",
                          channel->getChannelId().c_str());
            continue;
        }
        channel->attach(std::move(device));
        channel->open();
        channels.push_back(std::move(channel));
    }
}

void DemoDevice::startHttpService() {
    // The record folder is published under "/record"; the web root is webroot in the program
    // folder.
    agent.addHttpFolder(recordFolder().c_str(), kRecordPrefix);
    agent.startHttpServer(environment.httpPort,
                          comn::joinPath(environment.programFolder, kWebRoot).c_str());
}

std::string DemoDevice::recordFolder() const {
    return comn::joinPath(environment.programFolder, kRecordFolder);
}

DemoMediaDevice* DemoDevice::pickChannel() const {
    const int count = static_cast<int>(channels.size());
    if (count == 0) {
        return nullptr;
    }
    return channels[static_cast<size_t>(DemoRandom::between(0, count - 1))].get();
}

void DemoDevice::sendAlarm() {
    DemoMediaDevice* channel = pickChannel();
    if (channel == nullptr) {
        return;
    }
    // The position steps first, so the alarm carries the channel's new coordinates.
    channel->stepPosition();
    const GBT_CatalogItem item = channel->getCatalogItem();
    GBT_Alarm alarm{};
    copyToField(alarm.DeviceID, channel->getChannelId());
    alarm.Longitude = item.Longitude;
    alarm.Latitude = item.Latitude;
    // The description reads "longitude,latitude", e.g. "120.016500,31.823800".
    copyToField(alarm.AlarmDescription, fixedText(item.Longitude) + "," + fixedText(item.Latitude));
    alarm.AlarmPriority = DemoRandom::between(1, 4);
    alarm.AlarmTime = gbtTimeNow();
    alarm.AlarmMethod = DemoRandom::between(1, 4);
    alarm.AlarmType = 1;
    agent.sendAlarm(&alarm);
}

void DemoDevice::updatePosition() {
    DemoMediaDevice* channel = pickChannel();
    if (channel != nullptr) {
        channel->stepPosition();
    }
}

void DemoDevice::onConnectStatus(bool connected, int64_t) {
    if (connected) {
        CLog::info("--- connected: 1. url: %s\n", textOf(agent.getConnectionUrl()));
        return;
    }
    // Lost or never made: the agent knows no address then, the settings do.
    CLog::warning("--- connected: 0. no registration with the platform %s:%d\n", server.ip,
                  server.port);
}

bool DemoDevice::onTimer(const std::string&, uint32_t&) {
    // Each tick raises one alarm; intervalMs is left as it came.
    sendAlarm();
    return true;
}

int DemoDevice::openRecord(const GBT_RecordUrl*, double, MStreamSource** source) {
    if (source == nullptr) {
        return 22;
    }
    *source = environment.createSource ? environment.createSource(playbackFile) : nullptr;
    // A missing source is logged, but 0 is still returned. The log tells a missing file from one
    // that createSource could not play.
    if (*source == nullptr) {
        CLog::warning("DemoDevice: no playback: the record %s %s\n", playbackFile.c_str(),
                      comn::fileExists(playbackFile.c_str()) ? "cannot be played" : "is missing");
    }
    return 0;
}

void DemoDevice::closeRecord(MStreamSource* source) {
    CLog::debug("--------- DemoMediaDevice::closeRecord\n");
    // Null sources, such as those openRecord could not make, are skipped, and without
    // destroySource nothing is given back.
    if (source != nullptr && environment.destroySource) {
        environment.destroySource(source);
    }
}

void DemoDevice::ptzCmd(int id, const char*, const GBT_PtzCmd* cmd) {
    if (cmd == nullptr) {
        return;
    }
    int command = 0;
    uint8_t value1 = 0;
    uint8_t value2 = 0;
    // gbtPtzGet splits the command code; the log shows the fourth raw code byte as the directive
    // and the first value as speed or number.
    gbtPtzGet(&cmd->code, &command, &value1, &value2);
    CLog::info("recv ptz. id: %d, directive: 0x%02x, speedOrNum: %d\n", id, cmd->code.bytes[3],
               value1);
}

void DemoDevice::TeleBoot(int id, const char*, const char*) {
    CLog::info("TeleBoot. id: %d\n", id);
}

void DemoDevice::forceKeyFrame(int id, const char*) { CLog::info("force key frame. id: %d\n", id); }

void DemoDevice::dragZoom(int id, const char*, int mode, const GBT_DragZoom*) {
    CLog::info("zoom. id:%d, mode: %d\n", id, mode);
}

bool DemoDevice::recordCmd(int id, const GBT_Cmd*, const int* cmd) {
    CLog::info("recordCmd. id:%d, cmd: %d\n", id, cmd != nullptr ? *cmd : 0);
    return true;
}

bool DemoDevice::guardCmd(int id, const GBT_Cmd*, const int* cmd) {
    CLog::info("guardCmd. id:%d, cmd: %d\n", id, cmd != nullptr ? *cmd : 0);
    return true;
}

bool DemoDevice::alarmCmd(int id, const GBT_Cmd*, const char* alarmCmd) {
    CLog::info("alarmCmd. id:%d, cmd: %s\n", id, textOf(alarmCmd));
    return true;
}

bool DemoDevice::setHomePosition(int id, const GBT_Cmd*, const GBT_HomePosition* position) {
    CLog::info("setHomePosition. id:%d, preset: %d\n", id,
               position != nullptr ? position->PresetIndex : 0);
    return true;
}

bool DemoDevice::deviceConfig(int id, const GBT_Cmd*, const GBT_DeviceConfig* config) {
    if (config == nullptr) {
        return false;
    }
    const GBT_BasicParam& basic = config->BasicParam;
    CLog::info("deviceConfig. id:%d, name: %s\n", id, basic.Name);
    // apply bounds the platform's values; reading them back hands the agent the values actually in
    // force, which may differ from those sent.
    keepalive.apply(basic.HeartBeatInterval, basic.HeartBeatCount);
    int interval = 0;
    int count = 0;
    keepalive.get(interval, count);
    agent.setKeepalive(interval, count);
    return true;
}

bool DemoDevice::QueryDeviceInfo(int id, const GBT_Cmd* req, GBT_DeviceInfo* out) {
    CLog::info("QueryDeviceInfo. id:%d, dev: %s\n", id, requestedId(req));
    if (out == nullptr) {
        return false;
    }
    copyToField(out->Manufacturer, "Nerit");
    copyToField(out->Model, "demo");
    copyToField(out->Firmware, "demo");
    return true;
}

bool DemoDevice::QueryDeviceStatus(int id, const GBT_Cmd* req, GBT_DeviceStatus* out) {
    CLog::info("QueryDeviceStatus. id:%d, dev: %s\n", id, requestedId(req));
    if (out == nullptr) {
        return false;
    }
    out->Online = 1;
    out->Status = 1;
    out->Encode = 1;
    out->Record = 1;
    out->DeviceTime = gbtTimeNow();
    return true;
}

bool DemoDevice::QueryDeviceConfig(int id, const GBT_Cmd* req, GBT_BasicParam* out) {
    CLog::info("QueryDeviceConfig. id:%d, dev: %s\n", id, requestedId(req));
    if (out == nullptr) {
        return false;
    }
    copyToField(out->Name, "demo");
    // Writes the keepalive values straight into the reply.
    keepalive.get(out->HeartBeatInterval, out->HeartBeatCount);
    out->PositionCapability = 1;
    return true;
}

bool DemoDevice::QueryVideoParamOpt(int, const GBT_Cmd*, GBT_VideoParamOpt*) { return false; }

bool DemoDevice::QueryVideoParamConfig(int, const GBT_Cmd*, GBT_VideoParamConfig*) { return false; }

bool DemoDevice::QueryAudioParamOpt(int, const GBT_Cmd*, GBT_AudioParamOpt*) { return false; }

bool DemoDevice::QueryAudioParamConfig(int, const GBT_Cmd*, GBT_AudioParamConfig*) { return false; }

int DemoDevice::QueryRecordInfo(int id, const GBT_Cmd* req, const GBT_RecordInfoQuery*,
                                GBT_RecordItem* items, int capacity) {
    CLog::info("QueryRecordInfo. id:%d, dev: %s\n", id, requestedId(req));
    // Two items or nothing: with a capacity of 1 the query gets no records rather than one.
    if (items == nullptr || capacity < 2) {
        return 0;
    }
    const std::string deviceId = recordDeviceId();
    const std::string folder = recordFolder();
    // Two fixed records under the record folder: an mp4 with type 4 starting 3600 ago and a PS
    // file with type 1 starting 7200 ago.
    fillRecord(items[0], deviceId, "mp4", 3600, comn::joinPath(folder, "demo.mp4"), 4, "user_1234");
    fillRecord(items[1], deviceId, "ps", 7200, comn::joinPath(folder, "demo.ps"), 1, "user_xxx");
    return 2;
}

int DemoDevice::QueryAlarm(int id, const GBT_Cmd* req, const GBT_AlarmQuery*, GBT_Alarm* items,
                           int capacity) {
    CLog::info("QueryAlarm. id:%d, dev: %s\n", id, requestedId(req));
    if (items == nullptr || capacity < 2) {
        return 0;
    }
    GBT_Alarm& lost = items[0];
    copyToField(lost.DeviceID, recordDeviceId());
    lost.AlarmPriority = 1;
    lost.AlarmMethod = 2;
    lost.AlarmTime = gbtTimeNow() - 7200;
    lost.Longitude = 120.0165;
    lost.Latitude = 31.8238;
    lost.AlarmType = 1;
    copyToField(lost.AlarmDescription, "video lost");

    GBT_Alarm& motion = items[1];
    // The second alarm names the device's own ID and sets no coordinates, so its position fields
    // keep what the caller's buffer held.
    copyToField(motion.DeviceID, server.user);
    motion.AlarmPriority = 2;
    motion.AlarmMethod = 5;
    motion.AlarmTime = gbtTimeNow() - 3600;
    motion.AlarmType = 2;
    copyToField(motion.AlarmDescription, "motion detection");
    return 2;
}

int DemoDevice::QueryPreset(int id, const GBT_Cmd* req, const char*, GBT_PresetItem*, int) {
    CLog::info("QueryPreset. id:%d, dev: %s\n", id, requestedId(req));
    return 0;
}

bool DemoDevice::QueryMobilePosition(int, const GBT_Cmd*, const GBT_MobilePositionQuery*) {
    return true;
}

bool DemoDevice::handleMessage(int id, const GBT_Cmd* req, GBT_Cmd*) {
    CLog::info("handleMessage. id:%d, dev: %s\n", id, requestedId(req));
    return false;
}

std::string DemoDevice::recordDeviceId() const {
    // With channels, the records and the first alarm name the first address's channel.
    return channels.empty() ? std::string(server.user) : channels.front()->getChannelId();
}

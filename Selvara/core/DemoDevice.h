#pragma once

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "CTimerQueue.h"
#include "DemoEnvironment.h"
#include "DemoMediaDevice.h"
#include "GatewaySettings.h"
#include "GbtCallbacks.h"
#include "GbtRecords.h"
#include "KeepaliveSetting.h"
#include "TimerHandler.h"

/// The gateway's GB/T 28181 device. start configures and opens the kit's agent
/// with the gateway's settings (those typed in the dialog, or those of
/// "DemoDevice.ini"), publishes one channel per stream
/// address, starts the kit's HTTP service and raises a demonstration alarm of a
/// random channel every period. It answers every query and control the kit hands
/// up with fixed demonstration data (device information, status, configuration,
/// two recordings, two alarms, no presets) and plays one demonstration file,
/// setting "Demo.PlaybackFile" (by default "record/demo.ps" in the program's
/// folder), for every playback request.
///
/// Concurrency: start and destruction run on the owner's thread (the dialog's).
/// The handler operations run on the kit's SIP thread, onTimer on the device's
/// timer thread, sendAlarm and updatePosition also on the owner's thread. The
/// channel list is written only by start (before the timer runs) and by the
/// destructor (after it stopped), so the readers need no lock; the keepalive
/// values carry their own.
class DemoDevice : public gbt::GbtDeviceMessageHandler,
                   public gbt::GbtDeviceAgentSink,
                   public gbt::GbtDevicePlaybackHandler,
                   public comn::TimerHandler {
public:
    /// The setting naming the file that every playback plays.
    static constexpr char kPlaybackFileKey[] = "Demo.PlaybackFile";
    /// start's result when it refused the settings.
    static constexpr int kRefused = 22;

    /// An idle device: nothing is started before start.
    explicit DemoDevice(DemoEnvironment environment);
    /// Undoes what start did: alarm timer, channels, HTTP service, agent.
    ~DemoDevice() override;
    DemoDevice(const DemoDevice&) = delete;
    DemoDevice& operator=(const DemoDevice&) = delete;

    /// Checks the settings and the ports they need, configures and opens the
    /// agent with them, adds one channel per address (in order; channel k gets
    /// the kit's channel index k + 1), starts the HTTP service and the alarm
    /// timer. Only the playback file is read from "DemoDevice.ini". Returns the
    /// agent's open result (a failed open still starts the rest). Settings that
    /// cannot work (GatewaySettings::refusal) or a SIP or HTTP port that cannot
    /// be taken give kRefused with refusal saying why, and nothing is started,
    /// so that a later start may try again. Runs once: a second call changes
    /// nothing and returns 17.
    int start(const GatewaySettings& settings, std::vector<std::string> urls, std::string& refusal);
    /// start with the settings of "DemoDevice.ini"; a refusal is logged.
    int start(std::vector<std::string> urls);

    /// Raises an alarm of a random channel at its next position; nothing without
    /// channels.
    void sendAlarm();
    /// Steps a random channel's position.
    void updatePosition();

    /// The channels, in address order.
    const std::deque<std::shared_ptr<DemoMediaDevice>>& getChannels() const { return channels; }
    /// The file every playback plays.
    const std::string& getPlaybackFile() const { return playbackFile; }

    // gbt::GbtDeviceAgentSink
    /// A registration is an info line with the agent's URL; a lost or failed
    /// one a warning naming the platform's address from the settings.
    void onConnectStatus(bool connected, int64_t serverTime) override;

    // comn::TimerHandler: the alarm.
    bool onTimer(const std::string& name, uint32_t& intervalMs) override;

    // gbt::GbtDevicePlaybackHandler
    int openRecord(const GBT_RecordUrl* record, double speed, MStreamSource** source) override;
    void closeRecord(MStreamSource* source) override;

    // gbt::GbtDeviceMessageHandler
    void ptzCmd(int id, const char* deviceId, const GBT_PtzCmd* cmd) override;
    void TeleBoot(int id, const char* deviceId, const char* text) override;
    void forceKeyFrame(int id, const char* deviceId) override;
    void dragZoom(int id, const char* deviceId, int mode, const GBT_DragZoom* zoom) override;
    bool recordCmd(int id, const GBT_Cmd* req, const int* cmd) override;
    bool guardCmd(int id, const GBT_Cmd* req, const int* cmd) override;
    bool alarmCmd(int id, const GBT_Cmd* req, const char* alarmCmd) override;
    bool setHomePosition(int id, const GBT_Cmd* req, const GBT_HomePosition* position) override;
    /// Takes the platform's keepalive (bounded) and hands the values in force to the agent.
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
    /// Why start must refuse the settings now; "" when it may go on.
    std::string refusalOf(const GatewaySettings& settings) const;
    void takeSettings(const GatewaySettings& settings);
    void configureAgent();
    void addChannels(const std::vector<std::string>& urls);
    void startHttpService();
    /// A random channel; null when there is none.
    DemoMediaDevice* pickChannel() const;
    /// The first channel's ID, or the device's own without channels.
    std::string recordDeviceId() const;
    std::string recordFolder() const;

    DemoEnvironment environment;
    gbt::GbtDeviceAgent& agent;
    bool started = false;
    std::string localIp;
    int localPort = 0;
    GBT_ServerParam server{};
    std::string playbackFile;
    std::deque<std::shared_ptr<DemoMediaDevice>> channels;
    std::shared_ptr<comn::CTimerQueue> timers;
    KeepaliveSetting keepalive;
};

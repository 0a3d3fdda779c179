#pragma once

// A device agent and media devices of the test's own, standing in for the kit's:
// they record what the gateway asks of them, and let a test wait for it.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "GbtDeviceAgent.h"
#include "GbtMediaDevice.h"

namespace gateway_test {

/// One frame as a media device took it, with its bytes copied.
struct TakenPacket {
    int type = 0;
    std::string bytes;
    int64_t pts = 0;
    int64_t dts = 0;
    int duration = 0;
    int flags = 0;
    int64_t arrivalMs = 0;  ///< steady clock when it arrived
};

/// A media device that keeps its format, its frames and its listeners. Any thread.
class FakeMediaDevice : public gbt::GbtMediaDevice {
public:
    FakeMediaDevice(int channelIndex, std::string deviceId);

    /// Waits up to timeoutMs until accept holds for the device's state (checked
    /// whenever it changes); whether it held.
    bool waitUntil(const std::function<bool(const FakeMediaDevice&)>& accept, int timeoutMs);

    // What was given, read under the device's lock (copies).
    bool hasFormat() const;
    MFormat format() const;  ///< prop points into propBytes()
    std::string propBytes() const;
    std::vector<TakenPacket> packets() const;
    size_t packetCount(int type) const;
    std::vector<GBT_MobilePosition> positions() const;
    GBT_CatalogItem catalogItem() const;
    std::string talkId() const;
    gbt::GbtMediaDeviceSink* sink() const;
    gbt::GbtMediaDeviceTalkHandler* talkHandler() const;
    int closes() const;
    /// Every setOnline, in order.
    std::vector<bool> onlineCalls() const;

    int getChannelIndex() override { return index_; }
    const char* getDeviceId() override { return id_.c_str(); }
    void setDeviceInfo(const GBT_DeviceInfo* info) override;
    void updatePosition(const GBT_MobilePosition* position) override;
    int setCatalogItem(const GBT_CatalogItem* item, const char* talkId) override;
    void close() override;
    bool isValid() override { return true; }
    bool setMediaFormat(const MFormat* format) override;
    bool inputPacket(const MPacket* packet) override;
    bool setAudioFormat(int, int, int) override { return true; }
    void setTalkHandler(gbt::GbtMediaDeviceTalkHandler* handler) override;
    void setOnline(bool online) override;
    void setSink(gbt::GbtMediaDeviceSink* sink) override;
    const GBT_DeviceInfo* getDeviceInfo() override { return &info_; }
    void getPosition(GBT_MobilePosition* out) override;
    bool hasTalkId() override;
    bool isOnline() override;
    const char* getTalkId() override { return talkId_.c_str(); }
    void setName(const char*) override {}

private:
    /// Called under the lock after every change.
    void changed();

    const int index_;
    const std::string id_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    uint64_t version_ = 0;  ///< counts the changes
    bool hasFormat_ = false;
    MFormat format_{};
    std::string prop_;
    std::vector<TakenPacket> packets_;
    std::vector<GBT_MobilePosition> positions_;
    GBT_CatalogItem item_{};
    std::string talkId_;
    GBT_DeviceInfo info_{};
    gbt::GbtMediaDeviceSink* sink_ = nullptr;
    gbt::GbtMediaDeviceTalkHandler* talkHandler_ = nullptr;
    int closes_ = 0;
    std::vector<bool> onlineCalls_;
};

/// A device agent that records every call in order ("open", "setKeepalive 30 5"...),
/// keeps the values it was given, makes FakeMediaDevices and refuses a channel
/// index or ID given twice, as the kit's does. Any thread.
class FakeDeviceAgent : public gbt::GbtDeviceAgent {
public:
    /// What getConnectionUrl gives, registered or not.
    static constexpr char kConnectionUrl[] = "sip:34020000001110000001@127.0.0.1:7070";

    FakeDeviceAgent();
    ~FakeDeviceAgent() override;

    /// The calls so far, each as its name and its main arguments.
    std::vector<std::string> calls() const;
    /// How many calls begin with prefix.
    size_t count(const std::string& prefix) const;
    /// Waits up to timeoutMs until at least n calls begin with prefix.
    bool waitForCalls(const std::string& prefix, size_t n, int timeoutMs);

    std::vector<GBT_Alarm> alarms() const;
    GBT_ServerParam server() const;
    GBT_CatalogItem ownItem() const;
    /// The devices made so far and not given back, by creation order.
    std::vector<std::shared_ptr<FakeMediaDevice>> devices() const;
    /// The devices given back so far.
    size_t destroyed() const;

    gbt::GbtDeviceMessageHandler* messageHandler() const;
    gbt::GbtDeviceAgentSink* sink() const;
    gbt::GbtDevicePlaybackHandler* playbackHandler() const;

    /// The next createMediaDevice gives null (as for an ID the agent holds).
    void refuseNextDevice();
    /// The result of open.
    void setOpenResult(int result);

    void setKeepalive(int intervalSeconds, int maxTimeouts) override;
    void setExpires(int seconds) override;
    void setRtpPortRange(uint16_t, uint16_t) override {}
    void setUserAgent(const char* name) override;
    void setCatalogItem(const GBT_CatalogItem* item) override;
    void updatePosition(const GBT_MobilePosition*) override {}
    int open(const char* localIp, uint16_t localPort, const GBT_ServerParam* server) override;
    void close() override;
    bool isOpened() override;
    bool connect(const GBT_ServerParam*) override { return true; }
    bool isRegistered() override { return false; }
    const char* getConnectionUrl() override { return kConnectionUrl; }
    void registerNow() override {}
    void setSink(gbt::GbtDeviceAgentSink* sink) override;
    gbt::GbtMediaDevice* createMediaDevice(int channelIndex, const char* deviceId) override;
    void destroyMediaDevice(gbt::GbtMediaDevice* device) override;
    void setMessageHandler(gbt::GbtDeviceMessageHandler* handler) override;
    bool sendAlarm(const GBT_Alarm* alarm) override;
    bool sendMessage(const char*, const char*, int) override { return true; }
    bool sendResponse(const char*, const char*, int, int) override { return true; }
    bool addHttpFolder(const char* folder, const char* urlPrefix) override;
    bool startHttpServer(uint16_t port, const char* webRoot) override;
    void stopHttpServer() override;
    void setPlaybackHandler(gbt::GbtDevicePlaybackHandler* handler) override;
    void endRecordSessions(const char*) override {}
    void endLiveSessions(const char*) override {}
    bool setSessionName(int, const char*) override { return true; }
    void setAutoRegister(bool) override {}
    void setLocalAddress(const char*) override {}

private:
    void record(std::string call);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::string> calls_;
    std::vector<GBT_Alarm> alarms_;
    GBT_ServerParam server_{};
    GBT_CatalogItem ownItem_{};
    std::vector<std::shared_ptr<FakeMediaDevice>> devices_;
    size_t destroyed_ = 0;
    gbt::GbtDeviceMessageHandler* messageHandler_ = nullptr;
    gbt::GbtDeviceAgentSink* sink_ = nullptr;
    gbt::GbtDevicePlaybackHandler* playbackHandler_ = nullptr;
    bool refuseNext_ = false;
    bool opened_ = false;
    int openResult_ = 0;
};

}  // namespace gateway_test

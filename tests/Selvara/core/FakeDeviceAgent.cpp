/*
 * Test doubles for the device agent and its media devices. Each call the gateway makes is either
 * recorded or has its arguments stored under a per-object mutex. Test threads read copies through
 * getters, or block until a condition holds. The agent appends each call as a text line, wakes
 * waiters on a condition variable, and owns the media devices it makes through shared pointers
 * until destroyMediaDevice drops one. Each media device bumps a version counter and notifies on
 * format, packet, position, online and close changes, which lets waitUntil re-run a test's
 * predicate.
 */
#include "FakeDeviceAgent.h"

#include <algorithm>
#include <chrono>

#include "ClockTime.h"

namespace gateway_test {

FakeMediaDevice::FakeMediaDevice(int channelIndex, std::string deviceId)
    : index_(channelIndex), id_(std::move(deviceId)) {}

bool FakeMediaDevice::waitUntil(const std::function<bool(const FakeMediaDevice&)>& accept,
                                int timeoutMs) {
    // The deadline is fixed once, so wake-ups never extend the total wait: with timeoutMs 500 and
    // a change at 300 ms, the next wait has only 200 ms left.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        // accept reads through the locking getters; a change made meanwhile moves
        // the version on, so it is not slept through.
        const uint64_t seen = version_;
        // The lock is released around accept because accept reads through getters that lock the
        // same non-recursive mutex; holding it here would deadlock.
        lock.unlock();
        const bool held = accept(*this);
        lock.lock();
        if (held) {
            return true;
        }
        // seen was captured before unlocking, so a change made while accept ran makes this return
        // at once instead of sleeping. A wake-up with no new version goes back to waiting, and
        // false comes only when the deadline passes unchanged.
        if (!changed_.wait_until(lock, deadline, [&] { return version_ != seen; })) {
            return false;
        }
    }
}

// The caller must hold mutex_, since version_ and the notify rely on it.
void FakeMediaDevice::changed() {
    ++version_;
    changed_.notify_all();
}

bool FakeMediaDevice::hasFormat() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hasFormat_;
}

MFormat FakeMediaDevice::format() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return format_;
}

std::string FakeMediaDevice::propBytes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return prop_;
}

std::vector<TakenPacket> FakeMediaDevice::packets() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return packets_;
}

size_t FakeMediaDevice::packetCount(int type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(
        packets_.begin(), packets_.end(), [type](const TakenPacket& p) { return p.type == type; }));
}

std::vector<GBT_MobilePosition> FakeMediaDevice::positions() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return positions_;
}

GBT_CatalogItem FakeMediaDevice::catalogItem() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return item_;
}

std::string FakeMediaDevice::talkId() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return talkId_;
}

gbt::GbtMediaDeviceSink* FakeMediaDevice::sink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_;
}

gbt::GbtMediaDeviceTalkHandler* FakeMediaDevice::talkHandler() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return talkHandler_;
}

int FakeMediaDevice::closes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return closes_;
}

std::vector<bool> FakeMediaDevice::onlineCalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return onlineCalls_;
}

void FakeMediaDevice::setOnline(bool online) {
    std::lock_guard<std::mutex> lock(mutex_);
    onlineCalls_.push_back(online);
    changed();
}

bool FakeMediaDevice::isOnline() {
    std::lock_guard<std::mutex> lock(mutex_);
    // A device never told is treated as online; afterwards the latest call decides, e.g. calls
    // true then false give offline.
    return onlineCalls_.empty() || onlineCalls_.back();
}

void FakeMediaDevice::setDeviceInfo(const GBT_DeviceInfo* info) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Copied so getDeviceInfo hands out a pointer to the device's own storage.
    info_ = *info;
}

void FakeMediaDevice::updatePosition(const GBT_MobilePosition* position) {
    std::lock_guard<std::mutex> lock(mutex_);
    positions_.push_back(*position);
    changed();
}

int FakeMediaDevice::setCatalogItem(const GBT_CatalogItem* item, const char* talkId) {
    std::lock_guard<std::mutex> lock(mutex_);
    item_ = *item;
    // A null talkId is stored as empty, so hasTalkId then reports false.
    talkId_ = talkId != nullptr ? talkId : "";
    return 0;
}

void FakeMediaDevice::close() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++closes_;
    // Clearing the format makes later inputPacket calls fail until a new setMediaFormat.
    hasFormat_ = false;
    changed();
}

bool FakeMediaDevice::setMediaFormat(const MFormat* format) {
    std::lock_guard<std::mutex> lock(mutex_);
    format_ = *format;
    // The prop bytes are copied so the stored format never points at the caller's buffer; with a
    // null prop nothing is copied, whatever propSize says.
    prop_.assign(reinterpret_cast<const char*>(format->prop),
                 format->prop != nullptr ? static_cast<size_t>(format->propSize) : 0);
    // format() returns a copy whose prop points into prop_, which the next setMediaFormat
    // reassigns.
    format_.prop = reinterpret_cast<uint8_t*>(prop_.data());
    // Config bytes are not kept, so the stored format reports none.
    format_.config = nullptr;
    format_.configSize = 0;
    hasFormat_ = true;
    changed();
    return true;
}

bool FakeMediaDevice::inputPacket(const MPacket* packet) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Packets before any format, or after close, are refused and not recorded.
    if (!hasFormat_) {
        return false;
    }
    TakenPacket taken;
    taken.type = packet->type;
    // The payload is copied, packet->size bytes from packet->data.
    taken.bytes.assign(reinterpret_cast<const char*>(packet->data),
                       static_cast<size_t>(packet->size));
    taken.pts = packet->pts;
    taken.dts = packet->dts;
    taken.duration = packet->duration;
    taken.flags = packet->flags;
    // The arrival time from ClockTime::now lets tests measure gaps between frames.
    taken.arrivalMs = static_cast<int64_t>(comn::ClockTime::now());
    packets_.push_back(std::move(taken));
    changed();
    return true;
}

void FakeMediaDevice::setTalkHandler(gbt::GbtMediaDeviceTalkHandler* handler) {
    std::lock_guard<std::mutex> lock(mutex_);
    talkHandler_ = handler;
}

void FakeMediaDevice::setSink(gbt::GbtMediaDeviceSink* sink) {
    std::lock_guard<std::mutex> lock(mutex_);
    sink_ = sink;
}

// Gives the latest position update, or a value-initialized position if none has arrived.
void FakeMediaDevice::getPosition(GBT_MobilePosition* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    *out = positions_.empty() ? GBT_MobilePosition() : positions_.back();
}

bool FakeMediaDevice::hasTalkId() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !talkId_.empty();
}

FakeDeviceAgent::FakeDeviceAgent() = default;

FakeDeviceAgent::~FakeDeviceAgent() = default;

// Every waiter is woken so each waitForCalls re-counts against its own prefix.
void FakeDeviceAgent::record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.push_back(std::move(call));
    changed_.notify_all();
}

std::vector<std::string> FakeDeviceAgent::calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
}

size_t FakeDeviceAgent::count(const std::string& prefix) const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(
        std::count_if(calls_.begin(), calls_.end(),
                      [&](const std::string& call) { return call.rfind(prefix, 0) == 0; }));
}

bool FakeDeviceAgent::waitForCalls(const std::string& prefix, size_t n, int timeoutMs) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The predicate is checked before waiting, so an already-met count returns true at once; at
    // timeout the predicate's last value is returned.
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return static_cast<size_t>(std::count_if(
                   calls_.begin(), calls_.end(),
                   [&](const std::string& call) { return call.rfind(prefix, 0) == 0; })) >= n;
    });
}

std::vector<GBT_Alarm> FakeDeviceAgent::alarms() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return alarms_;
}

GBT_ServerParam FakeDeviceAgent::server() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return server_;
}

GBT_CatalogItem FakeDeviceAgent::ownItem() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return ownItem_;
}

std::vector<std::shared_ptr<FakeMediaDevice>> FakeDeviceAgent::devices() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return devices_;
}

size_t FakeDeviceAgent::destroyed() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return destroyed_;
}

gbt::GbtDeviceMessageHandler* FakeDeviceAgent::messageHandler() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messageHandler_;
}

gbt::GbtDeviceAgentSink* FakeDeviceAgent::sink() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_;
}

gbt::GbtDevicePlaybackHandler* FakeDeviceAgent::playbackHandler() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return playbackHandler_;
}

void FakeDeviceAgent::refuseNextDevice() {
    std::lock_guard<std::mutex> lock(mutex_);
    refuseNext_ = true;
}

void FakeDeviceAgent::setOpenResult(int result) {
    std::lock_guard<std::mutex> lock(mutex_);
    openResult_ = result;
}

void FakeDeviceAgent::setKeepalive(int intervalSeconds, int maxTimeouts) {
    record("setKeepalive " + std::to_string(intervalSeconds) + " " + std::to_string(maxTimeouts));
}

void FakeDeviceAgent::setExpires(int seconds) { record("setExpires " + std::to_string(seconds)); }

void FakeDeviceAgent::setUserAgent(const char* name) {
    record(std::string("setUserAgent ") + (name != nullptr ? name : ""));
}

void FakeDeviceAgent::setCatalogItem(const GBT_CatalogItem* item) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ownItem_ = *item;
    }
    // record runs after the scope ends because it locks mutex_ itself, and std::mutex is not
    // recursive.
    record("setCatalogItem");
}

int FakeDeviceAgent::open(const char* localIp, uint16_t localPort, const GBT_ServerParam* server) {
    int result = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        server_ = *server;
        opened_ = true;
        // The result comes from setOpenResult (0 by default); opened_ is set whatever the result.
        result = openResult_;
    }
    // A null localIp is recorded as "(any)".
    record(std::string("open ") + (localIp != nullptr ? localIp : "(any)") + " " +
           std::to_string(localPort));
    return result;
}

void FakeDeviceAgent::close() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        opened_ = false;
    }
    record("close");
}

bool FakeDeviceAgent::isOpened() {
    std::lock_guard<std::mutex> lock(mutex_);
    return opened_;
}

void FakeDeviceAgent::setSink(gbt::GbtDeviceAgentSink* sink) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        sink_ = sink;
    }
    // A null sink is recorded under its own name so tests can tell a detach from an attach.
    record(sink != nullptr ? "setSink" : "setSink null");
}

gbt::GbtMediaDevice* FakeDeviceAgent::createMediaDevice(int channelIndex, const char* deviceId) {
    const std::string id = deviceId != nullptr ? deviceId : "";
    // Recorded before the checks below, so refused attempts still show in calls().
    record("createMediaDevice " + std::to_string(channelIndex) + " " + id);
    std::lock_guard<std::mutex> lock(mutex_);
    // A device is a duplicate if either its channel index or its ID matches a live device. With
    // (1, "A") live, both (1, "B") and (2, "A") are refused; once it is destroyed both are free
    // again.
    const bool taken = std::any_of(devices_.begin(), devices_.end(), [&](const auto& device) {
        return device->getChannelIndex() == channelIndex || device->getDeviceId() == id;
    });
    if (refuseNext_ || taken) {
        // Any refusal clears the pending refuseNextDevice, including a refusal for a duplicate.
        refuseNext_ = false;
        return nullptr;
    }
    devices_.push_back(std::make_shared<FakeMediaDevice>(channelIndex, id));
    // The raw pointer stays valid while devices_ or a test's copy from devices() holds the shared
    // pointer.
    return devices_.back().get();
}

void FakeDeviceAgent::destroyMediaDevice(gbt::GbtMediaDevice* device) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        const auto held = std::find_if(devices_.begin(), devices_.end(),
                                       [&](const auto& made) { return made.get() == device; });
        // A pointer the agent never made is ignored and not counted, though the call is still
        // recorded.
        if (held != devices_.end()) {
            devices_.erase(held);
            ++destroyed_;
        }
    }
    record("destroyMediaDevice");
}

void FakeDeviceAgent::setMessageHandler(gbt::GbtDeviceMessageHandler* handler) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        messageHandler_ = handler;
    }
    record(handler != nullptr ? "setMessageHandler" : "setMessageHandler null");
}

bool FakeDeviceAgent::sendAlarm(const GBT_Alarm* alarm) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The alarm is copied for alarms(); sending always reports success.
        alarms_.push_back(*alarm);
    }
    record("sendAlarm");
    return true;
}

bool FakeDeviceAgent::addHttpFolder(const char* folder, const char* urlPrefix) {
    // Both arguments are recorded as given.
    record(std::string("addHttpFolder ") + folder + " " + urlPrefix);
    return true;
}

bool FakeDeviceAgent::startHttpServer(uint16_t port, const char* webRoot) {
    // The port and web root are recorded; no server is started.
    record("startHttpServer " + std::to_string(port) + " " + webRoot);
    return true;
}

void FakeDeviceAgent::stopHttpServer() { record("stopHttpServer"); }

void FakeDeviceAgent::setPlaybackHandler(gbt::GbtDevicePlaybackHandler* handler) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        playbackHandler_ = handler;
    }
    record(handler != nullptr ? "setPlaybackHandler" : "setPlaybackHandler null");
}

}  // namespace gateway_test

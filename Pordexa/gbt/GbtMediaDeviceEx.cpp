/*
 * Bridges one application media channel to the GB/T device side. It keeps the channel's identity,
 * catalog entry, device info, position and talk id under m_lock. It muxes the application's frames
 * into program-stream packets for the registered media sinks, and relays talk audio, play events
 * and status changes to the application's listeners. setMediaFormat must run before inputPacket,
 * which refuses frames until then and after close; it sets the clocks and codecs that stampsOf and
 * muxPacket read under m_muxLock. Listener pointers are read under m_lock but called outside it,
 * so a listener may call back into this object.
 */
#include "GbtMediaDeviceEx.h"

#include <cstring>

#include "GbtCodes.h"
#include "MFormatUtil.h"
#include "MediaClock.h"
#include "TextField.h"

namespace gbt {

namespace {

// Returned by setCatalogItem when it is given no item; every other outcome there returns 0.
constexpr int kInvalidArgument = 22;
// Each limit is one below its buffer size and is passed to copyText for that field.
constexpr size_t kIdChars = GBT_ID_SIZE - 1;
constexpr size_t kNameChars = GBT_TEXT_SIZE - 1;
constexpr size_t kIpChars = GBT_IP_SIZE - 1;

/// t read in clock Hz, as a 90 kHz time stamp (truncated); a clock below 1 means
/// 90 kHz already.
int64_t toProgramStreamTime(int64_t t, int clock) {
    // For example, with a 48000 Hz clock t = 48000 (one second) becomes 90000; with clock 0 it
    // passes through unchanged.
    return clock < 1 ? t : av::rescaleTime(t, clock, av::kProgramStreamClock);
}

}  // namespace

// The clocks start from the default input format, and the output format mirrors it until
// setMediaFormat replaces both.
GbtMediaDeviceEx::GbtMediaDeviceEx() : m_clocks(clocksOf(m_inputFormat)) {
    m_outputFormat = m_inputFormat;
}

GbtMediaDeviceEx::~GbtMediaDeviceEx() { m_sinks.clear(); }

// Atomic, so no lock is taken here or in setChannelIndex.
int GbtMediaDeviceEx::getChannelIndex() { return m_channelIndex.load(); }

const char* GbtMediaDeviceEx::getDeviceId() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // The lock covers only the read: the returned pointer stays usable only until setDeviceId
    // replaces the string.
    return m_deviceId.c_str();
}

void GbtMediaDeviceEx::setDeviceInfo(const GBT_DeviceInfo* info) {
    if (info == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_deviceInfo = *info;
    terminateTexts(m_deviceInfo);
}

void GbtMediaDeviceEx::updatePosition(const GBT_MobilePosition* position) {
    if (position == nullptr) {
        return;
    }
    GBT_MobilePosition stored;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        m_position = *position;
        terminate(m_position.DeviceID);
        stored = m_position;
    }
    if (GbtMediaDeviceHandler* handler = currentHandler()) {
        handler->onDevicePositionChanged(this, &stored);
    }
}

// Blank fields of the item are filled from state set earlier, so setAddress and setParentId must
// run first to take effect. The position is also reseeded from the item's coordinates with the
// current time.
int GbtMediaDeviceEx::setCatalogItem(const GBT_CatalogItem* item, const char* talkId) {
    if (item == nullptr) {
        return kInvalidArgument;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_catalogItem = *item;
    terminateTexts(m_catalogItem);
    if (m_catalogItem.IPAddress[0] == '\0') {
        copyText(m_catalogItem.IPAddress, m_address.c_str(), kIpChars);
        m_catalogItem.Port = m_port;
    }
    // Example: with parent id "A" and an item whose DeviceID is "A", nothing is filled, so a
    // device never names itself as its parent.
    if (m_catalogItem.ParentID[0] == '\0' && !m_parentId.empty() &&
        m_parentId != m_catalogItem.DeviceID) {
        copyText(m_catalogItem.ParentID, m_parentId.c_str(), kIdChars);
        m_catalogItem.Parental = 1;
    }
    m_position.Longitude = m_catalogItem.Longitude;
    m_position.Latitude = m_catalogItem.Latitude;
    m_position.Time = gbtTimeNow();
    copyText(m_position.DeviceID, m_catalogItem.DeviceID, kIdChars);
    // A null talkId keeps the previous one, while an empty string clears it and turns hasTalkId
    // false.
    if (talkId != nullptr) {
        m_talkId = talkId;
    }
    m_hasTalkId = !m_talkId.empty();
    return 0;
}

void GbtMediaDeviceEx::close() {
    // Only stops inputPacket from accepting frames; the muxer and sinks stay as they are, and the
    // next setMediaFormat restarts.
    std::lock_guard<std::mutex> mux(m_muxLock);
    m_started = false;
}

bool GbtMediaDeviceEx::isValid() { return true; }

// Returns true on the first start even when the muxer refuses the codecs; on later calls only when
// setCodec took them. m_lock and m_muxLock are never held together here.
bool GbtMediaDeviceEx::setMediaFormat(const MFormat* format) {
    if (format == nullptr) {
        return false;
    }
    av::MediaFormat input;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        av::MFormatUtil::toMediaFormat(*format, m_inputFormat);
        m_outputFormat = m_inputFormat;
        input = m_inputFormat;
    }
    std::lock_guard<std::mutex> mux(m_muxLock);
    // Replaced under the mux lock because inputPacket reads the clocks through stampsOf under the
    // same lock.
    m_clocks = clocksOf(input);
    m_muxer.reset();
    const bool codecTaken = m_muxer.setCodec(input.codec, input.audioCodec);
    const bool startedHere = !m_started;
    m_started = true;
    return startedHere || codecTaken;
}

bool GbtMediaDeviceEx::inputPacket(const MPacket* packet) {
    if (packet == nullptr || packet->data == nullptr || packet->size < 1) {
        return false;
    }
    try {
        // Muxed and handed out under one hold of the mux lock, so that the stream
        // leaves in the order it was muxed when several threads write.
        std::lock_guard<std::mutex> mux(m_muxLock);
        // Frames before setMediaFormat or after close are refused.
        if (!m_started) {
            return false;
        }
        av::MediaPacketPtr output = muxPacket(*packet, stampsOf(*packet));
        // A frame the muxer refuses is dropped without a packet, and the call still returns true.
        if (output) {
            m_sinks.fireMediaPacket(output);
        }
    } catch (...) {
        // Only memory can run out here, in the muxer or a sink's queue.
        return false;
    }
    return true;
}

bool GbtMediaDeviceEx::setAudioFormat(int codec, int channels, int sampleRate) {
    // Codec 0 is accepted; channels and sample rate must be at least 1.
    if (codec < 0 || channels < 1 || sampleRate < 1) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_talkAudioFormat = MAudioFormat{codec, channels, sampleRate};
    return true;
}

void GbtMediaDeviceEx::setTalkHandler(GbtMediaDeviceTalkHandler* handler) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // After detachCallbacks the setters are ignored, so a late registration cannot bring callbacks
    // back.
    if (!m_detached) {
        m_talkHandler = handler;
    }
}

void GbtMediaDeviceEx::setOnline(bool online) {
    // The change is decided and reported in one hold of the status lock: reports
    // keep the order of the changes, and none runs or follows once detachCallbacks
    // has returned. Not the callback lock: a listener running under it may wait for
    // a lock of the application that the caller holds.
    std::lock_guard<std::mutex> reporting(m_statusLock);
    GbtMediaDeviceHandler* handler = nullptr;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        const int status = online ? 1 : 0;
        // An unchanged status returns without a report, so listeners see only real transitions.
        if (m_catalogItem.Status == status) {
            return;
        }
        m_catalogItem.Status = status;
        handler = m_handler;
    }
    if (handler != nullptr) {
        handler->onDeviceStatusChanged(this, online);
    }
}

void GbtMediaDeviceEx::setSink(GbtMediaDeviceSink* sink) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_detached) {
        m_sink = sink;
    }
}

const GBT_DeviceInfo* GbtMediaDeviceEx::getDeviceInfo() { return &m_deviceInfo; }

void GbtMediaDeviceEx::getPosition(GBT_MobilePosition* out) {
    if (out == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *out = m_position;
}

bool GbtMediaDeviceEx::hasPosition() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // A position counts as known when either coordinate is non-zero; exactly (0, 0) reads as none.
    return m_position.Longitude != 0 || m_position.Latitude != 0;
}

bool GbtMediaDeviceEx::hasTalkId() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_hasTalkId;
}

bool GbtMediaDeviceEx::isOnline() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_catalogItem.Status == 1;
}

const char* GbtMediaDeviceEx::getTalkId() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_talkId.c_str();
}

void GbtMediaDeviceEx::setName(const char* name) {
    if (name == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    copyText(m_catalogItem.Name, name, kNameChars);
}

void GbtMediaDeviceEx::startTalk(const MAudioFormat* format) {
    // m_callbackLock is held through the callback, so detachCallbacks, which takes it first, waits
    // for a running callback to end.
    std::lock_guard<std::recursive_mutex> calling(m_callbackLock);
    if (GbtMediaDeviceTalkHandler* handler = currentTalkHandler()) {
        handler->onBeginTalk(format);
    }
}

void GbtMediaDeviceEx::inputTalkAudio(const av::MediaPacketPtr& packet) {
    if (!packet) {
        return;
    }
    std::lock_guard<std::recursive_mutex> calling(m_callbackLock);
    if (GbtMediaDeviceTalkHandler* handler = currentTalkHandler()) {
        // The record points at the packet's own bytes and is valid only during onTalkData; fields
        // not copied, such as dts, stay zero.
        MPacket record{};
        record.type = packet->type;
        record.data = packet->data;
        record.size = packet->size;
        record.pts = packet->pts;
        record.duration = packet->duration;
        record.flags = packet->flags;
        handler->onTalkData(&record);
    }
}

void GbtMediaDeviceEx::stopTalk() {
    std::lock_guard<std::recursive_mutex> calling(m_callbackLock);
    if (GbtMediaDeviceTalkHandler* handler = currentTalkHandler()) {
        handler->onEndTalk();
    }
}

void GbtMediaDeviceEx::fireStreamStart(const std::string& text) {
    std::lock_guard<std::recursive_mutex> calling(m_callbackLock);
    if (GbtMediaDeviceSink* sink = currentSink()) {
        sink->onBeginPlay(this, text.c_str());
    }
}

void GbtMediaDeviceEx::fireStreamStop(const std::string& text) {
    std::lock_guard<std::recursive_mutex> calling(m_callbackLock);
    if (GbtMediaDeviceSink* sink = currentSink()) {
        sink->onEndPlay(this, text.c_str());
    }
}

// The locks are taken in the same order as in the other methods (callback, then status, then
// state); taking them in another order can deadlock.
void GbtMediaDeviceEx::detachCallbacks() {
    std::lock_guard<std::recursive_mutex> calling(m_callbackLock);
    std::lock_guard<std::mutex> reporting(m_statusLock);
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_detached = true;
    m_sink = nullptr;
    m_talkHandler = nullptr;
    m_handler = nullptr;
}

void GbtMediaDeviceEx::setDeviceId(const char* id) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    // A null id is stored as an empty string.
    m_deviceId = id == nullptr ? "" : id;
}

void GbtMediaDeviceEx::setChannelIndex(int index) { m_channelIndex.store(index); }

void GbtMediaDeviceEx::setAddress(const std::string& ip, uint16_t port) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_address = ip;
    m_port = port;
}

void GbtMediaDeviceEx::setParentId(const char* id) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    m_parentId = id == nullptr ? "" : id;
}

const GBT_CatalogItem* GbtMediaDeviceEx::getCatalogItem() { return &m_catalogItem; }

void GbtMediaDeviceEx::copyCatalogItem(GBT_CatalogItem* out) {
    if (out == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *out = m_catalogItem;
}

void GbtMediaDeviceEx::copyDeviceInfo(GBT_DeviceInfo* out) {
    if (out == nullptr) {
        return;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    *out = m_deviceInfo;
}

bool GbtMediaDeviceEx::isTalkId(const char* text) {
    if (text == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_hasTalkId && m_talkId == text;
}

const av::MediaFormat* GbtMediaDeviceEx::getMediaFormat() { return &m_inputFormat; }

MAudioFormat GbtMediaDeviceEx::getAudioFormat() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_talkAudioFormat;
}

void GbtMediaDeviceEx::addSink(const std::shared_ptr<av::MediaSink>& sink) {
    if (!sink) {
        return;
    }
    av::MediaFormat format;
    {
        std::lock_guard<std::recursive_mutex> lock(m_lock);
        // The format is copied under m_lock; the sink is added and told the format after the lock
        // is released.
        format = m_outputFormat;
    }
    m_sinks.add(sink);
    sink->onMediaFormat(format);
}

bool GbtMediaDeviceEx::removeSink(const std::shared_ptr<av::MediaSink>& sink) {
    return m_sinks.remove(sink);
}

void GbtMediaDeviceEx::clearSinks() { m_sinks.clear(); }

int GbtMediaDeviceEx::getSinkCount() { return m_sinks.size(); }

// Builds the entry of the talk channel: the device's item with the talk id as DeviceID, the device
// id as ParentID and Parental set. Returns false while no talk id is set.
bool GbtMediaDeviceEx::makeCatalogItem(GBT_CatalogItem* out) {
    if (out == nullptr) {
        return false;
    }
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (m_talkId.empty()) {
        return false;
    }
    *out = m_catalogItem;
    copyText(out->DeviceID, m_talkId.c_str(), kIdChars);
    copyText(out->ParentID, m_deviceId.c_str(), kIdChars);
    out->Parental = 1;
    return true;
}

void GbtMediaDeviceEx::setHandler(GbtMediaDeviceHandler* handler) {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    if (!m_detached) {
        m_handler = handler;
    }
}

void GbtMediaDeviceEx::onMediaFormat(const av::MediaFormat&) {}

int GbtMediaDeviceEx::onMediaPacket(av::MediaPacketPtr& packet) {
    // Only non-video packets reach the talk path; video is ignored, and the result is always 0.
    if (packet && !packet->isVideo()) {
        inputTalkAudio(packet);
    }
    return 0;
}

void GbtMediaDeviceEx::onMediaEvent(int) {}

GbtMediaDeviceEx::Clocks GbtMediaDeviceEx::clocksOf(const av::MediaFormat& format) {
    Clocks clocks;
    clocks.video = format.clockRate;
    // Example: clockRate 90000 with audioClockRate 0 gives 90000 for both clocks.
    clocks.audio = format.audioClockRate >= 1 ? format.audioClockRate : format.clockRate;
    return clocks;
}

// Reads m_clocks, so the caller must hold the mux lock. Only video packets flagged with a DTS get
// their own dts; all others reuse the pts.
GbtMediaDeviceEx::Stamps GbtMediaDeviceEx::stampsOf(const MPacket& packet) const {
    const bool audio = packet.type == MPACKET_AUDIO;
    const int clock = audio ? m_clocks.audio : m_clocks.video;
    Stamps stamps;
    stamps.pts = toProgramStreamTime(packet.pts, clock);
    stamps.dts = !audio && (packet.flags & MPACKET_FLAG_DTS) != 0
                     ? toProgramStreamTime(packet.dts, clock)
                     : stamps.pts;
    return stamps;
}

// The frame goes straight from the application's memory into the program-stream
// packet. The packet carries the key flag only when it starts with a key video
// frame: a queue that trims by GOP must not take an audio unit for one. Null when
// the muxer refuses the frame (an audio unit without an audio codec).
av::MediaPacketPtr GbtMediaDeviceEx::muxPacket(const MPacket& packet, const Stamps& stamps) {
    av::MediaPacketPtr output = m_packets.get();
    const bool video = packet.type == MPACKET_VIDEO;
    int64_t pts = stamps.pts;
    bool muxed = false;
    if (video) {
        muxed = m_muxer.muxVideo(packet.data, packet.size, (packet.flags & MPACKET_FLAG_KEY) != 0,
                                 stamps.pts, stamps.dts, *output);
        // Updated even when muxVideo fails, so following audio still takes this stamp.
        m_lastVideoPts = stamps.pts;
    } else {
        muxed = m_muxer.muxAudio(packet.data, packet.size, stamps.pts, *output);
        // Audio takes the last video stamp so the output timeline follows the video; before any
        // video (stamp 0) audio keeps its own.
        if (m_lastVideoPts != 0) {
            pts = m_lastVideoPts;
        }
    }
    if (!muxed) {
        return nullptr;
    }
    output->setType(av::MediaPacket::kProgramStream);
    output->setPts(pts);
    output->setDuration(packet.duration);
    const bool keyVideo = video && (packet.flags & MPACKET_FLAG_KEY) != 0;
    // Packets other than key video keep their flags except av::MediaPacket::kKeyFrame.
    output->setFlags(keyVideo ? packet.flags : packet.flags & ~av::MediaPacket::kKeyFrame);
    return output;
}

GbtMediaDeviceSink* GbtMediaDeviceEx::currentSink() {
    // Only the read is locked; the caller invokes the returned listener after the lock is
    // released.
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_sink;
}

GbtMediaDeviceTalkHandler* GbtMediaDeviceEx::currentTalkHandler() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_talkHandler;
}

GbtMediaDeviceHandler* GbtMediaDeviceEx::currentHandler() {
    std::lock_guard<std::recursive_mutex> lock(m_lock);
    return m_handler;
}

}  // namespace gbt

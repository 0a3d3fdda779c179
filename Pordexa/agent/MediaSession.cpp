/*
 * Ties an INVITE dialog to its media. open stores the device, channel and source under the lock
 * and then wires them by kind, outside the lock. start and stop drive the channel and then the
 * source. close runs once, guarded by an atomic flag: it stops the media, takes the source out,
 * and undoes the wiring. The destructor closes the session before releasing its members. The event
 * sink holds a raw pointer back to the session, so it must be detached from the source before the
 * session dies.
 */
#include "MediaSession.h"

#include "MediaEventName.h"

namespace gbt {

// The sink is made here once and is shared with the source only when a record session opens.
MediaSession::MediaSession() : m_eventSink(std::make_shared<EventMediaSink>(this)) {}

MediaSession::~MediaSession() {
    // close removes every sink from the source, the event sink included, so the source can no
    // longer call back into this object.
    close();
    // The event sink first: nothing may report to a session that is going.
    m_eventSink.reset();
    m_source.reset();
    m_channel.reset();
    m_device.reset();
}

bool MediaSession::open(InviteHandle handle, const GbtMediaDeviceExPtr& device,
                        std::shared_ptr<av::RtpMediaChannel> channel,
                        std::shared_ptr<av::MediaSource> source) {
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_handle = handle;
        m_device = device;
        m_deviceId = device ? device->getDeviceId() : "";
        m_channel = std::move(channel);
        m_source = std::move(source);
    }
    // The kind is cached at open, so close undoes the same wiring even if the session description
    // changes later.
    m_talk = m_sessionInfo.isTalk();
    // Record sessions feed both the RTP channel and the event sink from the source. Talk sessions
    // feed the device from the channel. Live sessions feed the channel from the device. A missing
    // piece skips the wiring.
    if (m_sessionInfo.isRecord()) {
        if (m_source) {
            m_source->addSink(m_channel);
            m_source->addSink(m_eventSink);
        }
    } else if (m_talk) {
        if (m_channel && m_device) {
            m_channel->addSink(m_device);
        }
    } else if (m_device && m_channel) {
        m_device->addSink(m_channel);
    }
    // The flag is set even when nothing could be wired, so close still runs later.
    m_opened = true;
    return true;
}

void MediaSession::start() {
    const std::shared_ptr<av::RtpMediaChannel> channel = getChannel();
    const std::shared_ptr<av::MediaSource> source = getSource();
    // The members are copied under the lock, and play and stop are called without it, because the
    // lock must not be held across calls.
    if (channel) {
        channel->play();
    }
    if (source) {
        source->play();
    }
}

void MediaSession::stop() {
    const std::shared_ptr<av::RtpMediaChannel> channel = getChannel();
    const std::shared_ptr<av::MediaSource> source = getSource();
    if (channel) {
        channel->stop();
    }
    if (source) {
        source->stop();
    }
}

void MediaSession::close() {
    // exchange lets exactly one caller see true, so concurrent or repeated close calls run the
    // body once.
    if (!m_opened.exchange(false)) {
        return;
    }
    const std::shared_ptr<av::RtpMediaChannel> channel = getChannel();
    const GbtMediaDeviceExPtr device = getDevice();
    std::shared_ptr<av::MediaSource> source;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        // The source leaves the session under the lock, so getSource returns null from now on and
        // the destructor's reset finds nothing.
        source.swap(m_source);
    }
    if (channel) {
        channel->stop();
    }
    if (source) {
        source->stop();
        // Removing every sink drops the channel and the event sink together before the source is
        // closed.
        source->removeAllSinks();
        source->close();
    }
    // Uses the kind cached at open. Every session that is not talk, record included, asks the
    // device to drop the channel when both are set.
    if (m_talk) {
        if (channel && device) {
            channel->removeSink(device);
        }
    } else if (device && channel) {
        device->removeSink(channel);
    }
}

std::string MediaSession::getDeviceId() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_deviceId;
}

GbtMediaDeviceExPtr MediaSession::getDevice() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_device;
}

std::shared_ptr<av::RtpMediaChannel> MediaSession::getChannel() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_channel;
}

std::shared_ptr<av::MediaSource> MediaSession::getSource() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_source;
}

void MediaSession::setPeerId(const std::string& peerId) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_peerId = peerId;
}

std::string MediaSession::getPeerId() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_peerId;
}

void MediaSession::setPeerMedia(const SdpMediaInfo& media) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_peerMedia = media;
}

const SdpMediaInfo* MediaSession::getPeerMedia() {
    std::lock_guard<std::mutex> lock(m_lock);
    // The lock covers only taking the address. The pointer refers to the member itself, so a later
    // setPeerMedia changes what it shows.
    return &m_peerMedia;
}

void MediaSession::onMediaEvent(int event) {
    // Any other event, or no sink set, is dropped.
    if (event == av::kMediaEventEnd && m_sink != nullptr) {
        m_sink->onMediaSessionEvent(this, event);
    }
}

}  // namespace gbt

#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "EventMediaSink.h"
#include "GbtMediaDeviceMap.h"
#include "InviteSession.h"
#include "MediaSource.h"
#include "RtpMediaChannel.h"
#include "SdpMediaInfo.h"
#include "SessionInfo.h"

namespace gbt {

/// One media session: an INVITE dialog (known by its handle) bound to the media that
/// flows for it: the channel's media device, the RTP channel that carries the stream,
/// for playback and download the source that reads the recording, the peer's media
/// description and the dialog's session description. Opening wires them together by
/// the kind of session (live: device -> channel; record: source -> channel; talk:
/// channel -> device), closing takes the wiring apart. The agent keeps the session in
/// its MediaSessionMap from the answer to the end of the dialog; whoever takes it out
/// of the map closes it (or drops the last reference, whose destructor does).
///
/// Concurrency: open, start, stop and close run on the SIP thread, or close on the
/// application's thread when the agent ends its sessions; they take no lock, and close
/// runs its body once even when two threads call it. The accessors of the device, its
/// ID, the channel, the source, the peer ID and the peer's media take the session's
/// lock (a plain mutex: nothing is called under it). The session description and the
/// sink are set before the session is shared. onMediaEvent runs on the source's thread.
class MediaSession {
public:
    /// Hears a session's events (the end of a recording that plays). Called on the
    /// thread of the session's source.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void onMediaSessionEvent(MediaSession* session, int event) = 0;
    };

    MediaSession();
    /// Closes the session, then lets its media go.
    virtual ~MediaSession();

    MediaSession(const MediaSession&) = delete;
    MediaSession& operator=(const MediaSession&) = delete;

    /// Binds the session to the dialog, the device (whose ID it keeps), the channel and
    /// the source (either may be null), and wires them by the session description's
    /// kind. Set the session description first. Always true.
    bool open(InviteHandle handle, const GbtMediaDeviceExPtr& device,
              std::shared_ptr<av::RtpMediaChannel> channel = nullptr,
              std::shared_ptr<av::MediaSource> source = nullptr);
    /// The channel plays (sends, or receives for talk), then the source, when set.
    void start();
    /// The channel stops, then the source, when set.
    void stop();
    /// Stops the channel and the source, closes the source and takes the wiring apart;
    /// the channel stays for the destructor. Nothing unless opened, so a second call
    /// does nothing.
    void close();
    bool isOpened() const { return m_opened.load(); }

    InviteHandle getHandle() const { return m_handle; }
    std::string getDeviceId();
    GbtMediaDeviceExPtr getDevice();
    std::shared_ptr<av::RtpMediaChannel> getChannel();
    std::shared_ptr<av::MediaSource> getSource();

    /// The platform that asked for the stream (the INVITE's From URI).
    void setPeerId(const std::string& peerId);
    std::string getPeerId();
    void setPeerMedia(const SdpMediaInfo& media);
    /// The peer's media; read it only on the thread that sets it (the SIP thread).
    const SdpMediaInfo* getPeerMedia();

    void setSessionInfo(const SessionInfo& info) { m_sessionInfo = info; }
    const SessionInfo* getSessionInfo() const { return &m_sessionInfo; }
    /// Playback or download.
    bool isRecord() const { return m_sessionInfo.isRecord(); }
    bool isTalk() const { return m_sessionInfo.isTalk(); }

    /// The application has heard onBeginTalk for this talk session: only then does it
    /// hear onEndTalk. Any thread.
    void setTalkBegun() { m_talkBegun = true; }
    bool isTalkBegun() const { return m_talkBegun.load(); }

    /// Not owned; must outlive the session's source.
    void setSink(Sink* sink) { m_sink = sink; }
    /// The end of the recording (260) goes to the sink when one is set; every other
    /// event goes nowhere.
    void onMediaEvent(int event);

private:
    std::mutex m_lock;
    std::string m_deviceId;
    InviteHandle m_handle = 0;
    GbtMediaDeviceExPtr m_device;
    std::string m_peerId;
    bool m_talk = false;
    std::shared_ptr<av::RtpMediaChannel> m_channel;
    SdpMediaInfo m_peerMedia;
    std::atomic<bool> m_opened{false};
    std::atomic<bool> m_talkBegun{false};
    SessionInfo m_sessionInfo;
    std::shared_ptr<av::MediaSource> m_source;
    std::shared_ptr<EventMediaSink> m_eventSink;
    Sink* m_sink = nullptr;
};

}  // namespace gbt

#pragma once

#include <mutex>
#include <string>

#include "GbtMediaDeviceMap.h"
#include "InviteSession.h"
#include "SessionInfo.h"

namespace gbt {

/// One media session: an INVITE dialog (known by its handle) bound to the channel it
/// plays, or that receives its talk audio, with the dialog's session description. The
/// agent keeps it in its MediaSessionMap from the answer to the end of the dialog;
/// whoever takes it out of the map closes it (or drops the last reference, whose
/// destructor does).
///
/// Concurrency: open and close run on the SIP thread, or on the application's thread
/// when the agent ends its sessions; they take no lock. The accessors of the device,
/// its ID and the peer take the session's lock (a plain mutex: nothing is called
/// under it); the session description is set before the session is shared.
class MediaSession {
public:
    /// Hears a session's events (the end of a recording that plays). Called on the
    /// thread of the session's media.
    class Sink {
    public:
        virtual ~Sink() = default;
        virtual void onMediaSessionEvent(MediaSession* session, int event) = 0;
    };

    MediaSession() = default;
    /// Closes the session.
    virtual ~MediaSession();

    MediaSession(const MediaSession&) = delete;
    MediaSession& operator=(const MediaSession&) = delete;

    /// Binds the session to the dialog and to device, whose ID it keeps. Always true.
    bool open(InviteHandle handle, const GbtMediaDeviceExPtr& device);
    /// Ends the session's use of its media; nothing unless opened, so a second call
    /// does nothing.
    void close();
    bool isOpened();

    InviteHandle getHandle() const { return m_handle; }
    std::string getDeviceId();
    GbtMediaDeviceExPtr getDevice();
    void setSessionInfo(const SessionInfo& info) { m_sessionInfo = info; }
    const SessionInfo* getSessionInfo() const { return &m_sessionInfo; }
    /// Playback or download.
    bool isRecord() const { return m_sessionInfo.isRecord(); }
    bool isTalk() const { return m_sessionInfo.isTalk(); }

private:
    std::mutex m_lock;
    std::string m_deviceId;
    InviteHandle m_handle = 0;
    GbtMediaDeviceExPtr m_device;
    bool m_opened = false;
    SessionInfo m_sessionInfo;
};

}  // namespace gbt

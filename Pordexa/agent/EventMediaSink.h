#pragma once

#include "MediaSink.h"

namespace gbt {

class MediaSession;

/// The media sink a playing recording's source reports to: it passes the end of the
/// recording (event 260) on to its session, which tells the session's sink; formats,
/// packets and every other event are dropped. Called on the source's thread with the
/// source's sink-list lock held. The session outlives it: it detaches the sink from
/// the source in its close, before it releases it.
class EventMediaSink : public av::MediaSink {
public:
    explicit EventMediaSink(MediaSession* session) : m_session(session) {}

    void onMediaFormat(const av::MediaFormat&) override {}
    int onMediaPacket(av::MediaPacketPtr&) override { return 0; }
    void onMediaEvent(int event) override;

private:
    MediaSession* m_session;
};

}  // namespace gbt

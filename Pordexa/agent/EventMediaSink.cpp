/*
 * Hands each event from the recording's source on to the session that owns this sink.
 */
#include "EventMediaSink.h"

#include "MediaSession.h"

namespace gbt {

void EventMediaSink::onMediaEvent(int event) { m_session->onMediaEvent(event); }

}  // namespace gbt

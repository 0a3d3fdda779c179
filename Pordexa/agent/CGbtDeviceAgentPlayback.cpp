// The device agent's playback and download: the INVITE of a recording, MANSRTSP in
// INFO, and the end of a recording. Not served yet: such an INVITE is refused.

#include "CGbtDeviceAgent.h"
#include "CLog.h"

namespace gbt {

void CGbtDeviceAgent::onInviteNewRecord(InviteHandle handle, const InviteSession&,
                                        const GbtMediaDeviceExPtr&, SdpMediaInfo&, SessionInfo&) {
    CLog::warning("CGbtDeviceAgent::onInviteNewRecord. no recordings\n");
    m_sipAgent.answerCallRequest(handle, 488, "no recordings.");
}

void CGbtDeviceAgent::onInviteInfo(InviteHandle, const char*, int) {}

void CGbtDeviceAgent::onMediaSessionEvent(MediaSession*, int) {}

}  // namespace gbt

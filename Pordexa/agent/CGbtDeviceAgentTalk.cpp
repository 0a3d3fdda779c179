// The device agent's talk and voice broadcast: the talk INVITE, the broadcast call
// the device places itself and its answer. Not served yet: a talk INVITE is refused
// and no broadcast call is placed.

#include "CGbtDeviceAgent.h"
#include "CLog.h"

namespace gbt {

void CGbtDeviceAgent::onInviteNewTalk(InviteHandle handle, const InviteSession&,
                                      const GbtMediaDeviceExPtr&, SdpMediaInfo&, SessionInfo&) {
    CLog::warning("CGbtDeviceAgent::onInviteNewTalk. no talk\n");
    m_sipAgent.answerCallRequest(handle, 488, "no talk.");
}

void CGbtDeviceAgent::onInviteAnswered(InviteHandle, const char*, int) {}

GbtMediaDeviceExPtr CGbtDeviceAgent::findTalkDevice(const char* targetId) {
    GbtMediaDeviceExPtr device = m_devices.findByIdOrTalkId(targetId);
    return device && device->hasTalkId() ? device : nullptr;
}

bool CGbtDeviceAgent::startBroadcast(const GbtMediaDeviceExPtr&, const char* sourceId,
                                     const char*) {
    CLog::warning("CGbtDeviceAgent::startBroadcast. no audio from %s\n",
                  sourceId != nullptr ? sourceId : "");
    return false;
}

}  // namespace gbt

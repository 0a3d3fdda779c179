// The device agent's INVITE dialogs: live view, playback, download, talk and voice
// broadcast. The device serves no media session yet, so it refuses every INVITE.

#include "CGbtDeviceAgent.h"
#include "CLog.h"

namespace gbt {

namespace {

/// The answer to an INVITE the device cannot serve: the offer is not acceptable here.
constexpr int kNotAcceptableHere = 488;

}  // namespace

void CGbtDeviceAgent::onInviteNew(InviteHandle handle, const InviteSession* session, const char*,
                                  int) {
    CLog::warning("CGbtDeviceAgent::onInviteNew. no media for %s\n",
                  session != nullptr ? session->requestUser.c_str() : "");
    m_sipAgent.answerCallRequest(handle, kNotAcceptableHere, "");
}

void CGbtDeviceAgent::onInviteAck(InviteHandle, const char*, int) {}

void CGbtDeviceAgent::onInviteAnswered(InviteHandle, const char*, int) {}

void CGbtDeviceAgent::onInviteClosed(InviteHandle) {}

void CGbtDeviceAgent::onInviteReleased(InviteHandle) {}

void CGbtDeviceAgent::onInviteInfo(InviteHandle, const char*, int) {}

void CGbtDeviceAgent::onMediaSessionEvent(MediaSession*, int) {}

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

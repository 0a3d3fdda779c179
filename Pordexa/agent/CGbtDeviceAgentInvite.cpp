// The device agent's INVITE dialogs: reading the offer, sorting it into live view,
// playback or download, and talk, the live road itself (channel, session, answer),
// ACK and the end of the dialog.

#include <cinttypes>

#include "CGbtDeviceAgent.h"
#include "CLog.h"
#include "GbtUtil.h"
#include "MultiRtpMediaChannel.h"
#include "SdpDirection.h"
#include "SdpUtil.h"
#include "SocketUtil.h"
#include "StringUtil.h"

namespace gbt {

namespace {

// The SIP statuses onInviteNew and onInviteNewLive refuse with: 400 for an offer with no usable
// media or an audio-only offer that is receive-only, 404 when no device matches, 406 for an
// offline device, and 500 when no local RTP port opens.
constexpr int kBadRequest = 400;
constexpr int kNotFound = 404;
constexpr int kNotAcceptable = 406;
constexpr int kServerError = 500;
/// The offer names no PS, no address or no port: the device cannot serve it as offered.
constexpr int kNotAcceptableHere = 488;

// readVideoMedia passes 5 and readAudioMedia passes 3 as the counts of these arrays, so adding or
// removing a name means changing that count too.
constexpr const char* kVideoNames[] = {"PS", "H264", "HEVC", "H265", "MPEG4"};
constexpr const char* kAudioNames[] = {"PCMA", "PCMU", "PS"};

// Both orderings of the transport token count as TCP; any other protocol, including an empty one,
// makes rtpTransport choose UDP.
bool isTcp(const std::string& protocol) {
    return protocol == "RTP/AVP/TCP" || protocol == "TCP/RTP/AVP";
}

// Returns false with info untouched when the offer has no media of this type, or that media offers
// none of the count names. Otherwise it writes the session-level connection address, the chosen
// format's details and any session SSRC into info.
bool readMedia(const SdpSession& sdp, const char* type, const char* const names[], int count,
               SdpMediaInfo& info) {
    const int mediaIndex = sdp.findMedia(type);
    if (mediaIndex < 0) {
        return false;
    }
    const SdpMedia& media = sdp.getMedia(mediaIndex);
    const int formatIndex = SdpUtil::findFormat(media, names, count);
    if (formatIndex < 0) {
        return false;
    }
    info.address = sdp.connection.address;
    SdpUtil::getMediaInfo(media, media.formats[static_cast<size_t>(formatIndex)], info);
    unsigned ssrc = 0;
    if (SdpUtil::getSsrc(sdp, ssrc)) {
        info.ssrc = ssrc;
    }
    // The media's own setup wins, for audio as for video (a platform that talks over
    // TCP puts it on the audio line).
    if (info.setup.empty()) {
        sdp.attributes.get("setup", info.setup);
    }
    return true;
}

/// Why the device cannot serve an offer it understood, as a status; 0 when it can.
/// Every stream the device sends is a program stream, so a video or audio offer that
/// did not choose PS would get an answer that lies about the codec. Media goes to the
/// offer's address and port, except when the device listens for the peer's TCP
/// connection.
int unservable(const SdpMediaInfo& info, const SessionInfo& sessionInfo) {
    // Talk offers are exempt because their audio may be PCMA or PCMU; live, playback and download
    // must have chosen PS.
    if (!sessionInfo.isTalk() && info.codec != "PS") {
        return kNotAcceptableHere;
    }
    if (!SdpUtil::isPortInRange(info)) {
        return kNotAcceptableHere;
    }
    // When the device is the passive TCP side, the peer connects to it, so an empty address or a
    // zero port in the offer does no harm.
    if (CGbtDeviceAgent::rtpTransport(info) == av::kRtpTcpPassive) {
        return 0;
    }
    return info.address.empty() || info.port <= 0 ? kNotAcceptableHere : 0;
}

}  // namespace

// ---- reading the offer -----------------------------------------------------------------

bool CGbtDeviceAgent::readVideoMedia(const SdpSession& sdp, SdpMediaInfo& info) {
    return readMedia(sdp, "video", kVideoNames, 5, info);
}

bool CGbtDeviceAgent::readAudioMedia(const SdpSession& sdp, SdpMediaInfo& info) {
    return readMedia(sdp, "audio", kAudioNames, 3, info);
}

// The peer's setup names the peer's role. For example, setup "active" over "TCP/RTP/AVP" means the
// peer connects, so the device listens (kRtpTcpPassive). Any other setup, including an empty one,
// makes the device connect (kRtpTcpActive).
int CGbtDeviceAgent::rtpTransport(const SdpMediaInfo& info) {
    if (!isTcp(info.protocol)) {
        return av::kRtpUdp;
    }
    return info.setup == "active" ? av::kRtpTcpPassive : av::kRtpTcpActive;
}

// ---- dispatch --------------------------------------------------------------------------

void CGbtDeviceAgent::onInviteNew(InviteHandle handle, const InviteSession* session,
                                  const char* sdp, int length) {
    // A null session is read as a default InviteSession instead of being dereferenced.
    const InviteSession invite = session != nullptr ? *session : InviteSession();
    const std::string& deviceId = invite.requestUser;

    SessionInfo sessionInfo;
    sessionInfo.setSubject(invite.subject);
    sessionInfo.parse(sdp, length);

    SdpMediaInfo info;
    // Video is tried first. An offer with no usable video may still be talk if its audio line
    // matches, unless that audio is receive-only.
    if (!readVideoMedia(sessionInfo.sdp, info)) {
        info = SdpMediaInfo();
        if (!readAudioMedia(sessionInfo.sdp, info)) {
            m_sipAgent.answerCallRequest(handle, kBadRequest, "bad sdp.");
            return;
        }
        if (info.direction == av::kRecvOnly) {
            m_sipAgent.answerCallRequest(handle, kBadRequest, "bad sdp. it is not talk.");
            return;
        }
    }
    CLog::debug("onInviteNew. handle: %" PRId64 ", deviceID: %s, protocol: %s, ip: %s, port: %d\n",
                handle, deviceId.c_str(), info.protocol.c_str(), info.address.c_str(), info.port);

    // An INVITE addressed to the agent's own ID falls through to a device only when there is
    // exactly one: entry 0 exists and entry 1 does not.
    GbtMediaDeviceExPtr device = m_devices.find(deviceId);
    if (!device && deviceId == ownId()) {
        std::string onlyId;
        GbtMediaDeviceExPtr only;
        if (m_devices.at(0, onlyId, only) && !m_devices.at(1, onlyId, only)) {
            device = m_devices.find(onlyId);
        }
    }
    if (!device) {
        CLog::warning("no such device. %s\n", deviceId.c_str());
        m_sipAgent.answerCallRequest(handle, kNotFound, "no such device.");
        return;
    }
    // The offer is checked before the branches, so each kind is refused alike. Playback and
    // download skip the online check that live view and talk need.
    const int refusal = unservable(info, sessionInfo);
    if (refusal != 0) {
        m_sipAgent.answerCallRequest(handle, refusal, "unservable offer.");
        return;
    }
    if (sessionInfo.isRecord()) {
        onInviteNewRecord(handle, invite, device, info, sessionInfo);
    } else if (!device->isOnline()) {
        CLog::warning("device is offline. %s\n", device->getDeviceId());
        m_sipAgent.answerCallRequest(handle, kNotAcceptable, "device is offline");
    } else if (sessionInfo.isTalk()) {
        onInviteNewTalk(handle, invite, device, info, sessionInfo);
    } else {
        onInviteNewLive(handle, invite, device, info, sessionInfo);
    }
}

// ---- live view -------------------------------------------------------------------------

void CGbtDeviceAgent::onInviteNewLive(InviteHandle handle, const InviteSession& invite,
                                      const GbtMediaDeviceExPtr& device, SdpMediaInfo& info,
                                      SessionInfo& sessionInfo) {
    // A channel that cannot open a local port ends the dialog with 500 before any session exists.
    std::shared_ptr<av::RtpMediaChannel> channel = openRtpChannel(info);
    if (!channel) {
        m_sipAgent.answerCallRequest(handle, kServerError, "no port.");
        return;
    }
    std::shared_ptr<MediaSession> session = newSession(invite, info, sessionInfo);
    session->open(handle, device, channel);
    // The device hears of the stream only once the 200 has actually gone out.
    if (answerSession(session, makeVideoAnswerSdp(session))) {
        device->fireStreamStart(invite.from);
    }
}

std::shared_ptr<MediaSession> CGbtDeviceAgent::newSession(const InviteSession& invite,
                                                          const SdpMediaInfo& media,
                                                          const SessionInfo& sessionInfo) {
    // The handle, device and channel are attached later by session->open.
    auto session = std::make_shared<MediaSession>();
    session->setPeerId(invite.from);
    session->setPeerMedia(media);
    session->setSessionInfo(sessionInfo);
    return session;
}

std::shared_ptr<av::RtpMediaChannel> CGbtDeviceAgent::openRtpChannel(const SdpMediaInfo& info) {
    auto channel = std::make_shared<av::MultiRtpMediaChannel>(rtpTransport(info));
    // Port 0 lets the channel pick a free local port. makeVideoAnswerSdp reads that port back
    // through getLocalAddr for the m= line.
    const std::string url = comn::format("%s:%d", answerAddress(info.address).c_str(), 0);
    if (channel->open(url, "") != 0) {
        CLog::warning("CGbtDeviceAgent::openRtpChannel. can not open %s\n", url.c_str());
        return nullptr;
    }
    channel->setPeerMedium(info.media, info.payloadType, info.codec, info.clockRate,
                           info.parameters);
    if (info.ssrc != 0) {
        channel->setSsrc(info.ssrc);
    }
    // The channel takes the opposite of the offered direction; for example, a peer that is
    // recvonly gets a sendonly channel.
    channel->setDirection(sdpReverseDirection(info.direction));
    channel->setPeerAddr(info.address, info.port);
    return channel;
}

std::string CGbtDeviceAgent::answerAddress(const std::string& peerAddress) {
    std::string address = m_sipAgent.getLocalIp();
    // An empty or any-address SIP binding says nothing reachable, so the local address is chosen
    // by the route towards the peer instead.
    if (address.empty() || address == "0.0.0.0") {
        address = comn::getLocalIp(peerAddress);
    }
    return address;
}

std::string CGbtDeviceAgent::makeVideoAnswerSdp(const std::shared_ptr<MediaSession>& session) {
    const SdpMediaInfo peer = *session->getPeerMedia();
    const SessionInfo* sessionInfo = session->getSessionInfo();
    const std::string address = answerAddress(peer.address);
    std::shared_ptr<av::RtpMediaChannel> channel = session->getChannel();
    // Without a channel the m= line carries port 0.
    const int localPort = channel ? channel->getLocalAddr().port() : 0;

    std::string sdp = "v=0\r\n";
    sdp += comn::format("o=%s 0 0 IN IP4 %s\r\n", session->getDeviceId().c_str(), address.c_str());
    sdp += comn::format("s=%s\r\n", sessionInfo->getSessionName().c_str());
    sdp += comn::format("c=IN IP4 %s\r\n", address.c_str());
    // Playback and download echo the offer's time range in t=; live view and talk use 0 0.
    if (sessionInfo->isRecord()) {
        sdp += comn::format("t=%" PRId64 " %" PRId64 "\r\n", sessionInfo->getStartTime(),
                            sessionInfo->getEndTime());
    } else {
        sdp += "t=0 0\r\n";
    }
    // The answer repeats the offer's protocol and payload type so that the peer's own format is
    // the one accepted.
    sdp += comn::format("m=video %d %s %d\r\n", localPort, peer.protocol.c_str(), peer.payloadType);
    sdp += sdpAnswerTcpLines(peer.setup);
    // The video answer is always sendonly, whatever direction the offer gave.
    sdp += "a=sendonly\r\n";
    sdp +=
        comn::format("a=rtpmap:%d %s/%d\r\n", peer.payloadType, peer.codec.c_str(), peer.clockRate);
    if (peer.ssrc != 0) {
        // The SSRC is written as ten zero-padded decimal digits; for example, 1234 becomes
        // "0000001234".
        sdp += comn::format("y=%010u\r\n", peer.ssrc);
    }
    GbtMediaDeviceExPtr device = session->getDevice();
    if (device) {
        sdp += "f=" + GbtUtil::getFeatureText(*device->getMediaFormat()) + "\r\n";
    }
    CLog::info("%s", sdp.c_str());
    return sdp;
}

bool CGbtDeviceAgent::answerSession(const std::shared_ptr<MediaSession>& session,
                                    const std::string& sdp) {
    // The session is stored before the 200 is sent, so an ACK that follows the answer finds it in
    // m_sessions.
    m_sessions.put(session->getHandle(), session);
    if (m_sipAgent.answerInvite(session->getHandle(), 200, sdp)) {
        return true;
    }
    CLog::warning("CGbtDeviceAgent::answerSession. dialog %" PRId64 " is gone\n",
                  session->getHandle());
    // The session is closed only if this call removed it. A session already released by another
    // path is not closed a second time.
    if (m_sessions.remove(session->getHandle())) {
        session->close();
    }
    return false;
}

// ---- the rest of the dialog ------------------------------------------------------------

void CGbtDeviceAgent::onInviteAck(InviteHandle handle, const char*, int) {
    MediaSessionPtr session = m_sessions.find(handle);
    if (session) {
        // Media starts on ACK, not when the 200 is sent. An ACK for an unknown handle is ignored.
        session->start();
    }
}

// Closed and released dialogs share one teardown. Because the session is removed first, a second
// call for the same handle does nothing.
void CGbtDeviceAgent::onInviteClosed(InviteHandle handle) { onInviteReleased(handle); }

void CGbtDeviceAgent::onInviteReleased(InviteHandle handle) {
    MediaSessionPtr session;
    if (!m_sessions.remove(handle, session)) {
        return;
    }
    if (GbtMediaDeviceExPtr device = session->getDevice()) {
        CLog::debug("onInviteReleased. handle: %" PRId64 ", deviceID: %s\n", handle,
                    device->getDeviceId());
    }
    finishSession(*session);
}

void CGbtDeviceAgent::finishSession(MediaSession& session) {
    GbtMediaDeviceExPtr device = session.getDevice();
    // A talk session ends through endTalk; any other session tells its device that the stream to
    // this peer stopped. The session is closed either way.
    if (session.isTalk()) {
        endTalk(session);
    } else if (device) {
        device->fireStreamStop(session.getPeerId());
    }
    session.close();
}

}  // namespace gbt

// Talk and voice broadcast: G.711 audio from the platform reaches a channel's talk
// handler, either in a dialog the platform opens (talk) or in one the device opens
// towards the audio source that a Broadcast command names.

#include <cinttypes>
#include <cstdio>
#include <string>

#include "CGbtDeviceAgent.h"
#include "CLog.h"
#include "CodecName.h"
#include "GbtCodes.h"
#include "GbtUtil.h"
#include "RtpMediaChannelFactory.h"
#include "SdpDirection.h"
#include "SdpUtil.h"

namespace gbt {

namespace {

constexpr int kBadRequest = 400;
constexpr int kNotAcceptable = 406;
constexpr int kServerError = 500;
/// The Subject "sender:sseq,receiver:rseq": four fields of at most 20 characters
/// and their three separators, with room for the end.
constexpr int kSubjectSize = 4 * (GBT_ID_SIZE - 1) + 3 + 1;
/// What every talk and broadcast stream carries: one channel at 8000 Hz.
constexpr int kTalkChannels = 1;
constexpr int kTalkSampleRate = 8000;

/// The codec id the application hears for an offered encoding name; 0 for any
/// other than G.711.
int talkCodec(const std::string& name) {
    if (name == "PCMA") {
        return MCODEC_PCMA;
    }
    if (name == "PCMU") {
        return MCODEC_PCMU;
    }
    return 0;
}

/// One SDP line ended by CR LF.
void addLine(std::string& sdp, const std::string& line) {
    sdp += line;
    sdp += "\r\n";
}

}  // namespace

// ---- talk: the platform's INVITE ------------------------------------------------------

void CGbtDeviceAgent::onInviteNewTalk(InviteHandle handle, const InviteSession& invite,
                                      const GbtMediaDeviceExPtr& device, SdpMediaInfo&,
                                      SessionInfo& sessionInfo) {
    if (!device->hasTalkId()) {
        m_sipAgent.answerCallRequest(handle, kNotAcceptable, "talk is NOT enabled");
        return;
    }
    // A talk offer may list video beside its audio: the audio decides, with the
    // audio media's own setup when it has one.
    SdpMediaInfo audio;
    const int codec = readAudioMedia(sessionInfo.sdp, audio) ? talkCodec(audio.codec) : 0;
    if (codec == 0) {
        CLog::warning("CGbtDeviceAgent::onInviteNewTalk. codec: %s\n", audio.codec.c_str());
        m_sipAgent.answerCallRequest(handle, kBadRequest, "must be g711a or g711u");
        return;
    }
    std::shared_ptr<av::RtpMediaChannel> channel = openRtpChannel(audio);
    if (!channel) {
        CLog::warning("CGbtDeviceAgent::onInviteNewTalk. no channel for %s\n",
                      device->getDeviceId());
        m_sipAgent.answerCallRequest(handle, kServerError, "no port.");
        return;
    }
    std::shared_ptr<MediaSession> session = newSession(invite, audio, sessionInfo);
    // Opening a talk session attaches the device to the channel as the audio's sink.
    session->open(handle, device, channel);
    if (!answerSession(session, makeAudioAnswerSdp(session))) {
        return;
    }
    const MAudioFormat format{codec, kTalkChannels, kTalkSampleRate};
    beginTalk(*session, format);
}

std::string CGbtDeviceAgent::makeAudioAnswerSdp(const std::shared_ptr<MediaSession>& session) {
    const SdpMediaInfo peer = *session->getPeerMedia();
    const std::string address = answerAddress(peer.address);
    const GbtMediaDeviceExPtr device = session->getDevice();
    std::string sdp;
    addLine(sdp, "v=0");
    addLine(sdp, "o=" + session->getDeviceId() + " 0 0 IN IP4 " + address);
    addLine(sdp, "s=" + session->getSessionInfo()->getSessionName());
    addLine(sdp, "c=IN IP4 " + address);
    addLine(sdp, "t=0 0");
    addLine(sdp, "m=audio " + std::to_string(session->getChannel()->getLocalAddr().port()) + " " +
                     peer.protocol + " " + std::to_string(peer.payloadType));
    sdp += sdpAnswerTcpLines(peer.setup);
    addLine(sdp, "a=recvonly");
    addLine(sdp, "a=rtpmap:" + std::to_string(peer.payloadType) + " " + peer.codec + "/" +
                     std::to_string(peer.clockRate));
    if (peer.ssrc != 0) {
        char ssrc[16];
        std::snprintf(ssrc, sizeof ssrc, "%010u", static_cast<unsigned>(peer.ssrc));
        addLine(sdp, std::string("y=") + ssrc);
    }
    addLine(sdp, "f=" + GbtUtil::getAudioFeatureText(device->getAudioFormat()));
    return sdp;
}

// ---- talk and broadcast: the application's side ---------------------------------------

void CGbtDeviceAgent::beginTalk(MediaSession& session, const MAudioFormat& format) {
    session.setTalkBegun();
    session.getDevice()->startTalk(&format);
}

void CGbtDeviceAgent::endTalk(MediaSession& session) {
    // The channel's close hands out what it still holds back (the last unit, packets
    // waiting for their order) while the device listens; the session's close then
    // detaches the device, so no audio follows the end.
    if (std::shared_ptr<av::RtpMediaChannel> channel = session.getChannel()) {
        channel->close();
    }
    session.close();
    const GbtMediaDeviceExPtr device = session.getDevice();
    if (device && session.isTalkBegun()) {
        device->stopTalk();
    }
}

// ---- voice broadcast: the device's own INVITE -----------------------------------------

GbtMediaDeviceExPtr CGbtDeviceAgent::findTalkDevice(const char* targetId) {
    GbtMediaDeviceExPtr device = m_devices.findByIdOrTalkId(targetId);
    return device && device->hasTalkId() ? device : nullptr;
}

bool CGbtDeviceAgent::startBroadcast(const GbtMediaDeviceExPtr& device, const char* sourceId,
                                     const char* targetId) {
    if (!device || sourceId == nullptr || *sourceId == '\0') {
        return false;
    }
    const std::string address = answerAddress(serverCopy().ip);
    std::shared_ptr<av::RtpMediaChannel> channel =
        av::RtpMediaChannelFactory::create(av::kRtpRtcp, av::kRecvOnly, address.c_str(), 0);
    if (!channel) {
        CLog::warning("CGbtDeviceAgent::startBroadcast. no channel for %s\n",
                      device->getDeviceId());
        return false;
    }
    GBT_Ssrc ssrc{};
    gbtSsrcMake(&ssrc, 0, ownId().c_str());
    char ssrcText[GBT_ID_SIZE] = {};
    gbtSsrcToString(&ssrc, ssrcText, sizeof ssrcText);
    const std::string offer = makeBroadcastOfferSdp(channel, device, address,
                                                    targetId != nullptr ? targetId : "", ssrcText);
    // The source sends the stream named by our SSRC; the receiver's sequence is 0.
    GBT_Subject subject{};
    gbtSubjectMake(&subject, 0, sourceId, device->getDeviceId());
    std::snprintf(subject.sseq, sizeof subject.sseq, "%s", ssrcText);
    std::snprintf(subject.rseq, sizeof subject.rseq, "0");
    char subjectText[kSubjectSize] = {};
    gbtSubjectToString(&subject, subjectText, sizeof subjectText);

    const InviteHandle handle =
        m_sipAgent.sendInvite(sourceId, offer.c_str(), static_cast<int>(offer.size()), subjectText);
    if (handle == 0) {
        CLog::warning("CGbtDeviceAgent::startBroadcast. no INVITE to %s\n", sourceId);
        return false;
    }
    SessionInfo sessionInfo;
    sessionInfo.setSubject(subject);
    sessionInfo.parse(offer);
    // Talk by construction, whatever session name the offer carries.
    sessionInfo.operation = SessionInfo::kTalk;
    auto session = std::make_shared<MediaSession>();
    session->setSessionInfo(sessionInfo);
    session->open(handle, device, channel);
    m_sessions.put(handle, session);
    return true;
}

std::string CGbtDeviceAgent::makeBroadcastOfferSdp(
    const std::shared_ptr<av::RtpMediaChannel>& channel, const GbtMediaDeviceExPtr& device,
    const std::string& address, const std::string& targetId, const std::string& ssrc) {
    const MAudioFormat audio = device->getAudioFormat();
    const std::string codec = av::CodecName::getName(audio.codec);
    const std::string payloadType = std::to_string(sdpPayloadType(codec));
    std::string sessionName;
    {
        std::lock_guard<std::mutex> lock(m_lock);
        sessionName = m_sessionName;
    }
    std::string sdp;
    addLine(sdp, "v=0");
    addLine(sdp, "o=" + targetId + " 0 0 IN IP4 " + address);
    addLine(sdp, "s=" + sessionName);
    addLine(sdp, "c=IN IP4 " + address);
    addLine(sdp, "t=0 0");
    addLine(sdp, "m=audio " + std::to_string(channel->getLocalAddr().port()) + " RTP/AVP " +
                     payloadType);
    addLine(sdp, "a=recvonly");
    addLine(sdp, "a=rtpmap:" + payloadType + " " + codec + "/" + std::to_string(audio.sampleRate));
    addLine(sdp, "y=" + ssrc);
    return sdp;
}

void CGbtDeviceAgent::onInviteAnswered(InviteHandle handle, const char* sdp, int length) {
    MediaSessionPtr session = m_sessions.find(handle);
    SdpMediaInfo audio;
    if (session && session->isTalkBegun()) {
        return;  // the same answer again: the dialog runs already
    }
    SdpSession answer;
    answer.parse(sdp, length);
    if (!session || !readAudioMedia(answer, audio) || !SdpUtil::isPortInRange(audio)) {
        // Unusable: the dialog exists on the source's side, so it is acknowledged and
        // ended (the hang-up sends the ACK before the BYE).
        CLog::warning("CGbtDeviceAgent::onInviteAnswered. no audio, handle: %" PRId64 "\n", handle);
        if (session) {
            m_sessions.remove(handle);
            session->close();
        }
        m_sipAgent.hangup(handle, "");
        return;
    }
    const GbtMediaDeviceExPtr device = session->getDevice();
    beginTalk(*session, device->getAudioFormat());
    session->setPeerMedia(audio);
    std::shared_ptr<av::RtpMediaChannel> channel = session->getChannel();
    channel->setPeerAddr(audio.address, audio.port);
    channel->setPeerMedium(audio.media, audio.payloadType, audio.codec, audio.clockRate,
                           audio.parameters);
    session->start();
    m_sipAgent.sendAck(handle, "", 0);
    CLog::debug("onInviteAnswered. handle: %" PRId64 ", deviceID: %s\n", handle,
                device->getDeviceId());
}

}  // namespace gbt

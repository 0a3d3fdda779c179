// The device agent's playback and download: the INVITE of a recording, which asks the
// application for a stream source and plays it through a stream channel and an RTP
// channel; MANSRTSP in INFO, which steers the source; and the end of the recording,
// which the platform hears as a MediaStatus inside the dialog.

#include <cinttypes>

#include "CGbtDeviceAgent.h"
#include "CLog.h"
#include "GbtEncoder.h"
#include "MStreamMediaChannel.h"
#include "Mansrtsp.h"
#include "TextField.h"

namespace gbt {

namespace {

constexpr int kNotFound = 404;
constexpr int kNotAcceptable = 406;
constexpr int kServerError = 500;
constexpr int kPlaying = 2;
/// The NotifyType of the MediaStatus that tells the end of a recording.
const std::string kRecordEnded = "121";

}  // namespace

void CGbtDeviceAgent::onInviteNewRecord(InviteHandle handle, const InviteSession& invite,
                                        const GbtMediaDeviceExPtr& device, SdpMediaInfo& info,
                                        SessionInfo& sessionInfo) {
    GbtDevicePlaybackHandler* handler = m_playbackHandler;
    if (handler == nullptr) {
        m_sipAgent.answerCallRequest(handle, kNotAcceptable, "record is NOT enabled");
        return;
    }
    const GBT_RecordUrl record = recordOf(device, sessionInfo);
    CLog::debug("onInviteNewRecord. dev: %s, range: %lld, %lld, url: %s\n",
                sessionInfo.getSenderId(), static_cast<long long>(record.startTime),
                static_cast<long long>(record.endTime), record.url);
    const double speed = sessionInfo.getOperation() == SessionInfo::kDownload
                             ? static_cast<double>(sessionInfo.getDownloadSpeed())
                             : 1.0;
    std::shared_ptr<MStreamSource> source = openRecord(*handler, record, speed);
    if (!source) {
        m_sipAgent.answerCallRequest(handle, kNotFound, "record NOT found");
        return;
    }
    auto streamChannel = std::make_shared<av::MStreamMediaChannel>(std::move(source));
    // The platform waits for the whole download: it goes at the speed asked for,
    // whether or not the application's source took the speed from openRecord.
    if (speed != 1.0) {
        streamChannel->setScale(speed);
    }
    std::shared_ptr<av::RtpMediaChannel> channel = openRtpChannel(info);
    if (!channel) {
        m_sipAgent.answerCallRequest(handle, kServerError, "no port.");
        return;
    }
    std::shared_ptr<MediaSession> session = newSession(invite, info, sessionInfo);
    session->setSink(this);
    session->open(handle, device, channel, streamChannel);
    if (answerSession(session, makeVideoAnswerSdp(session))) {
        device->fireStreamStart(invite.from);
    }
}

GBT_RecordUrl CGbtDeviceAgent::recordOf(const GbtMediaDeviceExPtr& device,
                                        const SessionInfo& sessionInfo) {
    GBT_RecordUrl record{};
    const char* sender = sessionInfo.getSenderId();
    copyText(record.deviceId, *sender != '\0' ? sender : device->getDeviceId());
    record.startTime = sessionInfo.getStartTime();
    record.endTime = sessionInfo.getEndTime();
    copyText(record.url, sessionInfo.sdp.uri.c_str());
    return record;
}

std::shared_ptr<MStreamSource> CGbtDeviceAgent::openRecord(GbtDevicePlaybackHandler& handler,
                                                           const GBT_RecordUrl& record,
                                                           double speed) {
    MStreamSource* source = nullptr;
    if (handler.openRecord(&record, speed, &source) != 0) {
        return nullptr;
    }
    // From here the source is the kit's until it goes back, exactly once, on whichever
    // thread lets it go last; a handler that gave none hears that back at once.
    GbtDevicePlaybackHandler* owner = &handler;
    std::shared_ptr<MStreamSource> shared(
        source, [owner](MStreamSource* given) { owner->closeRecord(given); });
    return source != nullptr ? shared : nullptr;
}

void CGbtDeviceAgent::onInviteInfo(InviteHandle handle, const char* body, int length) {
    MediaSessionPtr session = m_sessions.find(handle);
    if (!session || !session->isRecord()) {
        return;
    }
    RtspMessage message;
    if (!message.parse(body, length)) {
        CLog::warning("NOT mansrtsp message.\n");
        return;
    }
    if (!message.isRequest()) {
        return;
    }
    CLog::debug("%s\n", message.startLine.c_str());
    const std::string& method = message.getMethod();
    const std::shared_ptr<av::MediaSource> source = session->getSource();
    if (method == "PLAY") {
        if (source) {
            playRecord(*source, message);
        }
    } else if (method == "PAUSE") {
        if (source) {
            source->pause();
        }
    } else if (method == "TEARDOWN") {
        session->stop();
    } else {
        CLog::warning("Unknown mansrtsp message.\n");
    }
}

void CGbtDeviceAgent::playRecord(av::MediaSource& source, const RtspMessage& message) {
    int64_t start = -1;
    int64_t end = -1;
    // npt=now- names no start: play resumes where the source stands.
    if (Mansrtsp::parseRange(message, start, end) && start >= 0) {
        source.seekTo(start, end);
    }
    double scale = -1.0;
    if (Mansrtsp::parseScale(message, scale) && scale > 0) {
        source.setScale(scale);
    }
    if (source.getState() != kPlaying) {
        source.play();
    }
}

// On the source's thread, inside its sink calls: nothing on this road may wait for the
// SIP thread, which may be closing this very session for a BYE while it waits for the
// source. The session outlives the call (its close detaches the sink first).
void CGbtDeviceAgent::onMediaSessionEvent(MediaSession* session, int) {
    if (session != nullptr) {
        sendMediaStatus(session->getHandle(), session->getDeviceId());
    }
}

void CGbtDeviceAgent::sendMediaStatus(InviteHandle handle, const std::string& deviceId) {
    GBT_Cmd command{};
    gbtCmdInit(&command, GBT_CMD_NOTIFY, m_sipAgent.nextSn(), "MediaStatus", deviceId.c_str());
    std::string body;
    encodeManscdp<std::string>(body, command, kRecordEnded, encodeMediaStatus);
    if (!m_sipAgent.sendCallMessage(handle, body.data(), static_cast<int>(body.size()))) {
        CLog::warning("CGbtDeviceAgent::sendMediaStatus. dialog %" PRId64 " is gone\n", handle);
    }
}

}  // namespace gbt

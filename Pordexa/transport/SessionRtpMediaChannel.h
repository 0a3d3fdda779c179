#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "JRTPSession.h"
#include "MediaSourceT.h"
#include "RtpMediaChannel.h"
#include "Thread.h"

namespace av {

/// What the send-only and the receive-only channel on the kit's RTP session share:
/// the session itself (RTP payloads of 1160 bytes, RTCP on the next port), the
/// addresses, the stored settings and the worker thread.
///
/// Concurrency: see RtpMediaChannel. `sessionLock` guards the session pointer only
/// (a plain mutex: nothing is called under it); users take a shared pointer, so the
/// session lives until the last of them lets go.
class SessionRtpMediaChannel : public MediaSourceT<RtpMediaChannel>, public comn::Thread {
public:
    /// The largest RTP packet of these channels: a payload of 1160 bytes and slack.
    static constexpr size_t kMaxPacketSize = 1160 + 24;

    bool isOpen() override { return current() != nullptr; }
    int getFlags() override { return 0; }

    NetAddress getLocalAddr() override { return localAddr; }
    /// Taken when 1 <= size <= 1460 (the send path cuts at 1160 regardless).
    void setMaxPayloadSize(int size) override;
    void setPayloadType(uint8_t type) override { payloadType = type; }
    uint8_t getPayloadType() override { return payloadType; }
    /// Also the session's SSRC from now on.
    void setSsrc(uint32_t value) override;
    uint32_t getSsrc() override { return ssrc; }
    void setDirection(int value) override { direction = value; }
    int getDirection() override { return direction; }
    NetAddress getPeerAddr() override { return peerAddr; }

    /// 0 video, 1 audio, 2 MPEG-2 PS.
    virtual void setMediaType(int type) { mediaType = type; }
    virtual int getMediaType() { return mediaType; }

    /// Ends the session's wait (part of the thread's stop).
    void interrupt() override;

protected:
    SessionRtpMediaChannel(int mediaType, int direction);

    /// Makes the session on the URL's port, or on pool ports. 0, or 2 when none can
    /// be made.
    int openSession(const std::string& url);
    /// Ends the session with a BYE ("session closed") and drops it.
    void endSession();
    /// The session, or null while closed.
    std::shared_ptr<JRTPSession> current();
    /// Adds (ip, port) as a destination and peer, or for port < 1 removes the peer
    /// set before; peerAddr := (ip, port). The session of the change, or null.
    std::shared_ptr<JRTPSession> changePeer(const std::string& ip, int port);
    /// Media type of a medium name: 0 for "video", else 1.
    static int mediaTypeOf(const std::string& media);

    NetAddress localAddr;
    int maxPayloadSize = 1160;
    uint8_t payloadType = 96;
    int mediaType;
    uint32_t ssrc = 0;
    int direction;
    NetAddress peerAddr;

private:
    std::mutex sessionLock;
    std::shared_ptr<JRTPSession> session;
};

}  // namespace av

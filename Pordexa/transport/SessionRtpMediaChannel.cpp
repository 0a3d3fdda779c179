/*
 * Holds the kit's RTP session behind a mutex-guarded shared pointer. current hands out a copy, so
 * callers use the session outside the lock. endSession swaps the pointer out before sending the
 * BYE. Settings such as the SSRC are stored and also pushed into a live session.
 */
#include "SessionRtpMediaChannel.h"

#include "RtpUrl.h"
#include "SockAddr.h"

namespace av {

namespace {

constexpr int kMaxPayload = 1460;

// Text that does not parse as an address gives 0.
uint32_t hostOrderIp(const std::string& ip) {
    comn::SockAddr address;
    return address.set(ip, 0) ? address.getIp() : 0;
}

}  // namespace

SessionRtpMediaChannel::SessionRtpMediaChannel(int type, int initialDirection)
    : mediaType(type), direction(initialDirection) {}

int SessionRtpMediaChannel::mediaTypeOf(const std::string& media) {
    return media == "video" ? MediaPacket::kVideo : MediaPacket::kAudio;
}

std::shared_ptr<JRTPSession> SessionRtpMediaChannel::current() {
    std::lock_guard<std::mutex> guard(sessionLock);
    return session;
}

int SessionRtpMediaChannel::openSession(const std::string& url) {
    std::string ip;
    int port = 0;
    // A URL without a colon leaves ip empty and port 0, so the session takes pool ports.
    RtpUrl::parse(url, ip, port);
    uint16_t bound = 0;
    auto made = openKitSession(port, ssrc, kMaxPacketSize, &comn::ClockTime::now, bound);
    if (!made) {
        return 2;
    }
    // The recorded local address pairs the URL's ip with the port actually bound.
    localAddr.set(ip, bound);
    std::lock_guard<std::mutex> guard(sessionLock);
    session = made;
    return 0;
}

void SessionRtpMediaChannel::endSession() {
    std::shared_ptr<JRTPSession> old;
    {
        std::lock_guard<std::mutex> guard(sessionLock);
        // The pointer is swapped out under the lock and the session ended outside it, so the BYE's
        // wait of 1000 blocks no caller of current.
        old.swap(session);
    }
    if (old) {
        old->byeDestroy(1000, "session closed");
    }
}

void SessionRtpMediaChannel::setMaxPayloadSize(int size) {
    if (size >= 1 && size <= kMaxPayload) {
        maxPayloadSize = size;
    }
}

void SessionRtpMediaChannel::setSsrc(uint32_t value) {
    ssrc = value;
    if (auto s = current()) {
        s->setLocalSsrc(value);
    }
}

void SessionRtpMediaChannel::interrupt() {
    if (auto s = current()) {
        s->abortWait();
    }
}

std::shared_ptr<JRTPSession> SessionRtpMediaChannel::changePeer(const std::string& ip, int port) {
    auto s = current();
    if (s && port < 1) {
        // Removal uses the previously stored peer, not the arguments; the new address is still
        // stored below.
        s->removePeer(hostOrderIp(peerAddr.ip()), peerAddr.port());
    } else if (s) {
        const uint32_t address = hostOrderIp(ip);
        s->setPeerIp(address);
        s->addPeer(address, static_cast<uint16_t>(port));
    }
    // The peer is stored even without a session, so open can apply it later.
    peerAddr.set(ip, static_cast<uint16_t>(port));
    return s;
}

}  // namespace av

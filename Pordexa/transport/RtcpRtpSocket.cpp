/*
 * An RTP socket over the kit's RTP session. open builds a session and applies any peer already
 * set. recv polls and waits on the session, moves the packets of the accepted source into
 * packetList and hands out those that are due. send writes through the session, paced by
 * sendDelay. lock guards the session pointer and its polls; listLock guards only packetList. close
 * clears opened before it detaches the session, so takeReceived and recv stop taking packets while
 * a receive still holds its own reference.
 */
#include "RtcpRtpSocket.h"

#include "CLog.h"

namespace av {

RtcpRtpSocket::RtcpRtpSocket(std::function<uint64_t()> clockFunction)
    : clock(std::move(clockFunction)) {}

RtcpRtpSocket::~RtcpRtpSocket() { close(); }

std::shared_ptr<JRTPSession> RtcpRtpSocket::current() {
    std::lock_guard<std::mutex> guard(lock);
    return session;
}

bool RtcpRtpSocket::open(const char* ip, int port) {
    close();
    // The SSRC set before open becomes the session's own.
    uint32_t own = 0;
    {
        std::lock_guard<std::mutex> guard(lock);
        own = ssrc;
    }
    uint16_t bound = 0;
    auto made = openKitSession(port, own, kMaxPacketSize, clock, bound);
    if (!made) {
        return false;
    }
    comn::SockAddr peerAddress;
    uint32_t unused = 0;
    getPeer(peerAddress, unused);
    // A peer set before open (port not 0) is carried over to the new session.
    if (peerAddress.getPort() != 0) {
        made->setPeerIp(peerAddress.getIp());
        made->addPeer(peerAddress.getIp(), peerAddress.getPort());
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        session = made;
        localAddr.set(ip != nullptr ? ip : "", bound);
    }
    opened = true;
    CLog::debug("RtcpRtpSocket::open. port: %d\n", bound);
    return true;
}

void RtcpRtpSocket::close() {
    opened = false;
    std::shared_ptr<JRTPSession> old;
    {
        std::lock_guard<std::mutex> guard(lock);
        old.swap(session);
        if (old) {
            // Wakes a recv blocked in waitForIncomingData on this session before the BYE.
            old->abortWait();
            old->byeDestroy(1000, "session closed");
        }
    }
    std::lock_guard<std::mutex> guard(listLock);
    packetList.clear();
    sourceFilter.reset();
}

NetAddress RtcpRtpSocket::getLocalAddr() {
    std::lock_guard<std::mutex> guard(lock);
    return localAddr;
}

bool RtcpRtpSocket::setPeer(const char* ip, int port) {
    // The base records the peer; its validity is returned even when no session exists yet, and
    // open applies it later.
    const bool valid = BasicRtpSocket::setPeer(ip, port);
    auto s = current();
    CLog::info("RtcpRtpSocket::setPeer %s:%d. JRTPSession: %p\n", ip != nullptr ? ip : "", port,
               static_cast<void*>(s.get()));
    comn::SockAddr address;
    uint32_t unused = 0;
    getPeer(address, unused);
    if (s && address.getPort() != 0) {
        s->setPeerIp(address.getIp());
        s->addPeer(address.getIp(), address.getPort());
    }
    return valid;
}

void RtcpRtpSocket::setSsrc(uint32_t value) {
    BasicRtpSocket::setSsrc(value);
    if (auto s = current()) {
        s->setLocalSsrc(value);
    }
}

void RtcpRtpSocket::wakeup() {
    if (auto s = current()) {
        s->abortWait();
    }
}

bool RtcpRtpSocket::send(const RtpPacket& packet, int) {
    auto s = current();
    if (!s) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        // This poll shares lock with recv's polls and with close's end of the session.
        s->poll();
    }
    const int result =
        s->sendPacketAtTimestamp(packet.data, static_cast<size_t>(packet.size), packet.payloadType,
                                 packet.marker != 0, packet.timestamp);
    // Pacing by packet size comes after the send, so it slows the next send rather than this one.
    sendDelay.sleep(sendDelay.delay(packet.size));
    return result == rtp::kRtpOk;
}

void RtcpRtpSocket::takeReceived(JRTPSession& s) {
    s.takeMediaPackets(
        sourceFilter, [this] { return opened.load(); },
        [this](rtp::RtpReceivedPacketPtr packet) {
            std::lock_guard<std::mutex> guard(listLock);
            packetList.push(std::move(packet));
        });
}

rtp::RtpReceivedPacketPtr RtcpRtpSocket::popDue() {
    std::lock_guard<std::mutex> guard(listLock);
    return packetList.hasDue(clock()) ? packetList.pop() : nullptr;
}

bool RtcpRtpSocket::recv(const RtpPacketCallback& deliver, int timeoutMs) {
    auto s = current();
    if (!s) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        s->poll();
    }
    int waitMs = timeoutMs;
    {
        std::lock_guard<std::mutex> guard(listLock);
        waitMs = packetList.limitWait(clock(), timeoutMs);
    }
    bool available = false;
    s->waitForIncomingData(waitMs, &available);
    // Data that arrived during the wait is read in a second poll before it is taken.
    if (available) {
        std::lock_guard<std::mutex> guard(lock);
        s->poll();
    }
    takeReceived(*s);
    // Due packets are handed out one at a time, with deliver called outside listLock.
    while (opened.load()) {
        rtp::RtpReceivedPacketPtr packet = popDue();
        if (!packet) {
            break;
        }
        RtpPacket out = toRtpPacket(packet->getHeader());
        if (deliver) {
            deliver(out);
        }
    }
    // True whether or not anything was delivered; false only without a session.
    return true;
}

int RtcpRtpSocket::flush(const RtpPacketCallback& deliver) {
    int count = 0;
    // Unlike recv, every held packet goes out, due or not: three held give three calls and a
    // return of 3.
    for (;;) {
        rtp::RtpReceivedPacketPtr packet;
        {
            std::lock_guard<std::mutex> guard(listLock);
            packet = packetList.pop();
        }
        if (!packet) {
            return count;
        }
        RtpPacket out = toRtpPacket(packet->getHeader());
        if (deliver) {
            deliver(out);
        }
        ++count;
    }
}

}  // namespace av

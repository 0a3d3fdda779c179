/*
 * Specializes rtp::RtpSession with the kit's set-up and symmetric-RTP destination bookkeeping.
 * Source notifications on the polling thread add destinations through onNewSource, recorded by
 * SSRC in learned. onTimeout and onBye remove them again, but an address the owner placed in named
 * through addPeer is left in place. acceptSender limits incoming media to the set peer IP, or else
 * to the first sender seen. learnedLock guards both containers and is always released before
 * addDestination or deleteDestination is called. openKitSession walks pool ports until one session
 * opens.
 */
#include "JRTPSession.h"

#include "CLog.h"
#include "RtpPort.h"
#include "SocketUtil.h"

#include <arpa/inet.h>

namespace av {

JRTPSession::JRTPSession(std::function<uint64_t()> clock) : rtp::RtpSession(std::move(clock)) {}

int JRTPSession::open(uint16_t port, uint32_t ssrc, size_t maxPacketSize) {
    rtp::RtpSessionParams params;
    params.portBase = port;
    params.predefinedSsrc = ssrc;
    params.clockRate = 90000;
    params.acceptOwnPackets = true;
    params.rtpSendBufferSize = 4 * 1024 * 1024;
    params.rtpReceiveBufferSize = 4 * 1024 * 1024;
    params.maxPacketSize = maxPacketSize;
    // On failure create's error is returned and the defaults below are never set.
    const int result = create(params);
    if (result != rtp::kRtpOk) {
        return result;
    }
    setDefaultTimestampIncrement(0);
    setDefaultMark(false);
    return rtp::kRtpOk;
}

void JRTPSession::setPeerIp(uint32_t ip) { peerIp.store(ip); }

int JRTPSession::addPeer(uint32_t ip, uint16_t port) {
    {
        std::lock_guard<std::mutex> guard(learnedLock);
        // Recorded before the destination is added, so a source notification for the same address
        // finds it named and leaves it alone.
        named.insert({ip, port});
    }
    return addDestination(ip, port);
}

int JRTPSession::removePeer(uint32_t ip, uint16_t port) {
    {
        std::lock_guard<std::mutex> guard(learnedLock);
        named.erase({ip, port});
    }
    return deleteDestination(ip, port);
}

bool JRTPSession::acceptSender(uint32_t ip, uint16_t) {
    const uint32_t known = peerIp.load();
    // A set peer IP decides outright; the latch is not consulted while it is non-zero.
    if (known != 0) {
        return ip == known;
    }
    uint32_t latched = latchedIp.load();
    if (latched == 0) {
        // The exchange keeps the first writer. If senders A and B both read 0, only A's exchange
        // succeeds; the reload then gives B the latched A, and B is refused.
        latchedIp.compare_exchange_strong(latched, ip);
        latched = latchedIp.load();
    }
    return ip == latched;
}

bool JRTPSession::answerAddress(const rtp::RtpSourceInfo& source, uint32_t& ip, uint16_t& port) {
    if (source.rtpIp != 0) {
        ip = source.rtpIp;
        port = source.rtpPort;
        return true;
    }
    // Derived from RTCP as RTP port plus one, e.g. an RTCP port of 5001 gives 5000. A port of 0 is
    // rejected so the subtraction cannot wrap.
    if (source.rtcpIp != 0 && source.rtcpPort > 0) {
        ip = source.rtcpIp;
        port = static_cast<uint16_t>(source.rtcpPort - 1);
        return true;
    }
    return false;
}

void JRTPSession::onNewSource(const rtp::RtpSourceInfo& source) {
    uint32_t ip = 0;
    uint16_t port = 0;
    // Own packets, which open accepts, and sources with no usable address add no destination.
    if (source.isOwn || !answerAddress(source, ip, port)) {
        return;
    }
    CLog::debug("JRTPSession::OnNewSource. ip: %u, port: %d, %s. JRTPSession: %p\n", ip, port,
                comn::ipToText(htonl(ip)), static_cast<void*>(this));
    {
        std::lock_guard<std::mutex> guard(learnedLock);
        // Skipped when kMaxLearned sources are held, the SSRC is already learned, or the address
        // is named and so already a destination.
        if (learned.size() >= kMaxLearned || learned.count(source.ssrc) != 0 ||
            named.count({ip, port}) != 0) {
            return;
        }
        learned[source.ssrc] = {ip, port};
    }
    addDestination(ip, port);
}

void JRTPSession::forget(const rtp::RtpSourceInfo& source) {
    std::pair<uint32_t, uint16_t> destination;
    {
        std::lock_guard<std::mutex> guard(learnedLock);
        auto it = learned.find(source.ssrc);
        if (it == learned.end()) {
            return;
        }
        destination = it->second;
        learned.erase(it);
        // A named address stays a destination after its source is forgotten.
        if (named.count(destination) != 0) {
            return;
        }
    }
    deleteDestination(destination.first, destination.second);
}

void JRTPSession::onTimeout(const rtp::RtpSourceInfo& source) {
    // Set before forget, so it reports timeouts even for sources that were never learned.
    timedOut = true;
    forget(source);
}

void JRTPSession::onBye(const rtp::RtpSourceInfo& source) {
    uint32_t ip = 0;
    uint16_t port = 0;
    if (source.isOwn || !answerAddress(source, ip, port)) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(learnedLock);
        // The address is taken from the BYE's source, not from learned, so it is removed even when
        // its SSRC was never recorded.
        learned.erase(source.ssrc);
        if (named.count({ip, port}) != 0) {
            return;
        }
    }
    deleteDestination(ip, port);
}

void JRTPSession::takeMediaPackets(RtpSourceFilter& filter, const std::function<bool()>& keepGoing,
                                   const std::function<void(rtp::RtpReceivedPacketPtr)>& take) {
    beginDataAccess();
    // keepGoing is checked before each source and each packet, and endDataAccess still runs when
    // it turns false.
    for (bool more = gotoFirstSourceWithData(); more && keepGoing();
         more = gotoNextSourceWithData()) {
        while (keepGoing()) {
            rtp::RtpReceivedPacketPtr packet = getNextPacket();
            if (!packet) {
                break;
            }
            // Extension data whose first byte has 001 in its top three bits marks
            // packets that carry no media for this receiver.
            const int first = packet->getFirstExtensionByte();
            // A first byte below 0 means no extension data, so that packet is kept. The filter
            // judges the SSRC at the packet's receive time.
            if ((first >= 0 && (first >> 5) == 1) ||
                filter.acceptSsrc(packet->getSsrc(), packet->getReceiveTime()) ==
                    RtpSourceFilter::kRefused) {
                continue;
            }
            take(std::move(packet));
        }
    }
    endDataAccess();
}

std::shared_ptr<JRTPSession> openKitSession(int port, uint32_t ssrc, size_t maxPacketSize,
                                            const std::function<uint64_t()>& clock,
                                            uint16_t& boundPort) {
    // Port 0 means start from the next pool port.
    int tryPort = port != 0 ? port : RtpPort::next();
    for (int tries = RtpPort::count() + 1; tries > 0; --tries) {
        auto session = std::make_shared<JRTPSession>(clock);
        // An out-of-range port skips open and the loop moves on to the next pool port, with a new
        // session built on each try.
        if (tryPort > 0 && tryPort < 65536 &&
            session->open(static_cast<uint16_t>(tryPort), ssrc, maxPacketSize) == rtp::kRtpOk) {
            boundPort = static_cast<uint16_t>(tryPort);
            return session;
        }
        tryPort = RtpPort::next();
    }
    return nullptr;
}

}  // namespace av

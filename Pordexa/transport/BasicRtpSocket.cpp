/*
 * Implements what every RTP socket shares. Peer, SSRC and the state callback are stored and read
 * under one mutex. Outgoing packets get a fixed header holding the current sequence number, and
 * the number advances only when the TCP connection reports the packet taken. Incoming packets pass
 * the source filter's SSRC check before the delivery callback sees them.
 */
#include "BasicRtpSocket.h"

#include "ClockTime.h"

namespace av {

bool BasicRtpSocket::setPeer(const char* ip, int port) {
    const bool given = ip != nullptr && ip[0] != '\0';
    comn::SockAddr address;
    // address.set runs only for a non-empty ip, so null or empty text leaves valid false: the peer
    // is emptied and the filter gets 0.
    const bool valid = given && address.set(ip, static_cast<uint16_t>(port));
    {
        std::lock_guard<std::mutex> guard(lock);
        hasPeer = valid && port > 0;
        peer = hasPeer ? address : comn::SockAddr();
    }
    sourceFilter.setPeerIp(valid ? address.getIp() : 0);
    // False only when text was given but did not parse; no text at all counts as success.
    return valid || !given;
}

void BasicRtpSocket::setCallback(RtpStateCallback callback) {
    std::lock_guard<std::mutex> guard(lock);
    stateCallback = std::move(callback);
}

void BasicRtpSocket::setSsrc(uint32_t value) {
    std::lock_guard<std::mutex> guard(lock);
    ssrc = value;
}

int BasicRtpSocket::sendMany(const RtpPacket* packets, int count, int timeoutMs) {
    int sent = 0;
    while (sent < count && send(packets[sent], timeoutMs)) {
        ++sent;
    }
    return sent;
}

void BasicRtpSocket::fireState(int state) {
    // Copied under the lock and called outside it, so a callback that calls setCallback or setPeer
    // does not deadlock on the plain mutex.
    RtpStateCallback callback;
    {
        std::lock_guard<std::mutex> guard(lock);
        callback = stateCallback;
    }
    if (callback) {
        callback(this, state);
    }
}

void BasicRtpSocket::getPeer(comn::SockAddr& to, uint32_t& ssrcOut) {
    std::lock_guard<std::mutex> guard(lock);
    to = peer;
    ssrcOut = ssrc;
}

void BasicRtpSocket::writeHeader(const RtpPacket& packet, uint8_t* out, comn::SockAddr& to) {
    uint32_t ssrcNow = 0;
    getPeer(to, ssrcNow);
    // The sequence is read here, not taken; callers advance it only once the packet is accepted.
    rtp::RtpHeader::writeFixed(out, packet.marker != 0, packet.payloadType, sequence,
                               packet.timestamp, ssrcNow);
}

bool BasicRtpSocket::deliverReceived(const rtp::RtpHeader& header,
                                     const RtpPacketCallback& deliver) {
    // A refused SSRC is dropped before any conversion. An accepted packet counts as handed out
    // even when deliver is empty.
    if (sourceFilter.acceptSsrc(header.ssrc, comn::ClockTime::now()) == RtpSourceFilter::kRefused) {
        return false;
    }
    if (deliver) {
        RtpPacket out = toRtpPacket(header);
        deliver(out);
    }
    return true;
}

RtpTcpConnection::SendResult BasicRtpSocket::sendFrame(RtpTcpConnection& conn,
                                                       const RtpPacket& packet,
                                                       comn::SocketWaker& waker, int timeoutMs) {
    uint8_t header[rtp::RtpHeader::kFixedSize];
    comn::SockAddr unused;
    writeHeader(packet, header, unused);
    const auto result =
        conn.send(header, packet.data, static_cast<size_t>(packet.size), waker, timeoutMs);
    // Only a taken packet uses up its number; after any other result the next try writes the same
    // sequence again.
    if (result == RtpTcpConnection::kTaken) {
        takeSequence();
    }
    return result;
}

RtpTcpConnection::ReceiveResult BasicRtpSocket::receiveFrame(RtpTcpConnection& conn,
                                                             const RtpPacketCallback& deliver,
                                                             comn::SocketWaker& waker,
                                                             int timeoutMs) {
    rtp::RtpHeader header;
    const auto result = conn.receive(header, waker, timeoutMs);
    // A packet the filter refuses is reported as kNothing, so the caller sees no packet rather
    // than a failure.
    if (result == RtpTcpConnection::kPacket && !deliverReceived(header, deliver)) {
        return RtpTcpConnection::kNothing;
    }
    return result;
}

}  // namespace av

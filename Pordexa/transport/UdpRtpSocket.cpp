/*
 * Implements RTP over UDP, plus two helpers that the TCP sockets share: bindRtpPort for fixed or
 * pool ports and askForLargeBuffers. Each send writes the 12-byte header into its own buffer and
 * gathers it with the caller's payload through an iovec pair, taking one sequence number per
 * datagram. Receiving reads one datagram without blocking, checks the sender IP, the extension
 * marker and the SSRC, extends the sequence number and pushes the packet into reorderList. recv
 * and flush take packets out of that list. The clock passed to the constructor measures both the
 * waits and the holding.
 */
#include "UdpRtpSocket.h"

#include <sys/socket.h>

#include <utility>
#include <vector>

#include "RtpHeader.h"
#include "RtpPort.h"

namespace av {

namespace {

constexpr int kBufferSize = 4 * 1024 * 1024;
constexpr int kMinBufferSize = 256 * 1024;

}  // namespace

// With a fixed port, bound is set even when the bind fails, so callers must go by the result. For
// port 0, pool ports from RtpPort::next() are tried until one binds: a pool of 100 gives up to 101
// tries.
bool bindRtpPort(comn::Socket& s, const char* ip, int port, comn::SockAddr& bound) {
    comn::SockAddr address;
    // An IP that SockAddr cannot parse fails before any bind.
    if (!address.set(ip, static_cast<uint16_t>(port))) {
        return false;
    }
    if (port != 0) {
        bound = address;
        return s.bind(address) == 0;
    }
    for (int tries = RtpPort::count() + 1; tries > 0; --tries) {
        address.setPort(RtpPort::next());
        if (s.bind(address) == 0) {
            bound = address;
            return true;
        }
    }
    return false;
}

void askForLargeBuffers(comn::Socket& s) {
    s.trySetSendBufferSize(kBufferSize, kMinBufferSize);
    s.trySetRecvBufferSize(kBufferSize, kMinBufferSize);
}

UdpRtpSocket::UdpRtpSocket(std::function<uint64_t()> clockFunction)
    : clock(std::move(clockFunction)) {}

UdpRtpSocket::~UdpRtpSocket() { close(); }

bool UdpRtpSocket::open(const char* ip, int port) {
    if (!socket.open(SOCK_DGRAM)) {
        return false;
    }
    // No SO_REUSEADDR: on UDP it would let a second socket bind a port in use and
    // take part of its media, where the pool needs the bind to fail.
    askForLargeBuffers(socket);
    // A failed bind closes the socket, so isOpen is false afterwards.
    if (!bindRtpPort(socket, ip, port, localAddr)) {
        close();
        return false;
    }
    waker.open();
    return true;
}

void UdpRtpSocket::close() {
    socket.close();
    waker.close();
    // Held packets, the sequence extender and the source filter are all reset, so a reopened
    // socket starts from a new sequence space.
    reorderList.clear();
    extender.reset();
    sourceFilter.reset();
}

NetAddress UdpRtpSocket::getLocalAddr() {
    return NetAddress(localAddr.getIpText(), localAddr.getPort());
}

bool UdpRtpSocket::send(const RtpPacket& packet, int) {
    if (!isOpen()) {
        return false;
    }
    comn::SockAddr to;
    uint8_t header[rtp::RtpHeader::kFixedSize];
    writeHeader(packet, header, to);
    // A zero destination port means no peer is set: the call succeeds without sending anything.
    if (to.getPort() == 0) {
        return true;
    }
    takeSequence();
    struct iovec parts[2] = {{header, sizeof(header)},
                             {const_cast<uint8_t*>(packet.data), static_cast<size_t>(packet.size)}};
    // A lost datagram is the receiver's concern, as UDP goes.
    socket.sendTo(parts, packet.size > 0 ? 2 : 1, 0, to);
    return true;
}

int UdpRtpSocket::sendMany(const RtpPacket* packets, int count, int) {
    if (!isOpen() || count < 1) {
        return 0;
    }
    comn::SockAddr to;
    uint32_t ssrcNow = 0;
    // The peer and SSRC are read once, so every packet of the batch gets the same destination and
    // SSRC.
    getPeer(to, ssrcNow);
    if (to.getPort() == 0) {
        // With no peer, all packets are reported as done, the same way send returns true.
        return count;
    }
    constexpr size_t kHeader = rtp::RtpHeader::kFixedSize;
    // The buffers grow to count and are kept between calls. Each message's iovecs point into
    // headers and into the callers' payloads, so they are valid only during this call.
    headers.resize(static_cast<size_t>(count) * kHeader);
    pieces.resize(static_cast<size_t>(count) * 2);
    messages.resize(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        const RtpPacket& p = packets[i];
        uint8_t* header = headers.data() + static_cast<size_t>(i) * kHeader;
        // Each packet takes the next sequence number in array order.
        rtp::RtpHeader::writeFixed(header, p.marker != 0, p.payloadType, takeSequence(),
                                   p.timestamp, ssrcNow);
        struct iovec* piece = pieces.data() + static_cast<size_t>(i) * 2;
        piece[0] = {header, kHeader};
        piece[1] = {const_cast<uint8_t*>(p.data), static_cast<size_t>(p.size)};
        struct mmsghdr& m = messages[static_cast<size_t>(i)];
        // Cleared so that no field from an earlier batch stays set; the destination goes to
        // sendManyTo as an argument.
        m = {};
        m.msg_hdr.msg_iov = piece;
        m.msg_hdr.msg_iovlen = p.size > 0 ? 2 : 1;
    }
    // A datagram the system refuses is lost, as UDP goes; the rest still go.
    for (int sent = 0; sent < count;) {
        const int n = socket.sendManyTo(messages.data() + sent, count - sent, 0, to);
        // A failed call (n <= 0) skips one message, so the loop always ends. For example, with
        // count 8, returns of 5, -1 and 2 take sent to 5, then 6, then 8.
        sent += n > 0 ? n : 1;
    }
    return count;
}

bool UdpRtpSocket::recv(const RtpPacketCallback& deliver, int timeoutMs) {
    if (deliverDue(deliver)) {
        return true;
    }
    // A packet already due is handed out first. Otherwise the wait is capped by
    // reorderList.limitWait at the current clock, at most one datagram is read, and the list is
    // checked again.
    if (waker.waitRead(socket, reorderList.limitWait(clock(), timeoutMs))) {
        receiveOne();
    }
    return deliverDue(deliver);
}

void UdpRtpSocket::receiveOne() {
    std::vector<uint8_t> datagram(kMaxDatagram);
    comn::SockAddr from;
    // MSG_TRUNC gives the datagram's real length, so one larger than the buffer is
    // seen and dropped instead of being taken cut short.
    const int length =
        socket.recvFrom(datagram.data(), kMaxDatagram, MSG_TRUNC | MSG_DONTWAIT, &from);
    // A length of 0 or less covers read errors and the case where nothing is pending under
    // MSG_DONTWAIT. The sender's IP is checked before any parsing.
    if (length <= 0 || length > kMaxDatagram || !sourceFilter.acceptSender(from.getIp())) {
        return;
    }
    datagram.resize(static_cast<size_t>(length));
    auto packet = std::make_unique<rtp::RtpReceivedPacket>(std::move(datagram));
    if (!packet->isValid()) {
        return;
    }
    // Extension data whose first byte has any of its top three bits set marks
    // packets that carry no media for this receiver; so does a packet left empty.
    const int first = packet->getFirstExtensionByte();
    if (packet->getHeader().extension &&
        ((first >= 0 && (first >> 5) != 0) || packet->getPayloadLength() == 0)) {
        return;
    }
    const uint64_t now = clock();
    const auto verdict = sourceFilter.acceptSsrc(packet->getSsrc(), now);
    if (verdict == RtpSourceFilter::kRefused) {
        return;
    }
    // A new SSRC restarts the extender, so its sequence numbers are not extended from the old
    // source's wrap count.
    if (verdict == RtpSourceFilter::kNewSource) {
        extender.reset();
    }
    packet->setExtendedSequence(extender.extend(packet->getSequence()));
    packet->setReceiveTime(now);
    packet->setSender(from.getIp(), from.getPort());
    reorderList.push(std::move(packet));
}

bool UdpRtpSocket::deliverDue(const RtpPacketCallback& deliver) {
    if (!reorderList.hasDue(clock())) {
        return false;
    }
    auto packet = reorderList.pop();
    deliverPacket(*packet, deliver);
    return true;
}

// Hands out every held packet whether it is due or not, and returns how many there were.
int UdpRtpSocket::flush(const RtpPacketCallback& deliver) {
    int count = 0;
    while (auto packet = reorderList.pop()) {
        deliverPacket(*packet, deliver);
        ++count;
    }
    return count;
}

void UdpRtpSocket::deliverPacket(const rtp::RtpReceivedPacket& packet,
                                 const RtpPacketCallback& deliver) {
    RtpPacket out = toRtpPacket(packet.getHeader());
    // With an empty callback the packet is still removed from the list, so it is lost.
    if (deliver) {
        deliver(out);
    }
}

}  // namespace av

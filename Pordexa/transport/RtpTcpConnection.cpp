/*
 * Frames RTP packets on one TCP connection behind a 2-byte length. A send first pushes out any
 * kept remainder of an earlier frame, waiting on the waker only for that. It then writes prefix,
 * header and payload in one gather call and keeps whatever the system did not take in pending. A
 * receive reads what the socket has into a StreamFrameReader and hands out complete frames one at
 * a time, so buffered frames come out before the socket is waited on again.
 */
#include "RtpTcpConnection.h"

#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

#include "ClockTime.h"
#include "SocketUtil.h"

namespace av {

namespace {

// The length prefix and the fixed RTP header share one stack buffer, so a two-part gather write
// covers a whole frame.
constexpr size_t kPrefixSize = 2 + rtp::RtpHeader::kFixedSize;

}  // namespace

RtpTcpConnection::RtpTcpConnection(const comn::Socket& s) { socket.attach(s); }

RtpTcpConnection::~RtpTcpConnection() { socket.close(); }

void RtpTcpConnection::shutdown() { socket.shutdown(SHUT_RDWR); }

bool RtpTcpConnection::writePending(comn::SocketWaker& waker, int timeoutMs, bool& broken) {
    // The deadline counts from entry, so each later wait gets only what is left of timeoutMs.
    const uint64_t deadline = comn::ClockTime::now() + static_cast<uint64_t>(timeoutMs);
    while (hasPending()) {
        const int n = socket.send(pending.data() + pendingOffset,
                                  static_cast<int>(pending.size() - pendingOffset), MSG_DONTWAIT);
        if (n > 0) {
            pendingOffset += static_cast<size_t>(n);
            continue;
        }
        // Would-block, EINTR and a zero-byte write fall through to waiting for room; any other
        // error marks the connection broken.
        if (n < 0 && !comn::isWouldBlock(errno) && errno != EINTR) {
            broken = true;
            return false;
        }
        const uint64_t now = comn::ClockTime::now();
        // A false waitWrite, from a time-out or the waker's wake, leaves the rest pending and
        // reports busy, not broken.
        if (now >= deadline || !waker.waitWrite(socket, static_cast<int>(deadline - now))) {
            return false;
        }
    }
    pending.clear();
    pendingOffset = 0;
    return true;
}

RtpTcpConnection::SendResult RtpTcpConnection::send(const uint8_t* rtpHeader,
                                                    const uint8_t* payload, size_t size,
                                                    comn::SocketWaker& waker, int timeoutMs) {
    bool broken = false;
    // A negative time-out becomes 0: one try at the remainder without waiting.
    if (!writePending(waker, timeoutMs < 0 ? 0 : timeoutMs, broken)) {
        return broken ? kBroken : kBusy;
    }
    uint8_t prefix[kPrefixSize];
    // The length counts header and payload but not its own 2 bytes: a 100-byte payload gives 112.
    rtp::writeUint16(prefix, static_cast<uint16_t>(rtp::RtpHeader::kFixedSize + size));
    std::copy(rtpHeader, rtpHeader + rtp::RtpHeader::kFixedSize, prefix + 2);
    struct iovec parts[2] = {{prefix, sizeof(prefix)}, {const_cast<uint8_t*>(payload), size}};
    // An empty payload sends the prefix part alone.
    int n = socket.send(parts, size > 0 ? 2 : 1, MSG_DONTWAIT);
    if (n < 0) {
        if (!comn::isWouldBlock(errno) && errno != EINTR) {
            return kBroken;
        }
        // A would-block counts as 0 bytes written, so the whole frame is kept and the packet is
        // still reported taken.
        n = 0;
    }
    // What the system did not take is kept and goes out first next time.
    const size_t written = static_cast<size_t>(n);
    if (written < sizeof(prefix) + size) {
        // With the 14-byte prefix and 100 payload bytes, writing 8 keeps the last 6 prefix bytes
        // and all 100 payload bytes; writing 20 keeps the payload from byte 6 on.
        if (written < sizeof(prefix)) {
            pending.assign(prefix + written, prefix + sizeof(prefix));
            pending.insert(pending.end(), payload, payload + size);
        } else {
            pending.assign(payload + (written - sizeof(prefix)), payload + size);
        }
        pendingOffset = 0;
    }
    return kTaken;
}

RtpTcpConnection::ReceiveResult RtpTcpConnection::takeFrame(rtp::RtpHeader& header) {
    const uint8_t* frame = nullptr;
    size_t length = 0;
    switch (reader.next(frame, length)) {
        case rtp::StreamFrameReader::kFrame:
            // A frame that is no RTP packet is dropped; the framing still holds.
            return header.parse(frame, length) ? kPacket : kNothing;
        case rtp::StreamFrameReader::kBadFrame:
            // A bad length breaks the framing for good, so the connection is reported closed.
            return kClosed;
        default:
            return kNothing;
    }
}

RtpTcpConnection::ReceiveResult RtpTcpConnection::receive(rtp::RtpHeader& header,
                                                          comn::SocketWaker& waker, int timeoutMs) {
    const ReceiveResult held = takeFrame(header);
    // A frame or framing failure already in the buffer is returned without touching the socket; a
    // failed wait returns kNothing.
    if (held != kNothing || !waker.waitRead(socket, timeoutMs)) {
        return held;
    }
    uint8_t* into = reader.space();
    const int n = socket.recv(into, static_cast<int>(reader.spaceLeft()), MSG_DONTWAIT);
    // A read of 0 bytes is the peer's orderly close.
    if (n == 0) {
        return kClosed;
    }
    if (n < 0) {
        return comn::isWouldBlock(errno) || errno == EINTR ? kNothing : kClosed;
    }
    reader.commit(static_cast<size_t>(n));
    // One read may bring several frames; only the first goes out now, and the rest go out on later
    // calls through takeFrame above.
    return takeFrame(header);
}

}  // namespace av

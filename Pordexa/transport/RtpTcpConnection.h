#pragma once

#include <cstdint>
#include <vector>

#include "RtpHeader.h"
#include "Socket.h"
#include "SocketWaker.h"
#include "StreamFrameReader.h"

namespace av {

/// One TCP connection that carries RTP packets, each behind its 2-byte big-endian
/// length (RFC 4571). A frame that the system does not take whole is kept and
/// written first by the next send, so a frame once taken is never sent twice.
///
/// Concurrency: the sockets share a connection through a shared pointer: one send
/// thread sends, one receive thread receives, and any thread may shut it down
/// (which wakes both); the descriptor is closed when the last holder lets go, so no
/// thread ever uses a descriptor number that was given to another file.
class RtpTcpConnection {
public:
    enum SendResult {
        kTaken,   ///< written, or its rest kept for the next send
        kBusy,    ///< an earlier frame is still not written: the packet was not taken
        kBroken,  ///< the connection failed
    };
    enum ReceiveResult {
        kPacket,   ///< one RTP packet is in `header`
        kNothing,  ///< nothing complete yet (time-out, wake, part of a frame, a bad packet)
        kClosed,   ///< the peer closed, the connection failed or framing broke
    };

    /// Takes an open socket over (connected or connecting).
    explicit RtpTcpConnection(const comn::Socket& socket);
    RtpTcpConnection(const RtpTcpConnection&) = delete;
    RtpTcpConnection& operator=(const RtpTcpConnection&) = delete;
    ~RtpTcpConnection();

    comn::Socket& getSocket() { return socket; }
    /// Shuts both directions down: every wait on the connection returns.
    void shutdown();

    /// Writes the 12-byte RTP header and the payload behind their length, after
    /// the rest of an earlier frame. Waits for room up to timeoutMs (through waker,
    /// whose wake ends the wait) only while an earlier frame is pending.
    SendResult send(const uint8_t* rtpHeader, const uint8_t* payload, size_t size,
                    comn::SocketWaker& waker, int timeoutMs);
    /// True while part of a frame waits to be written.
    bool hasPending() const { return pendingOffset < pending.size(); }

    /// Hands out a frame already read, or waits up to timeoutMs (through waker) for
    /// input and reads what the system has. On kPacket, `header` points into the
    /// connection's buffer until the next receive.
    ReceiveResult receive(rtp::RtpHeader& header, comn::SocketWaker& waker, int timeoutMs);

private:
    bool writePending(comn::SocketWaker& waker, int timeoutMs, bool& broken);
    ReceiveResult takeFrame(rtp::RtpHeader& header);

    comn::Socket socket;
    std::vector<uint8_t> pending;
    size_t pendingOffset = 0;
    rtp::StreamFrameReader reader;
};

}  // namespace av

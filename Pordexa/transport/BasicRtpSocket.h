#pragma once

#include <mutex>

#include "RtpSocket.h"
#include "RtpSourceFilter.h"
#include "RtpTcpConnection.h"
#include "SockAddr.h"

namespace av {

/// What every RTP socket shares: the peer address, the SSRC, the number of the next
/// packet sent (1 at first, kept across close), the connection-state callback and
/// the filter that takes media from the peer only.
///
/// Concurrency: `lock` guards peer, ssrc and the callback (and the TCP sockets'
/// state); it is a plain mutex: nothing is called while it is held. The sequence
/// counter belongs to the send thread.
class BasicRtpSocket : public RtpSocket {
public:
    BasicRtpSocket() = default;
    BasicRtpSocket(const BasicRtpSocket&) = delete;
    BasicRtpSocket& operator=(const BasicRtpSocket&) = delete;

    /// peer := (ip, port), or emptied (port 0) for a null or empty ip; media is
    /// then taken from that IP only (from the first sender while none is set).
    /// False when the ip text is not an address (the peer is then emptied). Any
    /// thread; takes the lock.
    bool setPeer(const char* ip, int port) override;
    void setCallback(RtpStateCallback callback) override;
    void setOption(int) override {}
    void setSsrc(uint32_t value) override;
    /// One send after the other.
    int sendMany(const RtpPacket* packets, int count, int timeoutMs) override;

protected:
    /// Calls the state callback, when one is set, outside the lock.
    void fireState(int state);
    /// The peer and SSRC as one consistent copy; takes the lock.
    void getPeer(comn::SockAddr& to, uint32_t& ssrcOut);
    /// The number of the next packet sent; the counter then grows by one.
    uint16_t takeSequence() { return sequence++; }
    /// Writes the packet's 12-byte header with the socket's SSRC and the number of
    /// the next packet (not taken yet) into out; `to` := the peer. Send thread.
    void writeHeader(const RtpPacket& packet, uint8_t* out, comn::SockAddr& to);
    /// Hands a received packet to deliver when its SSRC is the active one. True
    /// when handed out. Receive thread.
    bool deliverReceived(const rtp::RtpHeader& header, const RtpPacketCallback& deliver);
    /// One packet over a TCP connection; numbered (the counter grows) when taken.
    RtpTcpConnection::SendResult sendFrame(RtpTcpConnection& conn, const RtpPacket& packet,
                                           comn::SocketWaker& waker, int timeoutMs);
    /// Receives over a TCP connection and hands a packet of the active SSRC out.
    RtpTcpConnection::ReceiveResult receiveFrame(RtpTcpConnection& conn,
                                                 const RtpPacketCallback& deliver,
                                                 comn::SocketWaker& waker, int timeoutMs);

    std::mutex lock;
    RtpStateCallback stateCallback;
    uint32_t ssrc = 1;
    uint16_t sequence = 1;
    comn::SockAddr peer;
    bool hasPeer = false;
    RtpSourceFilter sourceFilter;
};

}  // namespace av

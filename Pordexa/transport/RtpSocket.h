#pragma once

#include <cstdint>
#include <functional>

#include "NetAddress.h"
#include "RtpHeader.h"
#include "RtpPacker.h"
#include "RtpPacket.h"

namespace av {

class RtpSocket;

/// Hears a socket's connection state: 0 disconnected, 1 connecting, 2 connected.
using RtpStateCallback = std::function<void(RtpSocket*, int)>;

/// Moves RTP packets between the kit and one peer over one transport (UDP, UDP
/// with RTCP, passive or active TCP). The packets a socket sends are numbered by
/// the socket itself, from 1; received packets are handed out in sequence order.
///
/// Concurrency: one thread sends (a channel's send thread) while another receives
/// (its receive thread); setPeer, setSsrc, setCallback and wakeup may come from any
/// thread. open and close belong to the owner while neither thread uses the socket.
class RtpSocket {
public:
    virtual ~RtpSocket() = default;
    /// Binds locally; port 0 takes ports from the RtpPort pool. True when bound.
    virtual bool open(const char* ip, int port) = 0;
    /// Releases everything; the socket may be opened again.
    virtual void close() = 0;
    virtual bool isOpen() = 0;
    /// The bound address and port.
    virtual NetAddress getLocalAddr() = 0;
    /// Where packets go (and, for TCP, whom to connect); a null or empty ip empties
    /// the peer. Media is then taken only from that peer's address.
    virtual bool setPeer(const char* ip, int port) = 0;
    /// Sends one packet, waiting up to timeoutMs where the transport must (a TCP
    /// connection). True when the packet was sent or taken for sending.
    virtual bool send(const RtpPacket& packet, int timeoutMs) = 0;
    /// Sends packets in order as send does (the packets of one frame), several per
    /// system call where the transport can. How many were sent or taken: those
    /// before the first that failed.
    virtual int sendMany(const RtpPacket* packets, int count, int timeoutMs) = 0;
    /// Waits up to timeoutMs for input and hands at most one packet, in sequence
    /// order, to `deliver`. True when one was handed out (the socket over the RTP
    /// session: true after every wait).
    virtual bool recv(const RtpPacketCallback& deliver, int timeoutMs) = 0;
    /// Hands every packet still held back for ordering to `deliver`, in order; the
    /// end of a stream. Returns how many. Called by the receive thread as it stops.
    virtual int flush(const RtpPacketCallback& deliver) = 0;
    /// Stores the connection-state callback (called outside the socket's lock).
    virtual void setCallback(RtpStateCallback callback) = 0;
    /// Does nothing in every socket.
    virtual void setOption(int option) = 0;
    /// UDP: the same as isOpen; TCP: a connection is up.
    virtual bool isConnected() = 0;
    /// The SSRC written into sent packets.
    virtual void setSsrc(uint32_t ssrc) = 0;
    /// Makes a waiting recv return early (or the next one, when none waits).
    virtual void wakeup() = 0;
};

/// The record of a received packet that sockets hand out: its payload and header
/// fields; the bytes stay those of `header`'s packet.
inline RtpPacket toRtpPacket(const rtp::RtpHeader& header) {
    RtpPacket out;
    out.data = header.payload;
    out.size = static_cast<int32_t>(header.payloadLength);
    out.timestamp = header.timestamp;
    out.marker = header.marker ? 1 : 0;
    out.payloadType = header.payloadType;
    out.sequence = header.sequence;
    return out;
}

}  // namespace av

#pragma once

#include <sys/socket.h>
#include <sys/uio.h>

#include <functional>
#include <vector>

#include "BasicRtpSocket.h"
#include "ClockTime.h"
#include "RtpPacketList.h"
#include "SequenceExtender.h"
#include "Socket.h"
#include "SocketWaker.h"

namespace av {

/// RTP over plain UDP, the header written and read by the kit itself. Sends go out
/// at once, each as one datagram of the 12-byte header and the payload gathered by
/// the system (no copy); the sender paces them (RtpSendLoop). Received datagrams
/// are read as RFC 3550 says, taken from the peer's IP and one SSRC only, and held
/// back in sequence order until 16 wait or the first has waited
/// RtpPacketList::kHoldMs; close drops what is held, flush hands it out.
///
/// Concurrency: see RtpSocket. send uses the sequence counter without a lock (one
/// send thread); recv and flush use the held packets without a lock (one receive
/// thread); wakeup may come from any thread.
class UdpRtpSocket : public BasicRtpSocket {
public:
    /// Received datagrams larger than this are dropped whole.
    static constexpr int kMaxDatagram = 1500;

    /// clock gives the milliseconds that holding is measured on.
    explicit UdpRtpSocket(std::function<uint64_t()> clock = &comn::ClockTime::now);
    ~UdpRtpSocket() override;

    /// Binds ip (empty: every address) at port, or at up to RtpPort::count() + 1
    /// ports of the pool for port 0; 4 MB socket buffers asked for. The port is
    /// bound exclusively (no address reuse), so two sockets never share one.
    bool open(const char* ip, int port) override;
    void close() override;
    bool isOpen() override { return socket.isOpen(); }
    NetAddress getLocalAddr() override;
    /// Not open: false. No peer: true, nothing sent, the counter kept.
    bool send(const RtpPacket& packet, int timeoutMs) override;
    /// The packets go out in one system call (sendmmsg), the bytes on the wire
    /// those of one send after the other.
    int sendMany(const RtpPacket* packets, int count, int timeoutMs) override;
    bool recv(const RtpPacketCallback& deliver, int timeoutMs) override;
    int flush(const RtpPacketCallback& deliver) override;
    bool isConnected() override { return isOpen(); }
    void wakeup() override { waker.wake(); }

private:
    /// Reads one datagram and keeps it when it is media of the active source.
    void receiveOne();
    /// Hands out the first held packet when 16 are held or it waited long enough.
    bool deliverDue(const RtpPacketCallback& deliver);
    static void deliverPacket(const rtp::RtpReceivedPacket& packet,
                              const RtpPacketCallback& deliver);

    std::function<uint64_t()> clock;
    comn::Socket socket;
    comn::SockAddr localAddr;
    comn::SocketWaker waker;
    RtpPacketList reorderList{16};
    rtp::SequenceExtender extender;
    // The messages of one sendMany, kept from call to call (send thread only).
    std::vector<uint8_t> headers;
    std::vector<struct iovec> pieces;
    std::vector<struct mmsghdr> messages;
};

/// Binds s at (ip, port), or at up to RtpPort::count() + 1 pool ports for port 0.
/// True when bound; `bound` then holds the address. Shared by the UDP and TCP sockets.
bool bindRtpPort(comn::Socket& s, const char* ip, int port, comn::SockAddr& bound);

/// Asks for 4 MB send and receive buffers (down to 256 KB); a refusal is ignored.
void askForLargeBuffers(comn::Socket& s);

}  // namespace av

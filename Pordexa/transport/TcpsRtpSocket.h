#pragma once

#include <atomic>
#include <memory>

#include "BasicRtpSocket.h"
#include "RtpTcpConnection.h"
#include "SocketWaker.h"
#include "Thread.h"

namespace av {

/// RTP over a TCP connection that the peer makes to the kit (the device is
/// passive): it listens, and its accept thread takes the connection that comes in.
/// Once the peer's IP is known (given by setPeer, or that of the first
/// connection), a later connection from that IP replaces the current one and
/// connections from elsewhere are refused. Without a connection, send fails at once
/// and recv waits for one, so nobody spins while the platform is away.
///
/// Concurrency: see RtpSocket. The accept thread installs and replaces the
/// connection under the lock; send and receive take a shared pointer to it, so a
/// connection replaced under them is closed only once they let go.
class TcpsRtpSocket : public BasicRtpSocket, public comn::Thread {
public:
    TcpsRtpSocket() = default;
    ~TcpsRtpSocket() override;

    /// Listens at (ip, port), or for port 0 at a pool port on every address, and
    /// starts the accept thread.
    bool open(const char* ip, int port) override;
    /// Stops the accept thread and closes the listener and the connection.
    void close() override;
    bool isOpen() override { return listenSocket.isOpen(); }
    NetAddress getLocalAddr() override;
    /// Records the peer's IP (only connections from it are taken); connects nothing.
    bool setPeer(const char* ip, int port) override;
    bool send(const RtpPacket& packet, int timeoutMs) override;
    bool recv(const RtpPacketCallback& deliver, int timeoutMs) override;
    int flush(const RtpPacketCallback&) override { return 0; }
    bool isConnected() override;
    /// Ends the waits of send and receive; the connection stays.
    void wakeup() override;
    /// Wakes the accept thread (its stop).
    void interrupt() override { acceptWaker.wake(); }

protected:
    int run() override;

private:
    using ConnectionPtr = std::shared_ptr<RtpTcpConnection>;

    ConnectionPtr current();
    /// Takes one incoming connection when it comes from the peer.
    void acceptOne();
    void drop(const ConnectionPtr& gone);

    comn::Socket listenSocket;
    comn::SockAddr localAddr;
    ConnectionPtr connection;  // under lock
    comn::SocketWaker acceptWaker;
    comn::SocketWaker sendWaker;
    comn::SocketWaker recvWaker;
};

}  // namespace av

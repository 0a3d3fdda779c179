#pragma once

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>

#include "BasicRtpSocket.h"
#include "RtpTcpConnection.h"
#include "SocketWaker.h"

namespace av {

/// RTP over a TCP connection that the kit makes to the peer (the platform waits
/// for it: the device is active). The connection is made by the first send or
/// receive; when it fails or the peer closes it, the next try comes no sooner than
/// kRetryMs after the one before, on a fresh socket bound to the same local port
/// where possible, so a peer that is gone costs no busy loop.
///
/// Concurrency: see RtpSocket. One thread connects at a time (the other waits for
/// it, up to its own time-out); the connection is shared through a shared pointer,
/// so either thread may drop it while the other still uses it. wakeup ends the
/// waits of both threads.
class TcpcRtpSocket : public BasicRtpSocket {
public:
    static constexpr uint64_t kRetryMs = 1000;

    TcpcRtpSocket();
    ~TcpcRtpSocket() override;

    bool open(const char* ip, int port) override;
    void close() override;
    bool isOpen() override { return opened.load(); }
    NetAddress getLocalAddr() override;
    bool setPeer(const char* ip, int port) override;
    /// Connects first when needed (waiting up to timeoutMs); true when the frame was
    /// taken (a part the system did not take yet goes out first next time).
    bool send(const RtpPacket& packet, int timeoutMs) override;
    bool recv(const RtpPacketCallback& deliver, int timeoutMs) override;
    int flush(const RtpPacketCallback&) override { return 0; }
    bool isConnected() override;
    void wakeup() override;

private:
    using ConnectionPtr = std::shared_ptr<RtpTcpConnection>;

    /// The connection once it is up, after connecting when needed; null when it is
    /// not up within timeoutMs (or a wake came).
    ConnectionPtr checkConnect(int timeoutMs, comn::SocketWaker& waker);
    /// Starts a connect on the connection's socket, or a fresh one after a failure.
    /// Called with the connect lock held.
    ConnectionPtr startConnect(const comn::SockAddr& to);
    /// Makes and binds a socket for a new connection; false when none can be made.
    bool makeSocket(comn::Socket& out, const char* ip, int port);
    /// Drops a connection that failed or was closed by the peer.
    void lose(const ConnectionPtr& failed);
    void setState(int value);

    std::atomic<bool> opened{false};
    comn::SockAddr localAddr;
    ConnectionPtr connection;  // under lock
    int state = 0;             // under lock
    bool needFreshSocket = false;
    uint64_t nextTry = 0;  // under lock
    // One thread connects at a time; the other waits for it (a flag and a condition
    // instead of a timed mutex, whose timed lock ThreadSanitizer cannot follow).
    std::mutex connectLock;
    std::condition_variable connectDone;
    bool connecting = false;
    comn::SocketWaker sendWaker;
    comn::SocketWaker recvWaker;
};

}  // namespace av

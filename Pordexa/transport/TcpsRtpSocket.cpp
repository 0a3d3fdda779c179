/*
 * Runs the passive TCP side of RTP. open binds and listens on a non-blocking socket and starts the
 * accept thread; its run loop waits on the listener and passes each ready connection to acceptOne.
 * acceptOne swaps the shared connection under the lock, shuts the old one down outside it and
 * reports the state change. send and recv copy the shared pointer under the lock and then work on
 * their copy without it. A broken send or a closed receive drops the connection only while it is
 * still the current one.
 */
#include "TcpsRtpSocket.h"

#include <sys/socket.h>

#include "CLog.h"
#include "UdpRtpSocket.h"

namespace av {

namespace {

constexpr int kBacklog = 1024;
// Bounds each accept wait, so run rechecks isStopRequested at least once a second even when no
// wake comes.
constexpr int kAcceptWaitMs = 1000;

}  // namespace

TcpsRtpSocket::~TcpsRtpSocket() { close(); }

bool TcpsRtpSocket::open(const char* ip, int port) {
    CLog::info("TcpsRtpSocket::open. %s:%d\n", ip != nullptr ? ip : "", port);
    // Closes any earlier listener, thread and connection first, so open may be called again on the
    // same object.
    close();
    if (!listenSocket.open(SOCK_STREAM)) {
        return false;
    }
    listenSocket.setReuseAddr();
    // Non-blocking, so accept in acceptOne returns at once when nothing is pending; acceptOne then
    // sees a closed socket and returns.
    listenSocket.setNonBlocking(true);
    // A pool port is taken on every address: the platform connects to whichever
    // address it was given.
    if (!bindRtpPort(listenSocket, port != 0 ? ip : "0.0.0.0", port, localAddr) ||
        listenSocket.listen(kBacklog) != 0) {
        close();
        return false;
    }
    // The wakers are opened before start, since the accept thread waits on acceptWaker from its
    // first pass.
    acceptWaker.open();
    sendWaker.open();
    recvWaker.open();
    if (!start()) {
        close();
        return false;
    }
    CLog::info("TcpsRtpSocket::open done. port: %d\n", localAddr.getPort());
    return true;
}

void TcpsRtpSocket::close() {
    // The accept thread is stopped before the listener and its waker are closed under it.
    stop();
    listenSocket.close();
    // The connection is taken out under the lock and shut down outside it; a send or recv still
    // holding its own copy keeps the object alive until it lets go.
    ConnectionPtr old;
    {
        std::lock_guard<std::mutex> guard(lock);
        old.swap(connection);
    }
    if (old) {
        old->shutdown();
    }
    acceptWaker.close();
    sendWaker.close();
    recvWaker.close();
    sourceFilter.reset();
}

NetAddress TcpsRtpSocket::getLocalAddr() {
    return NetAddress(localAddr.getIpText(), localAddr.getPort());
}

// Only the IP counts: a passive socket takes the peer's connection from any source port. An empty
// or unreadable IP leaves the filter as it was, and the result is true either way.
bool TcpsRtpSocket::setPeer(const char* ip, int) {
    comn::SockAddr address;
    if (ip != nullptr && ip[0] != '\0' && address.set(ip, 0)) {
        sourceFilter.setPeerIp(address.getIp());
    }
    return true;
}

bool TcpsRtpSocket::isConnected() { return current() != nullptr; }

void TcpsRtpSocket::wakeup() {
    sendWaker.wake();
    recvWaker.wake();
}

TcpsRtpSocket::ConnectionPtr TcpsRtpSocket::current() {
    std::lock_guard<std::mutex> guard(lock);
    return connection;
}

// If the accept thread has already replaced gone, the newer connection stays and nothing is shut
// down here; acceptOne shut the old one itself.
void TcpsRtpSocket::drop(const ConnectionPtr& gone) {
    {
        std::lock_guard<std::mutex> guard(lock);
        if (connection != gone) {
            return;
        }
        connection.reset();
    }
    gone->shutdown();
}

int TcpsRtpSocket::run() {
    while (!isStopRequested()) {
        try {
            if (acceptWaker.waitRead(listenSocket, kAcceptWaitMs)) {
                acceptOne();
            }
        } catch (...) {
            // Only memory can run out here; the next connection is tried again.
        }
    }
    return 0;
}

void TcpsRtpSocket::acceptOne() {
    comn::Socket incoming;
    comn::SockAddr from;
    listenSocket.accept(incoming, &from);
    if (!incoming.isOpen()) {
        return;
    }
    CLog::info("TcpsRtpSocket incoming. %s:%d\n", from.getIpText(), from.getPort());
    // A connection from an IP the filter refuses is closed at once, and the current connection is
    // kept.
    if (!sourceFilter.acceptSender(from.getIp())) {
        incoming.close();
        return;
    }
    askForLargeBuffers(incoming);
    auto fresh = std::make_shared<RtpTcpConnection>(incoming);
    // The old connection is removed and shut down before the new one is installed, so state 0
    // fires before state 2; in between, current() is null and send fails.
    ConnectionPtr old;
    {
        std::lock_guard<std::mutex> guard(lock);
        old.swap(connection);
    }
    if (old) {
        fireState(0);
        old->shutdown();
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        connection = fresh;
    }
    fireState(2);
    // Ends a recv that is waiting for a connection, so it picks up the new one without sitting out
    // its time-out.
    recvWaker.wake();
}

bool TcpsRtpSocket::send(const RtpPacket& packet, int timeoutMs) {
    ConnectionPtr conn = current();
    if (!conn) {
        return false;
    }
    const auto result = sendFrame(*conn, packet, sendWaker, timeoutMs);
    // Only kBroken drops the connection; any other failure keeps it for the next send, and only
    // kTaken counts as success.
    if (result == RtpTcpConnection::kBroken) {
        drop(conn);
    }
    return result == RtpTcpConnection::kTaken;
}

bool TcpsRtpSocket::recv(const RtpPacketCallback& deliver, int timeoutMs) {
    ConnectionPtr conn = current();
    if (!conn) {
        // Nobody connected yet (or the peer left): wait for the accept thread.
        recvWaker.wait(nullptr, 0, timeoutMs);
        // The wait uses the waker alone and no socket; even when an accept wakes it, this call
        // returns false and the caller's next recv finds the connection.
        return false;
    }
    const auto result = receiveFrame(*conn, deliver, recvWaker, timeoutMs);
    // Only kClosed drops the connection; the result is true only when a packet was delivered.
    if (result == RtpTcpConnection::kClosed) {
        drop(conn);
    }
    return result == RtpTcpConnection::kPacket;
}

}  // namespace av

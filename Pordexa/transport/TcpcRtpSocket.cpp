/*
 * RTP socket over an active TCP connection: open binds a non-blocking stream socket, and the first
 * send or receive connects it to the peer. checkConnect lets one thread at a time move the state
 * (0 none, 1 connecting, 2 connected) toward 2 within the caller's time-out, spacing tries by
 * kRetryMs. lose drops a failed connection, and the next try makes a fresh socket on the same
 * local port when it can. Connections are shared pointers, so a thread keeps its copy usable while
 * another replaces it.
 */
#include "TcpcRtpSocket.h"

#include <sys/socket.h>

#include <cerrno>

#include "CLog.h"
#include "ClockTime.h"
#include "UdpRtpSocket.h"

namespace av {

TcpcRtpSocket::TcpcRtpSocket() = default;

TcpcRtpSocket::~TcpcRtpSocket() { close(); }

// Address reuse is set before the bind so a recently used port can be bound again; non-blocking
// lets connect return at once.
bool TcpcRtpSocket::makeSocket(comn::Socket& out, const char* ip, int port) {
    comn::SockAddr bound;
    if (!out.open(SOCK_STREAM)) {
        return false;
    }
    out.setReuseAddr();
    out.setNonBlocking(true);
    askForLargeBuffers(out);
    if (!bindRtpPort(out, ip, port, bound)) {
        out.close();
        return false;
    }
    // Only localAddr is written under the lock here; the caller installs the socket.
    std::lock_guard<std::mutex> guard(lock);
    localAddr = bound;
    return true;
}

bool TcpcRtpSocket::open(const char* ip, int port) {
    CLog::debug("TcpcRtpSocket::open. %s. %s:%d\n", CLog::timeString(), ip != nullptr ? ip : "",
                port);
    close();
    comn::Socket s;
    if (!makeSocket(s, ip, port)) {
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(lock);
        connection = std::make_shared<RtpTcpConnection>(s);
        // The state is set to 0 directly, without firing the callback.
        state = 0;
        needFreshSocket = false;
        nextTry = 0;
    }
    sendWaker.open();
    recvWaker.open();
    opened = true;
    return true;
}

void TcpcRtpSocket::close() {
    // The exchange makes close act once, even when called twice or from two threads, and do
    // nothing before open.
    if (!opened.exchange(false)) {
        return;
    }
    CLog::debug("TcpcRtpSocket::close. %s\n", CLog::timeString());
    ConnectionPtr old;
    {
        std::lock_guard<std::mutex> guard(lock);
        old.swap(connection);
        state = 0;
    }
    if (old) {
        // Shutdown wakes threads still waiting on the old connection; its descriptor closes when
        // their copies are gone.
        old->shutdown();
    }
    sendWaker.close();
    recvWaker.close();
    sourceFilter.reset();
}

NetAddress TcpcRtpSocket::getLocalAddr() {
    std::lock_guard<std::mutex> guard(lock);
    return NetAddress(localAddr.getIpText(), localAddr.getPort());
}

bool TcpcRtpSocket::setPeer(const char* ip, int port) {
    CLog::info("TcpcRtpSocket::setPeer %s:%d", ip != nullptr ? ip : "", port);
    BasicRtpSocket::setPeer(ip, port);
    return true;
}

bool TcpcRtpSocket::isConnected() {
    std::lock_guard<std::mutex> guard(lock);
    return opened.load() && state == 2;
}

void TcpcRtpSocket::wakeup() {
    sendWaker.wake();
    recvWaker.wake();
}

void TcpcRtpSocket::setState(int value) {
    bool changed = false;
    {
        std::lock_guard<std::mutex> guard(lock);
        changed = state != value;
        state = value;
    }
    if (changed) {
        fireState(value);
    }
}

void TcpcRtpSocket::lose(const ConnectionPtr& failed) {
    {
        std::lock_guard<std::mutex> guard(lock);
        // Only the current connection can be lost, and only once: a report about a replaced or
        // already lost connection changes nothing, so one failure fires one callback.
        if (connection != failed || state == 0) {
            return;
        }
        state = 0;
        needFreshSocket = true;
        nextTry = comn::ClockTime::now() + kRetryMs;
    }
    failed->shutdown();
    fireState(0);
}

TcpcRtpSocket::ConnectionPtr TcpcRtpSocket::startConnect(const comn::SockAddr& to) {
    bool fresh = false;
    comn::SockAddr local;
    {
        std::lock_guard<std::mutex> guard(lock);
        fresh = needFreshSocket;
        local = localAddr;
        // The next try time is set here too, so attempts stay spaced even when connect fails at
        // once.
        nextTry = comn::ClockTime::now() + kRetryMs;
    }
    if (fresh) {
        // A socket whose connect failed or ended cannot connect again: a new one
        // takes the same local port when it is free, else one from the pool.
        comn::Socket s;
        const std::string ip = local.getIpText();
        // When the old local port cannot be bound again, port 0 takes one from the pool.
        if (!makeSocket(s, ip.c_str(), local.getPort()) && !makeSocket(s, ip.c_str(), 0)) {
            return nullptr;
        }
        std::lock_guard<std::mutex> guard(lock);
        connection = std::make_shared<RtpTcpConnection>(s);
        needFreshSocket = false;
    }
    ConnectionPtr current;
    {
        std::lock_guard<std::mutex> guard(lock);
        current = connection;
    }
    if (!current) {
        return nullptr;
    }
    // On a non-blocking connect, 0 means connected, EINPROGRESS means pending and anything else
    // failed; a failure passes through state 1 first, so the callback sees connecting and then
    // disconnected.
    if (current->getSocket().connect(to) == 0) {
        setState(2);
    } else if (errno == EINPROGRESS) {
        setState(1);
    } else {
        setState(1);
        lose(current);
    }
    return current;
}

TcpcRtpSocket::ConnectionPtr TcpcRtpSocket::checkConnect(int timeoutMs, comn::SocketWaker& waker) {
    const int budget = timeoutMs < 0 ? 0 : timeoutMs;
    const uint64_t deadline = comn::ClockTime::now() + static_cast<uint64_t>(budget);
    {
        std::unique_lock<std::mutex> guard(connectLock);
        // connectLock lets one thread at a time, of send and receive, run the connect steps; a
        // thread that does not get its turn within the budget returns null.
        if (!connectDone.wait_for(guard, std::chrono::milliseconds(budget),
                                  [this] { return !connecting; })) {
            return nullptr;
        }
        connecting = true;
    }
    // Whatever way the check ends, the next thread may connect.
    struct Release {
        TcpcRtpSocket& socket;
        ~Release() {
            std::lock_guard<std::mutex> guard(socket.connectLock);
            socket.connecting = false;
            socket.connectDone.notify_all();
        }
    } release{*this};
    while (opened.load()) {
        comn::SockAddr to;
        uint32_t unused = 0;
        // The peer is read again each round, so a setPeer from another thread applies to the next
        // try.
        getPeer(to, unused);
        int current = 0;
        uint64_t retryAt = 0;
        ConnectionPtr conn;
        {
            std::lock_guard<std::mutex> guard(lock);
            current = state;
            retryAt = nextTry;
            conn = connection;
        }
        if (current == 2) {
            return conn;
        }
        const uint64_t now = comn::ClockTime::now();
        if (now >= deadline) {
            return nullptr;
        }
        // Port 0 means no peer is set yet.
        if (to.getPort() == 0 || (current == 0 && now < retryAt)) {
            // No peer yet, or the last try was too recent: wait instead of spinning.
            const uint64_t until = to.getPort() == 0 || retryAt > deadline ? deadline : retryAt;
            waker.wait(nullptr, 0, static_cast<int>(until - now));
            // Coming back before the wait's end is taken as a wake, so the call ends instead of
            // trying again.
            if (comn::ClockTime::now() < until) {
                return nullptr;  // woken
            }
            continue;
        }
        if (current == 0) {
            conn = startConnect(to);
            // The loop runs again to read the state this try left: connected, connecting, or lost
            // with a later retry.
            continue;
        }
        // A connect is under way: wait for its outcome.
        if (!conn || !waker.waitWrite(conn->getSocket(), static_cast<int>(deadline - now))) {
            return nullptr;
        }
        // Writable means the connect finished; waitConnect(0) then tells whether it succeeded.
        if (conn->getSocket().waitConnect(0) == 1) {
            setState(2);
        } else {
            lose(conn);
        }
    }
    return nullptr;
}

bool TcpcRtpSocket::send(const RtpPacket& packet, int timeoutMs) {
    ConnectionPtr conn = checkConnect(timeoutMs, sendWaker);
    if (!conn) {
        CLog::warning("TcpcRtpSocket::send. %s. checkConnect failed. \n", CLog::timeString());
        return false;
    }
    switch (sendFrame(*conn, packet, sendWaker, timeoutMs)) {
        case RtpTcpConnection::kTaken:
            return true;
        // Busy keeps the connection: an earlier frame still pending is no failure.
        case RtpTcpConnection::kBusy:
            CLog::warning("TcpcRtpSocket::send. %s. failed flush.\n", CLog::timeString());
            return false;
        default:
            // Any other result is a broken connection, dropped so that a later call connects
            // again.
            lose(conn);
            return false;
    }
}

bool TcpcRtpSocket::recv(const RtpPacketCallback& deliver, int timeoutMs) {
    ConnectionPtr conn = checkConnect(timeoutMs, recvWaker);
    if (!conn) {
        return false;
    }
    const auto result = receiveFrame(*conn, deliver, recvWaker, timeoutMs);
    // Only kClosed drops the connection; kNothing keeps it for the next call.
    if (result == RtpTcpConnection::kClosed) {
        lose(conn);
    }
    return result == RtpTcpConnection::kPacket;
}

}  // namespace av

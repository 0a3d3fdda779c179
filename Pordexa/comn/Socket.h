#pragma once

#include <sys/uio.h>

#include <atomic>
#include <cstdint>

#include "SockAddr.h"

struct mmsghdr;

namespace comn {

/// The system's socket descriptor.
using SocketHandle = int;

/// The descriptor of a closed Socket.
constexpr SocketHandle kInvalidSocket = -1;

/// One IPv4 socket descriptor with thin calls over the POSIX socket API. Each
/// call maps to one system call (or a short loop of them) and gives its result:
/// 0 or a byte count on success, -1 with errno set on failure (bool results:
/// false with errno set). Nothing throws. Sends never raise SIGPIPE.
///
/// Copying copies the descriptor; only close() closes it, so of several copies
/// exactly one owner closes. There is no lock: a socket is used by its owner.
/// The one call meant for another thread is close(): it shuts both directions
/// down, which wakes a thread blocked in recv, accept, connect or a wait on this
/// same object (closing alone would leave it blocked), waits until such calls
/// have returned, then closes the descriptor, so that no call of this object
/// ever reaches a descriptor number that the system has given to another file.
/// Calls that began after close() fail with EBADF. Two concurrent close() calls
/// close once. Calls made through a copy, or with getHandle(), are not waited for.
class Socket {
public:
    /// A closed socket (kInvalidSocket).
    Socket();
    Socket(const Socket& other);
    Socket& operator=(const Socket& other);

    /// Takes the descriptor over; the one held before is neither closed nor
    /// shut down.
    void attach(SocketHandle handle);
    void attach(const Socket& other);

    /// The descriptor, kInvalidSocket while closed.
    SocketHandle getHandle() const;

    /// True while a descriptor is held.
    bool isOpen() const;

    /// Creates a new IPv4 socket of type (SOCK_STREAM or SOCK_DGRAM), protocol
    /// 0, not inherited by child processes. True when created. A descriptor
    /// held before is not closed.
    bool open(int type);

    /// When open: becomes closed, shuts down both directions, waits for the
    /// calls in progress on this object to return, closes the descriptor.
    /// Nothing on a closed socket. May be called from any thread (see class comment).
    void close();

    /// Binds to addr. 0, or -1 (EINVAL for an invalid addr).
    int bind(const SockAddr& addr);

    /// Starts listening with backlog. 0 or -1.
    int listen(int backlog);

    /// Accepts a connection into out (closed on failure); writes the peer's
    /// address into peer when not null. A non-blocking listener gives a
    /// non-blocking connection. Returns out.
    Socket& accept(Socket& out, SockAddr* peer);

    /// Connects to addr (or to host:port, parsed as SockAddr::set does; may
    /// block on the name service). 0, or -1 (EINPROGRESS for a non-blocking
    /// connect under way: see waitConnect; EINVAL for an invalid address).
    int connect(const SockAddr& addr);
    int connect(const char* host, uint16_t port);

    /// Shuts down how (SHUT_RD, SHUT_WR or SHUT_RDWR). 0 or -1.
    int shutdown(int how);

    /// One send/recv call; flags as the system's (MSG_NOSIGNAL is always added
    /// to sends). Bytes passed, 0 from recv when the peer closed, or -1.
    int send(const void* buffer, int length, int flags);
    int recv(void* buffer, int length, int flags);

    /// One datagram to `to`. Bytes sent or -1 (EINVAL for an invalid address).
    int sendTo(const void* buffer, int length, int flags, const SockAddr& to);

    /// Gathers count pieces into one send (sendmsg), to the connected peer or, for
    /// sendTo, as one datagram to `to`, so that a header and a payload that lie
    /// apart need no copy. Bytes passed or -1 (EINVAL for a bad count or address).
    int send(const struct iovec* parts, int count, int flags);
    int sendTo(const struct iovec* parts, int count, int flags, const SockAddr& to);

    /// Sends count datagrams, each gathered from its message's pieces, to `to` in
    /// one system call (sendmmsg); the messages' addresses are set here. The number
    /// sent (those before the first that failed), or -1 when none was.
    int sendManyTo(struct mmsghdr* messages, int count, int flags, const SockAddr& to);

    /// One datagram; the sender's address into from when not null. Bytes
    /// received or -1.
    int recvFrom(void* buffer, int length, int flags, SockAddr* from);

    /// Repeats send/recv (retrying interrupted calls) until length bytes have
    /// passed, the peer closed or an error came. The bytes that passed.
    int sendAll(const void* buffer, int length);
    int recvAll(void* buffer, int length);

    /// Waits up to ms milliseconds (negative: without limit) until the socket
    /// is readable (writable); end of stream and errors count as ready. True
    /// when ready in time.
    bool waitReadable(int ms);
    bool waitWritable(int ms);

    /// Waits up to ms for readability like waitReadable; when readable, peeks
    /// at up to 8 bytes without removing them: 1 when data waits, -1 when the
    /// peer has closed or the peek fails. Otherwise 0 on time-out, -1 on error.
    int pollReadable(int ms);

    /// Waits up to ms for a non-blocking connect to end: 1 when connected, 0
    /// on time-out, -1 when the wait failed or the connect failed (errno then
    /// holds the connect's error, read from SO_ERROR).
    int waitConnect(int ms);

    /// out := 0.0.0.0 port 0, then the bound (peer's) address. 0 or -1.
    int getLocalAddr(SockAddr& out) const;
    int getPeerAddr(SockAddr& out) const;

    /// Switches non-blocking mode (FIONBIO). True on success.
    bool setNonBlocking(bool on);

    /// SO_REUSEADDR = 1. True on success.
    bool setReuseAddr();

    /// SO_BROADCAST on or off. True on success.
    bool setBroadcast(bool on);

    /// SO_LINGER on or off with a linger time of 0 (on: close resets the
    /// connection). True on success.
    bool setLinger(bool on);

    /// SO_KEEPALIVE on or off; when on, also the idle time before the first
    /// probe and the probe interval, in seconds. True when the last setting
    /// made succeeded.
    bool setKeepAlive(bool on, uint32_t idleSeconds, uint32_t intervalSeconds);

    /// SO_SNDBUF / SO_RCVBUF. The system may grant less than asked (Linux caps
    /// at net.core.wmem_max / rmem_max) and still succeed. True on success.
    bool setSendBufferSize(int size);
    bool setRecvBufferSize(int size);

    /// The current SO_SNDBUF / SO_RCVBUF as the system reports it, -1 on error.
    int getSendBufferSize() const;
    int getRecvBufferSize() const;

    /// Asks for size, halving it while the system refuses or grants less, as
    /// long as it stays above minimum; minimum itself is never asked for. True
    /// when a size was granted in full. A size not above minimum gives false
    /// without a system call.
    bool trySetSendBufferSize(int size, int minimum);
    bool trySetRecvBufferSize(int size, int minimum);

    /// SO_SNDTIMEO / SO_RCVTIMEO in milliseconds (0: none). True on success.
    bool setSendTimeout(int ms);
    bool setRecvTimeout(int ms);

private:
    bool setOption(int level, int name, int value);
    int getOption(int level, int name) const;
    bool setTimeout(int name, int ms);
    bool trySetBufferSize(int name, int size, int minimum);
    int pollOnce(short events, int ms, short* revents) const;

    class Call;

    std::atomic<SocketHandle> m_handle;
    // Calls in progress on m_handle; close() waits for them.
    mutable std::atomic<int> m_calls;
};

}  // namespace comn

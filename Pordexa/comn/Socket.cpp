/*
 * Wraps one IPv4 descriptor, held in an atomic so that close() from another thread can take it
 * while calls run. Each method that touches the descriptor builds a Call, which counts itself in
 * m_calls before loading the handle and uncounts when its scope ends. close() swaps the handle
 * out, shuts the socket down to wake blocked calls, waits for the count to reach zero, then
 * closes. Lengths, counts and addresses are checked before the system call and fail with EINVAL
 * through failWith. Waits go through pollOnce; option setters use setOption or setsockopt
 * directly.
 */
#include "Socket.h"

#include <fcntl.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <thread>

namespace comn {

namespace {

// The events that count as ready after a poll: a hang-up or an error counts as readable, so a
// reader wakes and meets the end of stream or the error in its next call.
constexpr short kReadableEvents = POLLIN | POLLHUP | POLLERR;
constexpr short kWritableEvents = POLLOUT | POLLERR;

// Sets errno and gives -1, the shape of a failed system call, so callers test every result the
// same way.
int failWith(int error) {
    errno = error;
    return -1;
}

// Clamps an unsigned count of seconds for setOption: 4294967295 becomes 2147483647 instead of
// turning negative.
int toInt(uint32_t value) {
    return value > static_cast<uint32_t>(INT_MAX) ? INT_MAX : static_cast<int>(value);
}

}  // namespace

// Marks a call in progress on the descriptor for as long as it lives, so that
// close() from another thread keeps the descriptor open until the call is over.
class Socket::Call {
public:
    explicit Call(const Socket& socket) : m_calls(socket.m_calls) {
        // Counted before the descriptor is read: close() takes the descriptor
        // first and then waits for the count, so one of the two sees the other.
        m_calls.fetch_add(1);
        m_handle = socket.m_handle.load();
    }
    // Runs when the enclosing method returns, after its system call has come back; this is the
    // moment close() waits for.
    ~Call() { m_calls.fetch_sub(1); }
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;

    // The descriptor as read at construction; if close() ran first this is kInvalidSocket, and the
    // system call fails with EBADF.
    SocketHandle handle() const { return m_handle; }

private:
    std::atomic<int>& m_calls;
    SocketHandle m_handle;
};

Socket::Socket() : m_handle(kInvalidSocket), m_calls(0) {}

// The copy starts with its own zero count, since std::atomic cannot be copied and calls on the
// other object are not this object's.
Socket::Socket(const Socket& other) : m_handle(other.m_handle.load()), m_calls(0) {}

Socket& Socket::operator=(const Socket& other) {
    m_handle.store(other.m_handle.load());
    return *this;
}

void Socket::attach(SocketHandle handle) { m_handle.store(handle); }

void Socket::attach(const Socket& other) { m_handle.store(other.m_handle.load()); }

SocketHandle Socket::getHandle() const { return m_handle.load(); }

bool Socket::isOpen() const { return m_handle.load() != kInvalidSocket; }

bool Socket::open(int type) {
    // socket() gives -1 on failure, the same value as kInvalidSocket, so isOpen reports the
    // outcome directly.
    m_handle.store(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    return isOpen();
}

void Socket::close() {
    // The exchange hands the descriptor to exactly one caller; a second close, concurrent or
    // later, sees kInvalidSocket and returns.
    SocketHandle handle = m_handle.exchange(kInvalidSocket);
    if (handle == kInvalidSocket) {
        return;
    }
    // The caller may still want the error of the call that made it close.
    int savedErrno = errno;
    ::shutdown(handle, SHUT_RDWR);
    // The shutdown ends the calls in progress at once; the descriptor (whose
    // number the system may give to the next file opened) outlives them.
    while (m_calls.load() != 0) {
        // Yields rather than sleeping; the shutdown above has already woken blocked calls, so this
        // waits only for them to return.
        std::this_thread::yield();
    }
    ::close(handle);
    errno = savedErrno;
}

int Socket::bind(const SockAddr& addr) {
    Call call(*this);
    if (!addr.isValid()) {
        return failWith(EINVAL);
    }
    // A valid address carries the full sockaddr_in length; the check above keeps the 0 length of a
    // failed set() from reaching the system.
    return ::bind(call.handle(), reinterpret_cast<const sockaddr*>(&addr.m_addr),
                  static_cast<socklen_t>(addr.m_length));
}

int Socket::listen(int backlog) {
    Call call(*this);
    return ::listen(call.handle(), backlog);
}

Socket& Socket::accept(Socket& out, SockAddr* peer) {
    Call call(*this);
    SocketHandle handle = call.handle();
    // Linux does not pass the listener's non-blocking mode on to the connection.
    int flags = SOCK_CLOEXEC;
    // When F_GETFL fails, the connection stays blocking; only a listener seen as non-blocking
    // passes SOCK_NONBLOCK.
    int status = ::fcntl(handle, F_GETFL);
    if (status != -1 && (status & O_NONBLOCK) != 0) {
        flags |= SOCK_NONBLOCK;
    }
    // The peer lands in a local first, so *peer changes only when a connection was accepted.
    SockAddr from;
    socklen_t length = sizeof(from.m_addr);
    SocketHandle accepted =
        ::accept4(handle, reinterpret_cast<sockaddr*>(&from.m_addr), &length, flags);
    // A failed accept4 leaves out closed; the descriptor out held before is dropped either way
    // without being closed.
    out.attach(accepted < 0 ? kInvalidSocket : accepted);
    if (accepted >= 0 && peer != nullptr) {
        *peer = from;
    }
    return out;
}

int Socket::connect(const SockAddr& addr) {
    Call call(*this);
    if (!addr.isValid()) {
        return failWith(EINVAL);
    }
    return ::connect(call.handle(), reinterpret_cast<const sockaddr*>(&addr.m_addr),
                     static_cast<socklen_t>(addr.m_length));
}

int Socket::connect(const char* host, uint16_t port) {
    SockAddr addr;
    // A host that can be neither parsed nor resolved fails with EINVAL before any socket call.
    if (!addr.set(host, port)) {
        return failWith(EINVAL);
    }
    return connect(addr);
}

int Socket::shutdown(int how) {
    Call call(*this);
    return ::shutdown(call.handle(), how);
}

int Socket::send(const void* buffer, int length, int flags) {
    Call call(*this);
    // A negative length would become a huge size_t, so it is refused here.
    if (length < 0) {
        return failWith(EINVAL);
    }
    return static_cast<int>(
        ::send(call.handle(), buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL));
}

int Socket::recv(void* buffer, int length, int flags) {
    Call call(*this);
    if (length < 0) {
        return failWith(EINVAL);
    }
    return static_cast<int>(::recv(call.handle(), buffer, static_cast<size_t>(length), flags));
}

int Socket::sendTo(const void* buffer, int length, int flags, const SockAddr& to) {
    Call call(*this);
    if (length < 0 || !to.isValid()) {
        return failWith(EINVAL);
    }
    return static_cast<int>(::sendto(
        call.handle(), buffer, static_cast<size_t>(length), flags | MSG_NOSIGNAL,
        reinterpret_cast<const sockaddr*>(&to.m_addr), static_cast<socklen_t>(to.m_length)));
}

int Socket::send(const struct iovec* parts, int count, int flags) {
    Call call(*this);
    // IOV_MAX is the most pieces one sendmsg accepts; a null array or a count of 0 fails as well.
    if (parts == nullptr || count < 1 || count > IOV_MAX) {
        return failWith(EINVAL);
    }
    struct msghdr message {};
    // The const_cast is needed only because msghdr's field is not const; for sending, the pieces
    // are only read.
    message.msg_iov = const_cast<struct iovec*>(parts);
    message.msg_iovlen = static_cast<size_t>(count);
    return static_cast<int>(::sendmsg(call.handle(), &message, flags | MSG_NOSIGNAL));
}

int Socket::sendTo(const struct iovec* parts, int count, int flags, const SockAddr& to) {
    Call call(*this);
    if (parts == nullptr || count < 1 || count > IOV_MAX || !to.isValid()) {
        return failWith(EINVAL);
    }
    struct msghdr message {};
    // The destination comes from to, with its full length, which the isValid check above ensures.
    message.msg_name = const_cast<sockaddr_in*>(&to.m_addr);
    message.msg_namelen = static_cast<socklen_t>(to.m_length);
    message.msg_iov = const_cast<struct iovec*>(parts);
    message.msg_iovlen = static_cast<size_t>(count);
    return static_cast<int>(::sendmsg(call.handle(), &message, flags | MSG_NOSIGNAL));
}

int Socket::sendManyTo(struct mmsghdr* messages, int count, int flags, const SockAddr& to) {
    Call call(*this);
    if (messages == nullptr || count < 1 || !to.isValid()) {
        return failWith(EINVAL);
    }
    for (int i = 0; i < count; ++i) {
        // Each message is pointed at the same destination, replacing any address the caller put
        // there; the pieces of each message stay as given.
        messages[i].msg_hdr.msg_name = const_cast<sockaddr_in*>(&to.m_addr);
        messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(to.m_length);
    }
    // sendmmsg gives the number of messages that went, which may be fewer than count.
    return ::sendmmsg(call.handle(), messages, static_cast<unsigned>(count), flags | MSG_NOSIGNAL);
}

int Socket::recvFrom(void* buffer, int length, int flags, SockAddr* from) {
    Call call(*this);
    if (length < 0) {
        return failWith(EINVAL);
    }
    SockAddr sender;
    socklen_t senderLength = sizeof(sender.m_addr);
    int received =
        static_cast<int>(::recvfrom(call.handle(), buffer, static_cast<size_t>(length), flags,
                                    reinterpret_cast<sockaddr*>(&sender.m_addr), &senderLength));
    if (received >= 0 && from != nullptr) {
        *from = sender;
    }
    return received;
}

int Socket::sendAll(const void* buffer, int length) {
    const char* bytes = static_cast<const char*>(buffer);
    int passed = 0;
    // A send of 0 bytes or an error other than EINTR ends the loop. The caller compares the result
    // with length: 100 asked, 60 passed, then a reset gives 60, with errno set by the failed send.
    while (passed < length) {
        int sent = send(bytes + passed, length - passed, 0);
        if (sent > 0) {
            passed += sent;
        } else if (sent == 0 || errno != EINTR) {
            break;
        }
    }
    return passed;
}

int Socket::recvAll(void* buffer, int length) {
    char* bytes = static_cast<char*>(buffer);
    int passed = 0;
    while (passed < length) {
        // recv gives 0 when the peer has closed: the loop ends with the bytes received so far.
        int received = recv(bytes + passed, length - passed, 0);
        if (received > 0) {
            passed += received;
        } else if (received == 0 || errno != EINTR) {
            break;
        }
    }
    return passed;
}

int Socket::pollOnce(short events, int ms, short* revents) const {
    Call call(*this);
    *revents = 0;
    struct pollfd entry {};
    entry.fd = call.handle();
    entry.events = events;
    if (entry.fd == kInvalidSocket) {
        // poll() would skip the entry and wait out the time-out, or forever.
        return failWith(EBADF);
    }
    // Any negative ms becomes -1, poll's wait without limit.
    int result = ::poll(&entry, 1, ms < 0 ? -1 : ms);
    // POLLNVAL means poll found no open file for the descriptor; it becomes EBADF instead of a
    // ready result.
    if (result == 1 && (entry.revents & POLLNVAL) != 0) {
        return failWith(EBADF);
    }
    *revents = entry.revents;
    return result;
}

bool Socket::waitReadable(int ms) {
    short revents = 0;
    // Only POLLIN is asked for, but poll reports POLLHUP and POLLERR regardless, and
    // kReadableEvents counts them as ready.
    return pollOnce(POLLIN, ms, &revents) == 1 && (revents & kReadableEvents) != 0;
}

bool Socket::waitWritable(int ms) {
    short revents = 0;
    return pollOnce(POLLOUT, ms, &revents) == 1 && (revents & kWritableEvents) != 0;
}

int Socket::pollReadable(int ms) {
    short revents = 0;
    int result = pollOnce(POLLIN, ms, &revents);
    if (result < 1) {
        return result;
    }
    char peek[8];
    // MSG_DONTWAIT keeps the peek from blocking on a blocking socket. A peek of 0 bytes (end of
    // stream) becomes -1, as does a failed peek.
    return recv(peek, sizeof(peek), MSG_PEEK | MSG_DONTWAIT) > 0 ? 1 : -1;
}

int Socket::waitConnect(int ms) {
    short revents = 0;
    int result = pollOnce(POLLOUT, ms, &revents);
    if (result < 1) {
        return result;
    }
    // SO_ERROR holds the outcome of the non-blocking connect. When getsockopt itself fails,
    // getOption gives -1 and errno stays as getsockopt left it.
    int error = getOption(SOL_SOCKET, SO_ERROR);
    if (error != 0) {
        return error < 0 ? -1 : failWith(error);
    }
    // A socket that never started to connect reports a hang-up without an error.
    return (revents & (POLLERR | POLLHUP)) != 0 ? failWith(ENOTCONN) : 1;
}

int Socket::getLocalAddr(SockAddr& out) const {
    Call call(*this);
    // Reset first, so that after a failed call out holds the wildcard address, not stale content.
    out = SockAddr();
    socklen_t length = sizeof(out.m_addr);
    return ::getsockname(call.handle(), reinterpret_cast<sockaddr*>(&out.m_addr), &length);
}

int Socket::getPeerAddr(SockAddr& out) const {
    Call call(*this);
    out = SockAddr();
    socklen_t length = sizeof(out.m_addr);
    return ::getpeername(call.handle(), reinterpret_cast<sockaddr*>(&out.m_addr), &length);
}

bool Socket::setNonBlocking(bool on) {
    Call call(*this);
    int value = on ? 1 : 0;
    // FIONBIO takes an int flag: nonzero switches non-blocking mode on, zero switches it off.
    return ::ioctl(call.handle(), FIONBIO, &value) == 0;
}

bool Socket::setOption(int level, int name, int value) {
    Call call(*this);
    return ::setsockopt(call.handle(), level, name, &value, sizeof(value)) == 0;
}

int Socket::getOption(int level, int name) const {
    Call call(*this);
    int value = 0;
    socklen_t length = sizeof(value);
    // Reads an int option; failure is reported as -1.
    return ::getsockopt(call.handle(), level, name, &value, &length) == 0 ? value : -1;
}

bool Socket::setReuseAddr() { return setOption(SOL_SOCKET, SO_REUSEADDR, 1); }

bool Socket::setBroadcast(bool on) { return setOption(SOL_SOCKET, SO_BROADCAST, on ? 1 : 0); }

bool Socket::setLinger(bool on) {
    Call call(*this);
    struct linger value {};
    value.l_onoff = on ? 1 : 0;
    value.l_linger = 0;
    return ::setsockopt(call.handle(), SOL_SOCKET, SO_LINGER, &value, sizeof(value)) == 0;
}

bool Socket::setKeepAlive(bool on, uint32_t idleSeconds, uint32_t intervalSeconds) {
    // When switching off, only SO_KEEPALIVE is touched; the idle and interval arguments go unused.
    bool switched = setOption(SOL_SOCKET, SO_KEEPALIVE, on ? 1 : 0);
    if (!on) {
        return switched;
    }
    // The interval is set only when the idle time was accepted, because && stops at the first
    // refusal.
    return setOption(IPPROTO_TCP, TCP_KEEPIDLE, toInt(idleSeconds)) &&
           setOption(IPPROTO_TCP, TCP_KEEPINTVL, toInt(intervalSeconds));
}

bool Socket::setSendBufferSize(int size) { return setOption(SOL_SOCKET, SO_SNDBUF, size); }

bool Socket::setRecvBufferSize(int size) { return setOption(SOL_SOCKET, SO_RCVBUF, size); }

int Socket::getSendBufferSize() const { return getOption(SOL_SOCKET, SO_SNDBUF); }

int Socket::getRecvBufferSize() const { return getOption(SOL_SOCKET, SO_RCVBUF); }

bool Socket::trySetBufferSize(int name, int size, int minimum) {
    // Halves each round: size 1048576 with minimum 65536 asks for 1048576, 524288, 262144 and
    // 131072, then stops before 65536.
    for (; size > minimum; size /= 2) {
        // Linux accepts any size but caps it silently, so read back what was
        // granted; it reports twice the size it grants (socket(7): bookkeeping).
        if (setOption(SOL_SOCKET, name, size) && getOption(SOL_SOCKET, name) / 2 >= size) {
            return true;
        }
    }
    return false;
}

bool Socket::trySetSendBufferSize(int size, int minimum) {
    return trySetBufferSize(SO_SNDBUF, size, minimum);
}

bool Socket::trySetRecvBufferSize(int size, int minimum) {
    return trySetBufferSize(SO_RCVBUF, size, minimum);
}

bool Socket::setTimeout(int name, int ms) {
    Call call(*this);
    struct timeval value {};
    // Splits ms into seconds and microseconds: 2500 becomes 2 s and 500000 us.
    value.tv_sec = ms / 1000;
    value.tv_usec = (ms % 1000) * 1000;
    return ::setsockopt(call.handle(), SOL_SOCKET, name, &value, sizeof(value)) == 0;
}

bool Socket::setSendTimeout(int ms) { return setTimeout(SO_SNDTIMEO, ms); }

bool Socket::setRecvTimeout(int ms) { return setTimeout(SO_RCVTIMEO, ms); }

}  // namespace comn

/*
 * Ends socket waits early from another thread: an eventfd counter is polled as one extra entry
 * beside the caller's descriptors, wake() adds to it, and a wait that sees it readable reads it
 * back to zero. waitRead and waitWrite wrap one socket into a single entry for wait, through
 * waitOne, and turn its revents into a yes or no.
 */
#include "SocketWaker.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

namespace comn {

namespace {

constexpr int kMaxEntries = 8;

// An error or hang-up on the socket also gives true, so a wait does not sleep on a broken
// connection; POLLNVAL gives false.
bool waitOne(SocketWaker& waker, const Socket& s, short events, int timeoutMs) {
    struct pollfd entry {};
    entry.fd = s.getHandle();
    entry.events = events;
    if (entry.fd == kInvalidSocket) {
        return false;
    }
    if (waker.wait(&entry, 1, timeoutMs) < 1) {
        return false;
    }
    return (entry.revents & (events | POLLERR | POLLHUP)) != 0 && (entry.revents & POLLNVAL) == 0;
}

}  // namespace

SocketWaker::~SocketWaker() { close(); }

bool SocketWaker::open() {
    if (isOpen()) {
        return true;
    }
    // Non-blocking, so drain's read returns at once instead of blocking when the counter is
    // already zero.
    handle.store(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
    return isOpen();
}

void SocketWaker::close() {
    // exchange hands the old descriptor to one caller only, so two calls of close never close it
    // twice.
    const int old = handle.exchange(-1);
    if (old >= 0) {
        ::close(old);
    }
}

void SocketWaker::wake() {
    const int fd = handle.load();
    if (fd >= 0) {
        const uint64_t one = 1;
        // A counter at its limit stays signalled; nothing is lost by a failed write.
        [[maybe_unused]] ssize_t written = ::write(fd, &one, sizeof(one));
    }
}

void SocketWaker::drain() {
    uint64_t count = 0;
    [[maybe_unused]] ssize_t taken = ::read(handle.load(), &count, sizeof(count));
}

int SocketWaker::wait(struct pollfd* entries, int count, int timeoutMs) {
    if (count < 0 || count > kMaxEntries || (count > 0 && entries == nullptr)) {
        errno = EINVAL;
        return -1;
    }
    // One slot past the caller's entries holds the waker; revents are cleared so stale bits in the
    // caller's entries are never copied back.
    struct pollfd all[kMaxEntries + 1];
    for (int i = 0; i < count; ++i) {
        all[i] = entries[i];
        all[i].revents = 0;
    }
    const int fd = handle.load();
    int total = count;
    if (fd >= 0) {
        all[total].fd = fd;
        all[total].events = POLLIN;
        all[total].revents = 0;
        ++total;
    }
    int result = 0;
    do {
        result = ::poll(all, static_cast<nfds_t>(total), timeoutMs < 0 ? -1 : timeoutMs);
    } while (result < 0 && errno == EINTR);
    if (result < 0) {
        return -1;
    }
    int ready = 0;
    // Only the caller's entries are counted, so a wake alone returns 0 even though poll reported
    // the waker ready.
    for (int i = 0; i < count; ++i) {
        entries[i].revents = all[i].revents;
        ready += all[i].revents != 0 ? 1 : 0;
    }
    if (fd >= 0 && (all[count].revents & POLLIN) != 0) {
        drain();
    }
    return ready;
}

bool SocketWaker::waitRead(const Socket& s, int timeoutMs) {
    return waitOne(*this, s, POLLIN, timeoutMs);
}

bool SocketWaker::waitWrite(const Socket& s, int timeoutMs) {
    return waitOne(*this, s, POLLOUT, timeoutMs);
}

}  // namespace comn

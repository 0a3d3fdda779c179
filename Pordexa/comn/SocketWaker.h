#pragma once

#include <poll.h>

#include "Socket.h"

namespace comn {

/// Lets another thread end a socket wait early: wake() makes the current wait, or
/// the next one when nobody waits, return at once. One event descriptor
/// (eventfd) polled beside the socket; every wake before a wait is drained by it.
///
/// Concurrency: wake may be called from any thread at any time while the waker is
/// open; the waits are for one thread at a time (the socket's user); open and close
/// belong to the owner while no wait runs.
class SocketWaker {
public:
    SocketWaker() = default;
    SocketWaker(const SocketWaker&) = delete;
    SocketWaker& operator=(const SocketWaker&) = delete;
    virtual ~SocketWaker();

    /// Creates the event descriptor; true when it exists (also when it did already).
    bool open();
    /// Releases the descriptor; a later wake does nothing.
    void close();
    bool isOpen() const { return handle.load() >= 0; }

    /// Signals the waker; the signal stays until a wait takes it.
    void wake();

    /// Waits until s is readable (writable), the waker is signalled, or timeoutMs
    /// passes (negative: no limit); takes the signal when there was one. True when
    /// s is readable (writable). Without an open waker it waits for s alone.
    bool waitRead(const Socket& s, int timeoutMs);
    bool waitWrite(const Socket& s, int timeoutMs);

    /// Polls the entries and the waker together for up to timeoutMs (negative: no
    /// limit) and takes the waker's signal when there was one. The entries'
    /// revents hold the result. The number of entries that are ready; 0 on time-out
    /// or a wake alone; -1 on failure.
    int wait(struct pollfd* entries, int count, int timeoutMs);

private:
    void drain();

    std::atomic<int> handle{-1};
};

}  // namespace comn

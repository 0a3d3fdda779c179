#pragma once

// A receiver of RTP over loopback UDP for the sending benchmarks: UDP sockets on
// 127.0.0.1 read by one thread that counts the datagrams and its own CPU time.

#include <poll.h>
#include <sys/socket.h>
#include <time.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "Socket.h"

namespace bench {

/// CPU seconds of a clock (CLOCK_PROCESS_CPUTIME_ID, CLOCK_THREAD_CPUTIME_ID).
inline double cpuSeconds(clockid_t clock) {
    struct timespec t {};
    clock_gettime(clock, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

/// UDP sockets on 127.0.0.1 read by one thread until stopped.
class LoopbackReceiver {
public:
    explicit LoopbackReceiver(int count) : sockets(static_cast<size_t>(count)) {
        for (auto& s : sockets) {
            comn::SockAddr any("127.0.0.1", 0);
            s.open(SOCK_DGRAM);
            s.trySetRecvBufferSize(4 * 1024 * 1024, 256 * 1024);
            s.bind(any);
            comn::SockAddr bound;
            s.getLocalAddr(bound);
            ports.push_back(bound.getPort());
        }
        reader = std::thread([this] { run(); });
    }
    ~LoopbackReceiver() {
        finish();
        for (auto& s : sockets) {
            s.close();
        }
    }

    /// Stops reading; afterwards datagrams and cpu hold the totals.
    void finish() {
        stop = true;
        if (reader.joinable()) {
            reader.join();
        }
    }

    std::vector<uint16_t> ports;
    std::atomic<long> datagrams{0};
    std::atomic<double> cpu{0};

private:
    void run() {
        std::vector<struct pollfd> entries;
        for (auto& s : sockets) {
            entries.push_back({s.getHandle(), POLLIN, 0});
        }
        uint8_t buffer[2048];
        while (!stop) {
            if (::poll(entries.data(), entries.size(), 50) <= 0) {
                continue;
            }
            for (auto& e : entries) {
                while ((e.revents & POLLIN) != 0 &&
                       ::recv(e.fd, buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
                    ++datagrams;
                }
            }
        }
        cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    }

    std::vector<comn::Socket> sockets;
    std::atomic<bool> stop{false};
    std::thread reader;
};

}  // namespace bench

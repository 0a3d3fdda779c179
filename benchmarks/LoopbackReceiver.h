#pragma once

// A receiver of RTP over loopback UDP for the sending benchmarks: UDP sockets on
// 127.0.0.1 read by one thread that counts the datagrams, the packets missing between
// them by their RTP sequence numbers, and its own CPU time.

#include <poll.h>
#include <pthread.h>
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
    explicit LoopbackReceiver(int count)
        : sockets(static_cast<size_t>(count)), lastSequence(static_cast<size_t>(count), -1) {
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

    /// The reading thread's CPU seconds so far; any thread.
    double cpuSoFar() {
        clockid_t clock{};
        return pthread_getcpuclockid(reader.native_handle(), &clock) == 0 ? cpuSeconds(clock) : 0;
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
    std::atomic<long> bytes{0};
    /// Packets that did not come in order: the gaps in each socket's RTP sequence
    /// numbers after its first packet (one that comes late still counts missing).
    std::atomic<long> missed{0};
    /// Sockets that received at least one packet.
    std::atomic<int> heard{0};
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
            for (size_t i = 0; i < entries.size(); ++i) {
                ssize_t size = 0;
                while ((entries[i].revents & POLLIN) != 0 &&
                       (size = ::recv(entries[i].fd, buffer, sizeof(buffer), MSG_DONTWAIT)) > 0) {
                    ++datagrams;
                    bytes += size;
                    if (size >= 4) {
                        count(i, static_cast<uint16_t>((buffer[2] << 8) | buffer[3]));
                    }
                }
            }
        }
        cpu = cpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    }

    void count(size_t socket, uint16_t sequence) {
        int& last = lastSequence[socket];
        if (last < 0) {
            ++heard;
            last = sequence;
            return;
        }
        const auto ahead = static_cast<uint16_t>(sequence - last);
        if (ahead == 0 || ahead >= 0x8000) {
            return;  // a copy, or late: its place was counted missing already
        }
        missed += ahead - 1;
        last = sequence;
    }

    std::vector<comn::Socket> sockets;
    std::vector<int> lastSequence;  // of each socket, -1 before its first packet
    std::atomic<bool> stop{false};
    std::thread reader;
};

}  // namespace bench

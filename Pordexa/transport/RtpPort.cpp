#include "RtpPort.h"

#include <mutex>

namespace av {

namespace {

constexpr int kStep = 2;

struct PortPool {
    std::mutex lock;
    int minPort = 22000;
    int maxPort = 30000;
    int current = 22000;
};

PortPool& pool() {
    static PortPool instance;
    return instance;
}

}  // namespace

uint16_t RtpPort::next() {
    PortPool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    // Computed in int, so that a range near 65535 starts again at its minimum
    // instead of wrapping to 0 and the ports below the range.
    p.current += kStep;
    if (p.current > p.maxPort || p.current < p.minPort) {
        p.current = p.minPort;
    }
    return static_cast<uint16_t>(p.current);
}

int RtpPort::count() {
    PortPool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    return (p.maxPort - p.minPort) / kStep;
}

void RtpPort::setRange(uint16_t a, uint16_t b) {
    int low = a < b ? a : b;
    int high = a < b ? b : a;
    if (low % 2 != 0) {
        low = low == 65535 ? 65534 : low + 1;
    }
    if (high < low) {
        high = low;
    }
    PortPool& p = pool();
    std::lock_guard<std::mutex> guard(p.lock);
    p.minPort = low;
    p.maxPort = high;
    p.current = low;
}

}  // namespace av

/*
 * Turns bursts of sends into sleeps. The first call, or a gap of at least kBurstGapUs since the
 * last send, starts a new burst at count 1 and returns 0. Inside a burst, delay returns burstCount
 * / divisor: with divisor 5, counts 2 to 4 give 0, counts 5 to 9 give 1, and count 10 gives 2.
 */
#include "UdpSendDelay.h"

#include <chrono>
#include <thread>
#include <utility>

namespace av {

namespace {

constexpr int64_t kBurstGapUs = 1000;

}  // namespace

UdpSendDelay::UdpSendDelay(std::function<int64_t()> clockFunction)
    : clock(std::move(clockFunction)) {}

int64_t UdpSendDelay::nowMicroseconds() {
    using namespace std::chrono;
    return duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
}

int UdpSendDelay::delay(int) {
    const int64_t now = clock();
    if (burstStart == 0 || now - lastSend >= kBurstGapUs) {
        burstStart = now;
        lastSend = now;
        burstCount = 1;
        return 0;
    }
    lastSend = now;
    ++burstCount;
    return burstCount / divisor;
}

void UdpSendDelay::sleep(int ms) {
    if (ms > 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
}

}  // namespace av

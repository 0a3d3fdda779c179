#include "RtpPacketList.h"

#include <algorithm>

namespace av {

void RtpPacketList::push(rtp::RtpReceivedPacketPtr packet) {
    if (!packet) {
        return;
    }
    const uint32_t number = packet->getExtendedSequence();
    auto at = std::upper_bound(packets.begin(), packets.end(), number,
                               [](uint32_t value, const rtp::RtpReceivedPacketPtr& entry) {
                                   return value < entry->getExtendedSequence();
                               });
    packets.insert(at, std::move(packet));
}

const rtp::RtpReceivedPacket* RtpPacketList::front() const {
    return packets.empty() ? nullptr : packets.front().get();
}

bool RtpPacketList::hasDue(uint64_t nowMs) const {
    return !packets.empty() && (isFull() || nowMs >= packets.front()->getReceiveTime() + kHoldMs);
}

int RtpPacketList::limitWait(uint64_t nowMs, int timeoutMs) const {
    if (packets.empty()) {
        return timeoutMs;
    }
    const uint64_t due = packets.front()->getReceiveTime() + kHoldMs;
    const int left = due > nowMs ? static_cast<int>(due - nowMs) : 0;
    return timeoutMs < 0 || left < timeoutMs ? left : timeoutMs;
}

rtp::RtpReceivedPacketPtr RtpPacketList::pop() {
    if (packets.empty()) {
        return nullptr;
    }
    rtp::RtpReceivedPacketPtr first = std::move(packets.front());
    packets.pop_front();
    return first;
}

}  // namespace av

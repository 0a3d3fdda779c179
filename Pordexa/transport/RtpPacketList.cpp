/*
 * Keeps received packets sorted by extended sequence number in a deque; push inserts in place, and
 * pop takes the lowest.
 */
#include "RtpPacketList.h"

#include <algorithm>

namespace av {

void RtpPacketList::push(rtp::RtpReceivedPacketPtr packet) {
    if (!packet) {
        return;
    }
    const uint32_t number = packet->getExtendedSequence();
    // upper_bound finds the first entry above the new number: with 5, 7, 7, 9 held, a new 7 goes
    // in before 9.
    auto at = std::upper_bound(packets.begin(), packets.end(), number,
                               [](uint32_t value, const rtp::RtpReceivedPacketPtr& entry) {
                                   return value < entry->getExtendedSequence();
                               });
    packets.insert(at, std::move(packet));
}

const rtp::RtpReceivedPacket* RtpPacketList::front() const {
    return packets.empty() ? nullptr : packets.front().get();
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

#pragma once

#include <deque>

#include "RtpReceivedPacket.h"

namespace av {

/// A short list of received RTP packets kept in the order of their extended
/// sequence numbers, so that packets that arrive a little late still go out in
/// order. Its owner pops after each push while the list is full (every owner in
/// the kit uses a capacity of 16) or while the first packet has waited long enough.
///
/// Concurrency: no lock; the list belongs to one receive thread, and is cleared
/// after that thread has stopped.
class RtpPacketList {
public:
    explicit RtpPacketList(int capacity = 16) : capacity(capacity) {}
    RtpPacketList(const RtpPacketList&) = delete;
    RtpPacketList& operator=(const RtpPacketList&) = delete;
    virtual ~RtpPacketList() = default;

    void setCapacity(int value) { capacity = value; }
    int getCapacity() const { return capacity; }

    /// Inserts behind every packet whose extended sequence number is less than or
    /// equal to the new one's, so equal numbers keep their arrival order. Never
    /// refuses: the list may grow beyond its capacity. A null packet is ignored.
    void push(rtp::RtpReceivedPacketPtr packet);
    /// True when it holds at least `capacity` packets.
    bool isFull() const { return static_cast<int>(packets.size()) >= capacity; }
    bool isEmpty() const { return packets.empty(); }
    int size() const { return static_cast<int>(packets.size()); }
    /// The packet with the lowest extended sequence number, still in the list; null
    /// when empty.
    const rtp::RtpReceivedPacket* front() const;
    /// Takes the packet with the lowest extended sequence number out; null when empty.
    rtp::RtpReceivedPacketPtr pop();
    /// Frees every packet.
    void clear() { packets.clear(); }

private:
    std::deque<rtp::RtpReceivedPacketPtr> packets;
    int capacity;
};

}  // namespace av

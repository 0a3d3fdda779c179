#pragma once

#include <cstdint>
#include <functional>

#include "MediaPacket.h"
#include "RtpPacket.h"

namespace av {

/// Receives each RTP payload that a packer cuts, in order, before pack returns.
using RtpPacketCallback = std::function<void(RtpPacket&)>;

/// Cuts one media packet into RTP payloads of at most maxPayload bytes. Every
/// payload carries the low 32 bits of the packet's time stamp and the packer's
/// payload type; the marker is set on the last payload of the packet. A packer is
/// used by one thread (its channel's send thread).
class RtpPacker {
public:
    virtual ~RtpPacker() = default;
    /// Prepares the packer; true.
    virtual bool init() { return true; }
    /// Calls `sink` once per payload. Nothing is sent for an empty packet or a
    /// maxPayload too small to carry the codec's headers and one byte.
    virtual void pack(const MediaPacket& packet, int maxPayload, const RtpPacketCallback& sink) = 0;
    /// Forgets anything held between packets.
    virtual void flush() {}
    void setPayloadType(uint8_t type) { payloadType = type; }

    uint8_t payloadType = 0;
};

}  // namespace av

#pragma once

#include "RtpPacker.h"

namespace av {

/// The packer of every codec without a payload format of its own (MPEG-2 PS among
/// them): consecutive slices of maxPayload bytes that point into the packet.
class CRtpPacker : public RtpPacker {
public:
    explicit CRtpPacker(int codecId = 0) : codec(codecId) {}
    void pack(const MediaPacket& packet, int maxPayload, const RtpPacketCallback& sink) override;

    int codec;
};

}  // namespace av

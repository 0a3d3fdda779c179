#pragma once

#include "ByteBufferPair.h"
#include "RtpUnPacker.h"

namespace av {

/// Rebuilds AAC access units from RFC 3640 payloads: the AU header section (its
/// length read from AU-headers-length) is skipped and the rest gathered until the
/// marker bit.
class AacRtpUnPacker : public RtpUnPacker {
public:
    /// Sets the format's audio codec to AAC; the arguments are not used.
    bool init(int mediaType, int codec) override;
    bool unpack(const RtpPacket& packet, MediaPacket& out) override;
    void reset() override;

private:
    ByteBufferPair units;
};

}  // namespace av

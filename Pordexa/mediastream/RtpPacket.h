#pragma once

#include <cstdint>

namespace av {

/// One RTP packet's payload and header fields as sockets, packers and channels pass
/// it. The bytes belong to whoever filled the record and are valid only during the
/// call that passes it.
struct RtpPacket {
    const uint8_t* data = nullptr;  ///< payload (no RTP header)
    int32_t size = 0;
    uint32_t timestamp = 0;
    uint8_t marker = 0;  ///< 1 when the marker bit is (to be) set
    uint8_t payloadType = 0;
    uint16_t sequence = 0;  ///< filled on receive; the socket numbers what it sends
};

}  // namespace av

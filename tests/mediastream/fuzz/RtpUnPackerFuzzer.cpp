// libFuzzer entry for the RTP unpackers: the input's first byte picks the payload
// format, then each payload is a 2-byte length, a marker byte and the bytes; the
// time stamp advances every third payload.
#include <cstddef>
#include <cstdint>

#include "MediaPacket.h"
#include "RtpPackerFactory.h"
#include "RtpUnPacker.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const char* const kFormats[] = {"H264", "H265", "AAC", "PS"};
    if (size == 0) {
        return 0;
    }
    av::RtpPackerFactory factory;
    const auto unpacker = factory.createUnPacker(kFormats[data[0] % 4]);
    if (!unpacker) {
        return 0;
    }
    unpacker->init(0, 0);
    size_t pos = 1;
    for (uint32_t index = 0; size - pos >= 3; ++index) {
        size_t length = static_cast<size_t>(data[pos] << 8 | data[pos + 1]);
        const uint8_t marker = data[pos + 2] & 1;
        pos += 3;
        if (length > size - pos) {
            length = size - pos;
        }
        av::RtpPacket packet;
        packet.data = length > 0 ? data + pos : nullptr;
        packet.size = static_cast<int32_t>(length);
        packet.marker = marker;
        packet.timestamp = index / 3;
        av::MediaPacket out;
        if (unpacker->unpack(packet, out) && out.size < 0) {
            __builtin_trap();
        }
        pos += length;
    }
    return 0;
}

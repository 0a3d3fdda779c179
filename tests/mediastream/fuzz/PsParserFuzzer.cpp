// libFuzzer entry for the program stream parser: the input is a stream as a camera
// or a recorder might write it, handed over in pieces whose sizes the input's first
// byte chooses, then flushed as at the end of a file; and the same stream cut at
// every start code, handed over unit by unit as a caller that cuts it itself would.
#include <cstddef>
#include <cstdint>

#include "PsParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const size_t piece = 1 + data[0] * 16u;
    ++data;
    --size;
    av::PsParser parser;
    av::PsPacket packet;
    size_t total = 0;
    for (size_t pos = 0; pos < size; pos += piece) {
        const size_t length = size - pos < piece ? size - pos : piece;
        for (bool got = parser.parse(data + pos, length, packet); got;
             got = parser.parse(nullptr, 0, packet)) {
            total += static_cast<size_t>(packet.size);
        }
    }
    while (parser.flush(packet)) {
        total += static_cast<size_t>(packet.size);
    }
    if (total > size) {
        __builtin_trap();  // frames can only be made of input bytes
    }

    av::PsParser units;
    total = 0;
    for (size_t begin = 0; begin < size;) {
        size_t end = begin + 1;
        while (end + 2 < size && !(data[end] == 0 && data[end + 1] == 0 && data[end + 2] == 1)) {
            ++end;
        }
        end = end + 2 < size ? end : size;
        const uint8_t id = end - begin > 3 ? data[begin + 3] : 0;
        if (units.parseUnit(data + begin, end - begin, id, packet)) {
            total += static_cast<size_t>(packet.size);
        }
        begin = end;
    }
    while (units.flush(packet)) {
        total += static_cast<size_t>(packet.size);
    }
    if (total > size) {
        __builtin_trap();
    }
    return 0;
}

// libFuzzer entry for the program stream parser: the input is a stream as a camera
// or a recorder might write it, handed over in pieces whose sizes the input's first
// byte chooses, then flushed as at the end of a file.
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
    return 0;
}

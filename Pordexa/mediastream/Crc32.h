#pragma once

#include <cstddef>
#include <cstdint>

namespace av {

/// The CRC_32 of MPEG-2 systems sections and maps: polynomial 0x04C11DB7, initial
/// value 0xFFFFFFFF, bits not reflected, no final inversion. Running it over a map
/// together with its CRC field gives 0. Stateless; any thread.
class Crc32 {
public:
    static uint32_t mpeg(const uint8_t* data, size_t size);
};

}  // namespace av

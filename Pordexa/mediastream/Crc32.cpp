/*
 * Computes the MPEG-2 CRC_32 a byte at a time through a 256-entry table built on first use.
 */
#include "Crc32.h"

#include <array>

namespace av {

namespace {

std::array<uint32_t, 256> makeTable() {
    std::array<uint32_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        // Entry i is byte i placed in the top 8 bits and run through 8 shift-and-xor steps with
        // the polynomial.
        uint32_t value = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 0x80000000u) != 0 ? (value << 1) ^ 0x04C11DB7u : value << 1;
        }
        table[i] = value;
    }
    return table;
}

}  // namespace

uint32_t Crc32::mpeg(const uint8_t* data, size_t size) {
    // The local static is set up once, on the first call, and C++11 makes concurrent first calls
    // wait for it.
    static const std::array<uint32_t, 256> table = makeTable();
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i) {
        crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
    }
    return crc;
}

}  // namespace av

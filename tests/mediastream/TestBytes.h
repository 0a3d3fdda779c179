/*
 * Small byte-buffer helpers for the media stream tests: buffers built from int lists, strings and
 * concatenation, and printed as spaced upper-case hex so that failed comparisons show readable
 * bytes.
 */
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

namespace testbytes {

using Bytes = std::vector<uint8_t>;

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) {
        // Each int is cut to its low eight bits, so 256 becomes 0 and -1 becomes 0xFF.
        out.push_back(static_cast<uint8_t>(v));
    }
    return out;
}

inline std::string str(const Bytes& b) { return std::string(b.begin(), b.end()); }

inline Bytes fromStr(const std::string& s) { return Bytes(s.begin(), s.end()); }

/// b repeated n times.
inline Bytes filled(size_t n, uint8_t b) { return Bytes(n, b); }

inline Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) {
        out.insert(out.end(), p.begin(), p.end());
    }
    return out;
}

// High nibble then low nibble, with a space only between bytes: {0x00, 0x3A} gives "00 3A", and an
// empty buffer gives an empty string.
inline std::string hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        if (i > 0) {
            out += ' ';
        }
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

inline std::string hex(const Bytes& b) { return hex(b.data(), b.size()); }

}  // namespace testbytes

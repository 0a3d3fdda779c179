/*
 * Converts between bytes and standard base64 text with free functions and no shared state.
 * Decoding shifts each character's 6-bit value into an accumulator and emits a byte whenever 8
 * bits are pending. Encoding turns each 3-byte group into four characters and pads a short last
 * group with "=".
 */
#include "Base64.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of an alphabet character, or -1.
int sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

}  // namespace

int base64Decode(uint8_t* out, int outSize, const char* in, int inLength) {
    if (inLength < 1 || in == nullptr) {
        return 0;
    }
    // A null out or a negative outSize gives a capacity of 0, so the input is still checked for
    // bad characters and the result is 0.
    const int capacity = (out == nullptr || outSize < 0) ? 0 : outSize;
    int written = 0;
    unsigned bits = 0;
    int bitCount = 0;
    for (int i = 0; i < inLength && in[i] != '='; ++i) {
        const int value = sextet(in[i]);
        if (value < 0) {
            return -1;
        }
        // At most 13 bits are ever pending, so 24 bits of accumulator are enough. For example, two
        // characters give 12 bits: one byte is emitted and 4 bits wait for the next character.
        bits = ((bits << 6) | static_cast<unsigned>(value)) & 0xFFFFFFu;
        bitCount += 6;
        if (bitCount >= 8) {
            bitCount -= 8;
            if (written < capacity) {
                out[written++] = static_cast<uint8_t>(bits >> bitCount);
            }
        }
    }
    return written;
}

char* base64Encode(char* out, int outSize, const uint8_t* in, int inLength) {
    if (out == nullptr || inLength < 0 || inLength >= 1073741823 ||
        (in == nullptr && inLength > 0)) {
        return nullptr;
    }
    // The 64-bit product stays within int range because of the limit checked above. For an
    // inLength of 4 there are two groups, so 8 characters plus the NUL make 9.
    const long long needed = 4LL * ((inLength + 2) / 3) + 1;
    if (outSize < needed) {
        return nullptr;
    }
    char* p = out;
    for (int i = 0; i < inLength; i += 3) {
        const int left = inLength - i;
        const unsigned group = (static_cast<unsigned>(in[i]) << 16) |
                               (left > 1 ? static_cast<unsigned>(in[i + 1]) << 8 : 0u) |
                               (left > 2 ? static_cast<unsigned>(in[i + 2]) : 0u);
        *p++ = kAlphabet[(group >> 18) & 0x3F];
        *p++ = kAlphabet[(group >> 12) & 0x3F];
        *p++ = left > 1 ? kAlphabet[(group >> 6) & 0x3F] : '=';
        *p++ = left > 2 ? kAlphabet[group & 0x3F] : '=';
    }
    *p = '\0';
    return out;
}

#pragma once

#include <cstdint>

/// Base64 with the standard alphabet (A-Z, a-z, 0-9, "+", "/") and "=" as the pad
/// character. No state; any thread.

/// Decode at most inLength characters of in into out. Stops at the first "=" and
/// gives the number of bytes written; -1 at the first character outside the
/// alphabet (white space and line ends included). Bytes beyond outSize are dropped
/// while decoding goes on, so the result never exceeds outSize and nothing is
/// written past it. An inLength below 1 gives 0. No NUL is written.
int base64Decode(uint8_t* out, int outSize, const char* in, int inLength);

/// Encode inLength bytes of in into out, padded with "=" to a multiple of four
/// characters and followed by a NUL; gives out. Null when inLength is negative or
/// 1073741823 or more, or when outSize is below 4 * ceil(inLength / 3) + 1.
char* base64Encode(char* out, int outSize, const uint8_t* in, int inLength);

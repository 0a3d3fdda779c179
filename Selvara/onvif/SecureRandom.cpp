/*
 * Builds a version 4 UUID URN from 16 random bytes. It sets the version and variant bits, then
 * writes lower-case hex with dashes before bytes 4, 6, 8 and 10, giving groups of 8-4-4-4-12
 * digits.
 */
#include "SecureRandom.h"

#include <cstdio>

#include "RandomBytes.h"

namespace onvif {

std::string makeUuidUrn() {
    std::string bytes(16, '\0');
    // Gives "" rather than a guessable id when no random bytes are available.
    if (!comn::randomBytes(&bytes[0], bytes.size())) {
        return std::string();
    }
    bytes[6] = static_cast<char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string text = "urn:uuid:";
    for (size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) {
            text.push_back('-');
        }
        char pair[3];
        std::snprintf(pair, sizeof(pair), "%02x", static_cast<unsigned char>(bytes[i]));
        text.append(pair);
    }
    return text;
}

}  // namespace onvif

/*
 * Bounded copying, splitting at slashes, and reading and writing plain decimal ints.
 */
#include "FeatureText.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstring>

namespace gbt {

bool copyCut(std::string_view text, char* buffer, int size) {
    if (buffer == nullptr || size < 1) {
        return false;
    }
    // One byte is kept for the NUL: size 4 and "abcdef" copy "abc".
    size_t length = std::min(text.size(), static_cast<size_t>(size) - 1);
    std::memcpy(buffer, text.data(), length);
    buffer[length] = '\0';
    return true;
}

std::string_view boundedText(const char* text, int length) {
    if (text == nullptr || length < 1) {
        return {};
    }
    // strnlen stops at the first NUL or after length bytes, so the text need not be terminated.
    return std::string_view(text, strnlen(text, static_cast<size_t>(length)));
}

bool SlotReader::next(std::string_view& part) {
    if (done_) {
        return false;
    }
    size_t slash = rest_.find('/');
    // Without a slash the rest is the last part, and done_ ends the walk: "a/" yields "a" and then
    // an empty part.
    if (slash == std::string_view::npos) {
        part = rest_;
        done_ = true;
        return true;
    }
    part = rest_.substr(0, slash);
    rest_.remove_prefix(slash + 1);
    return true;
}

int readNumber(std::string_view part, bool allowSign) {
    // from_chars reads a leading '-' for int, so it is refused here.
    if (!allowSign && !part.empty() && part.front() == '-') {
        return 0;
    }
    int value = 0;
    std::from_chars_result result = std::from_chars(part.data(), part.data() + part.size(), value);
    // On failure value keeps its 0; characters after the digits are ignored.
    return result.ec == std::errc() ? value : 0;
}

void appendNumber(std::string& text, int value) {
    // %d has no grouping and no locale-dependent character.
    char digits[16];
    // sixteen bytes hold any 32-bit int with its sign and NUL.
    int length = std::snprintf(digits, sizeof(digits), "%d", value);
    text.append(digits, static_cast<size_t>(length));
}

}  // namespace gbt

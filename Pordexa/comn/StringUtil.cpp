#include "StringUtil.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <utility>

namespace comn {

std::string format(const char* format, ...) {
    if (format == nullptr) {
        return std::string();
    }
    // Most texts fit a stack buffer; a longer one is formatted a second time into a
    // buffer of its exact size, which needs its own copy of the argument list.
    char buffer[2048] = {};
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    std::string text;
    if (length >= 0 && static_cast<size_t>(length) < sizeof(buffer)) {
        text.assign(buffer, static_cast<size_t>(length));
    } else if (length >= 0) {
        text.resize(static_cast<size_t>(length));
        std::vsnprintf(&text[0], text.size() + 1, format, again);
    }
    va_end(again);
    return text;
}

bool splitString(const std::string& text, char separator, std::string& head, std::string& tail) {
    const size_t at = text.find(separator);
    if (at == std::string::npos) {
        std::string whole = text;
        tail.clear();
        head = std::move(whole);
        return false;
    }
    std::string before = text.substr(0, at);
    std::string after = text.substr(at + 1);
    head = std::move(before);
    tail = std::move(after);
    return true;
}

void appendXmlEscaped(std::string& out, std::string_view text) {
    for (char c : text) {
        switch (c) {
            case '&':
                out.append("&amp;");
                break;
            case '<':
                out.append("&lt;");
                break;
            case '>':
                out.append("&gt;");
                break;
            case '"':
                out.append("&quot;");
                break;
            default:
                out.push_back(c);
        }
    }
}

int splitAll(const std::string& text, char separator, std::vector<std::string>& parts) {
    int appended = 0;
    size_t start = 0;
    for (size_t at = text.find(separator); at != std::string::npos;
         at = text.find(separator, start)) {
        parts.push_back(text.substr(start, at - start));
        ++appended;
        start = at + 1;
    }
    if (start < text.size()) {
        parts.push_back(text.substr(start));
        ++appended;
    }
    return appended;
}

std::string_view firstWord(std::string_view text) {
    size_t begin = 0;
    while (begin < text.size() && isSpace(text[begin])) {
        ++begin;
    }
    size_t end = begin;
    while (end < text.size() && !isSpace(text[end])) {
        ++end;
    }
    return text.substr(begin, end - begin);
}

size_t utf8CharacterLength(std::string_view text) {
    if (text.empty()) {
        return 0;
    }
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) {
        return 1;
    }
    // The second byte's range rules out overlong forms, surrogates and values beyond
    // U+10FFFF; every later byte is a plain continuation byte.
    size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        low = lead == 0xE0 ? 0xA0 : low;
        high = lead == 0xED ? 0x9F : high;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        low = lead == 0xF0 ? 0x90 : low;
        high = lead == 0xF4 ? 0x8F : high;
    } else {
        return 0;
    }
    if (text.size() < length) {
        return 0;
    }
    for (size_t i = 1; i < length; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte < (i == 1 ? low : 0x80) || byte > (i == 1 ? high : 0xBF)) {
            return 0;
        }
    }
    return length;
}

int64_t clampToInt64(double value) {
    if (std::isnan(value)) {
        return 0;
    }
    // 2^63 is the first double beyond int64; every double below it converts.
    constexpr double kLimit = 9223372036854775808.0;
    if (value >= kLimit) {
        return std::numeric_limits<int64_t>::max();
    }
    if (value <= -kLimit) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(value);
}

std::string toPlainText(double value) {
    if (!std::isfinite(value)) {
        return std::string();
    }
    // Fixed notation without a precision is the shortest plain text that reads
    // back as the same double; the largest double needs 309 digits and a sign.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof(buffer), value, std::chars_format::fixed);
    return result.ec == std::errc() ? std::string(buffer, result.ptr) : std::string();
}

}  // namespace comn

#pragma once

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace comn {

/// The text that printf would produce for format and the arguments, whatever its
/// length; empty when format is null or the C library reports an encoding error.
/// No state; any thread.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

/// Cut text at the first separator: head := the text before it, tail := the text
/// after it, true. Without one: head := the whole text, tail := empty, false.
/// head or tail may be text itself.
bool splitString(const std::string& text, char separator, std::string& head, std::string& tail);

/// Appends to parts (not cleared) the pieces of text between separators and
/// returns how many it appended: "A//B" gives "A", "", "B"; a leading separator
/// gives an empty first piece, a trailing one no empty last piece; an empty
/// text gives none.
int splitAll(const std::string& text, char separator, std::vector<std::string>& parts);

/// Appends text to out with "&", "<", ">" and '"' replaced by their XML
/// entities, so any text stays well-formed as element text or attribute value.
void appendXmlEscaped(std::string& out, std::string_view text);

/// ASCII white space (blank, tab, line feed, carriage return, vertical tab, form
/// feed), whatever the process locale says.
constexpr bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

/// The first white-space separated word of text; empty when it holds none.
std::string_view firstWord(std::string_view text);

/// The length (1 to 4) of the well-formed UTF-8 character at the start of text; 0
/// where none begins: an empty text, a stray or continuation byte, an overlong form, a
/// surrogate, a value beyond U+10FFFF, or a character that the end of text cuts short.
size_t utf8CharacterLength(std::string_view text);

/// Reads the number at the start of text (after white space, with an optional
/// sign) independently of the process locale. True and out set when a number in
/// the range of Number stands there; otherwise false and out untouched.
template <typename Number>
bool readLeadingNumber(std::string_view text, Number& out) {
    size_t begin = 0;
    while (begin < text.size() && isSpace(text[begin])) {
        ++begin;
    }
    if (text.size() - begin >= 2 && text[begin] == '+' && text[begin + 1] != '-') {
        ++begin;
    }
    Number value{};
    const char* first = text.data() + begin;
    auto result = std::from_chars(first, text.data() + text.size(), value);
    if (result.ec != std::errc() || result.ptr == first) {
        return false;
    }
    out = value;
    return true;
}

/// Reads the decimal number at the start of text (white space skipped, reading
/// stops at the first character that cannot continue it) into value, for int,
/// unsigned, int64_t and double, whatever the process locale. False, value
/// unchanged, when no number in the range of the type stands there; "inf" and
/// "nan" are no numbers.
template <typename Number>
bool fromString(const std::string& text, Number& value) {
    Number read = value;
    if (!readLeadingNumber(std::string_view(text), read)) {
        return false;
    }
    if constexpr (std::is_floating_point_v<Number>) {
        if (!(read - read == 0)) {  // infinities and NaN
            return false;
        }
    }
    value = read;
    return true;
}

/// value as int64 with its fraction dropped; values beyond int64 are clamped to
/// its ends and NaN gives 0 (a plain cast of them is undefined).
int64_t clampToInt64(double value);

/// The shortest plain decimal text (never exponent notation) that reads back as
/// value: 116.397128, 1700000000, 0.0000001. Empty for infinities and NaN.
std::string toPlainText(double value);

}  // namespace comn

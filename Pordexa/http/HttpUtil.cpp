/*
 * Reads named form variables out of a query string or urlencoded body and converts them, and tests
 * request methods and prefixes. Every getter goes through getVariable, so a missing name, an empty
 * value and a value the decoder rejects by length all fail alike. The numeric getters share one
 * from_chars template, and each overload that takes a default calls the pointer form and falls
 * back on failure.
 */
#include "HttpUtil.h"

#include <strings.h>

#include <charconv>
#include <cstring>

#include "HttpEv.h"

namespace HttpUtil {

namespace {

// A null name fails before the decoder is asked; 1024 is the value length limit handed to
// httpev::getFormVariable.
bool getVariable(std::string_view text, const char* name, std::string& value) {
    return name != nullptr && httpev::getFormVariable(text, name, value, 1024) && !value.empty();
}

/// The whole text as a number of that type, read with from_chars (no locale).
template <typename Number>
bool getNumber(std::string_view text, const char* name, Number* value) {
    std::string raw;
    if (value == nullptr || !getVariable(text, name, raw)) {
        return false;
    }
    Number number{};
    const char* first = raw.data();
    // One leading '+' is skipped because from_chars accepts only '-'; a value that is just "+"
    // leaves nothing to read and fails.
    if (!raw.empty() && raw[0] == '+') {
        ++first;
    }
    const auto result = std::from_chars(first, raw.data() + raw.size(), number);
    // Fails when from_chars reads nothing or the number does not fit the type, e.g. "3000000000"
    // for int; *value is then left unchanged.
    if (result.ec != std::errc() || result.ptr == first) {
        return false;
    }
    *value = number;
    return true;
}

// The size check comes first so that strncasecmp compares exactly text.size() bytes and never
// relies on a terminator the view lacks.
bool equalsNoCase(std::string_view text, const char* word) {
    return text.size() == strlen(word) && strncasecmp(text.data(), word, text.size()) == 0;
}

}  // namespace

bool getInt(std::string_view text, const char* name, int* value) {
    return getNumber(text, name, value);
}

int getInt(std::string_view text, const char* name, int defaultValue) {
    int value = defaultValue;
    return getInt(text, name, &value) ? value : defaultValue;
}

bool getInt64(std::string_view text, const char* name, int64_t* value) {
    return getNumber(text, name, value);
}

int64_t getInt64(std::string_view text, const char* name, int64_t defaultValue) {
    int64_t value = defaultValue;
    return getInt64(text, name, &value) ? value : defaultValue;
}

bool getDouble(std::string_view text, const char* name, double* value) {
    return getNumber(text, name, value);
}

double getDouble(std::string_view text, const char* name, double defaultValue) {
    double value = defaultValue;
    return getDouble(text, name, &value) ? value : defaultValue;
}

bool getString(std::string_view text, const char* name, std::string* value) {
    return value != nullptr && getVariable(text, name, *value);
}

std::string getString(std::string_view text, const char* name, const std::string& defaultValue) {
    std::string value;
    return getString(text, name, &value) ? value : defaultValue;
}

bool getBool(std::string_view text, const char* name, bool* value) {
    std::string raw;
    if (value == nullptr || !getVariable(text, name, raw)) {
        return false;
    }
    // Any sign, point or space also counts as not all digits, so "+1" and "1.0" give false;
    // comparing only 5 bytes also matches "falsey".
    if (strncasecmp(raw.c_str(), "false", 5) == 0 ||
        raw.find_first_not_of("0123456789") != std::string::npos) {
        *value = false;
        return true;
    }
    // The digits are read again as int64: a run too long for int64 fails that read and yields
    // false, and "0" or "000" give false.
    int64_t number = 0;
    *value = getInt64(text, name, &number) && number > 0;
    return true;
}

bool getBool(std::string_view text, const char* name, bool defaultValue) {
    bool value = defaultValue;
    return getBool(text, name, &value) ? value : defaultValue;
}

bool isGet(std::string_view method) { return equalsNoCase(method, "GET"); }
bool isOptions(std::string_view method) { return equalsNoCase(method, "OPTIONS"); }
bool isPost(std::string_view method) { return equalsNoCase(method, "POST"); }

bool startsWith(std::string_view text, const char* prefix) {
    return prefix != nullptr && startsWith(text, prefix, strlen(prefix));
}

bool startsWith(std::string_view text, const char* prefix, size_t size) {
    // A null prefix is false even for size 0; otherwise a size of 0 always matches.
    return prefix != nullptr && text.size() >= size && memcmp(text.data(), prefix, size) == 0;
}

}  // namespace HttpUtil

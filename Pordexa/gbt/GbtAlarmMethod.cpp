// The digit texts of alarm methods and the decimal text of alarm types.

#include <cstdio>
#include <cstring>

#include "GbtNames.h"

namespace {

/// An alarm-method text holds at most this many digits.
constexpr int kMaxMethods = 10;

/// Stands for "all methods" in a list of methods: the character code of '0'.
constexpr int kAllMethods = '0';

}  // namespace

extern "C" {

char gbtAlarmMethodGet(int method) {
    if (method == kAllMethods) {
        return '0';
    }
    if (method == 0) {
        return '\0';
    }
    return static_cast<char>('0' + method);
}

int gbtAlarmMethodAdd(int method, char* text) {
    if (text == nullptr) {
        return 0;
    }
    size_t length = std::strlen(text);
    if (method != 0) {
        text[length] = gbtAlarmMethodGet(method);
        text[length + 1] = '\0';
    }
    return static_cast<int>(length) + 1;
}

int gbtAlarmMethodMake(const int* methods, char* text, int count) {
    if (text == nullptr) {
        return 0;
    }
    int position = 0;
    for (; methods != nullptr && position < count && position < kMaxMethods; ++position) {
        int method = methods[position];
        if (method == kAllMethods) {
            text[position] = '0';
            text[position + 1] = '\0';
            return position + 1;
        }
        if (method == 0) {
            break;
        }
        text[position] = gbtAlarmMethodGet(method);
    }
    text[position] = '\0';
    return position;
}

int gbtAlarmMethodParse(int* methods, const char* text, int length) {
    if (methods == nullptr || (text == nullptr && length > 0)) {
        return 0;
    }
    int stored = 0;
    for (int i = 0; i < length && i < kMaxMethods && text[i] != '\0'; ++i) {
        char c = text[i];
        if (c == '0') {
            methods[0] = kAllMethods;
            break;
        }
        if (c >= '1' && c <= '9') {
            methods[stored++] = c - '0';
        }
    }
    return 1;
}

int gbtAlarmTypeMake(int type, char* text) {
    if (text == nullptr) {
        return 0;
    }
    // 11 characters hold any int, the 12th byte the NUL; %d has no grouping
    // and no locale-dependent character.
    return std::snprintf(text, 12, "%d", type);
}

}  // extern "C"

// Device codes: splitting a GB/T 28181 code into its parts, classifying its type
// part and making the codes of a device's sub-devices.
#include <climits>
#include <cstring>

#include "GbtCodes.h"

namespace {

// A long code has 20 digits and a short one 16. The type part starts at index 10 and has 3 digits
// in a long code and 2 in a short one. The two sub-device index digits sit at 14 and 15.
constexpr int kLongCodeLength = 20;
constexpr int kShortCodeLength = 16;
constexpr int kTypePosition = 10;
constexpr int kSubDeviceIndexPosition = 14;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool isValidLength(int length) { return length == kLongCodeLength || length == kShortCodeLength; }

// Copies up to count characters of code from position; the checks every part
// reader shares.
int copyPart(const char* code, int length, char* out, int outSize, int position, int count) {
    // No NUL is written after the part. Each caller's position plus count stays within 16 or 20,
    // so an accepted length keeps the copy inside the code.
    if (code == nullptr || !isValidLength(length) || out == nullptr || outSize < 1) {
        return 0;
    }
    // Truncates to the buffer. For example, gbtParseType on a long code into a 4-byte buffer
    // copies all 3 type digits, and into a 2-byte buffer only the first 2.
    int copied = outSize < count ? outSize : count;
    std::memcpy(out, code + position, static_cast<size_t>(copied));
    return copied;
}

// strncmp over at most count characters in which type ends after length
// characters (or at its NUL), so that nothing past length is read.
int compareBounded(const char* type, int length, const char* reference, int count) {
    for (int i = 0; i < count; ++i) {
        // Past length the type counts as NUL. So type "13" (length 2) against "137" over 3
        // characters compares 0 with '7' and gives -1.
        unsigned char left = i < length ? static_cast<unsigned char>(type[i]) : 0;
        unsigned char right = static_cast<unsigned char>(reference[i]);
        if (left != right) {
            return left < right ? -1 : 1;
        }
        // Both sides are NUL here, so the texts ended together and are equal.
        if (left == 0) {
            return 0;
        }
    }
    return 0;
}

int strLength(const char* text) { return static_cast<int>(std::strlen(text)); }

// One type predicate: codes of 20 digits or more are tested against the long
// bounds, codes from shortBound to 19 against the short ones, shorter codes give
// -1. An equality test has no high bound.
struct TypeRule {
    const char* longLow;
    const char* longHigh;
    int shortBound;
    const char* shortLow;
    const char* shortHigh;
};

int testType(const char* type, int length, const char* low, const char* high) {
    if (high == nullptr) {
        return gbtTypeIs(type, length, low);
    }
    return gbtTypeIsIn(type, length, low, high);
}

int applyTypeRule(const char* type, int codeLength, const TypeRule& rule) {
    if (type == nullptr) {
        return 0;
    }
    // A length of 0 or less means the length is taken from the type's own NUL.
    if (codeLength <= 0) {
        codeLength = strLength(type);
    }
    // Equality compares the type's 3 (long code) or 2 digits; a range compares
    // over the digits of its bounds.
    if (codeLength >= kLongCodeLength) {
        // Equality uses the first 3 type digits. A range passes the whole length, but
        // compareBounded stops at the bound's 3 digits. For example, gbtTypeIsFrontDevice on
        // "131…" of length 20 finds "131" ≥ "111" and ≤ "199" and gives 1.
        return testType(type, rule.longHigh ? codeLength : 3, rule.longLow, rule.longHigh);
    }
    // With shortBound 17 every 16-digit code gives -1; codes of 17 to 19 digits are tested against
    // the short bounds.
    if (codeLength < rule.shortBound) {
        return -1;
    }
    return testType(type, rule.shortHigh ? codeLength : 2, rule.shortLow, rule.shortHigh);
}

}  // namespace

// Copies the base code, writes up to 3 characters of type from index 10, and writes the index as
// two digits at 14 and 15 (7 gives "07"). Exactly baseLength bytes are written, with no NUL.
// Returns baseLength, or 0 on rejected input.
int gbtCodeMakeSubDevice(const char* baseCode, int baseLength, const char* type, int index,
                         char* out, int outSize) {
    if (out == nullptr || baseCode == nullptr || type == nullptr) {
        return 0;
    }
    // The sub-device's digits go up to position 15: a shorter code has no room
    // for them, and the whole code must fit in the caller's buffer.
    if (baseLength < kShortCodeLength || outSize < baseLength || index < 0 || index > 99) {
        return 0;
    }
    // Rejects a base code whose NUL comes before baseLength, so that no byte past its end is
    // copied.
    if (static_cast<int>(strnlen(baseCode, static_cast<size_t>(baseLength))) < baseLength) {
        return 0;
    }
    std::memcpy(out, baseCode, static_cast<size_t>(baseLength));
    // For a short code a 3-character type also covers index 12, the first digit of the short
    // sequence part.
    int typeLength = static_cast<int>(strnlen(type, 3));
    std::memcpy(out + kTypePosition, type, static_cast<size_t>(typeLength));
    out[kSubDeviceIndexPosition] = static_cast<char>('0' + index / 10);
    out[kSubDeviceIndexPosition + 1] = static_cast<char>('0' + index % 10);
    return baseLength;
}

int gbtCodeMakeSubEncoderDevice(const char* baseCode, int index, char* out, int outSize) {
    // A null base gives length 0, which gbtCodeMakeSubDevice rejects.
    int length = baseCode ? strLength(baseCode) : 0;
    return gbtCodeMakeSubDevice(baseCode, length, "131", index, out, outSize);
}

int gbtCodeMakeSubTalkDevice(const char* baseCode, int index, char* out, int outSize) {
    int length = baseCode ? strLength(baseCode) : 0;
    return gbtCodeMakeSubDevice(baseCode, length, "137", index, out, outSize);
}

int gbtCodeMakeSubAlarmDevice(const char* baseCode, int index, char* out, int outSize) {
    int length = baseCode ? strLength(baseCode) : 0;
    return gbtCodeMakeSubDevice(baseCode, length, "134", index, out, outSize);
}

// Buckets the type number: for example 131 gives 110, 137 gives 137, 215 gives 200, and 650 gives
// 600. A code whose type fails to parse leaves number 0 and so gives 100, as does any 2-digit
// short type.
int gbtCodeParseDeviceType(const char* code, int length) {
    char type[4] = {};
    int digits = gbtParseType(code, length, type, sizeof(type));
    int number = 0;
    gbtParseInt(type, digits, &number);
    if (number < 100) return 100;
    if (number == 137) return 137;
    if (number < 200) return 110;
    if (number < 300) return 200;
    if (number < 500) return 300;
    if (number < 600) return 500;
    return 600;
}

// 1 for a long code, 2 for a short one, 0 for any other length. The characters are not checked.
int gbtGetCategory(const char* code, int length) {
    if (code == nullptr) {
        return 0;
    }
    if (length == kLongCodeLength) {
        return 1;
    }
    return length == kShortCodeLength ? 2 : 0;
}

int gbtIsValidLength(const char* code, int length) {
    return code != nullptr && isValidLength(length) ? 1 : 0;
}

// 1 only for a valid length whose every character is a decimal digit.
int gbtIsUnicode(const char* code, int length) {
    if (!gbtIsValidLength(code, length)) {
        return 0;
    }
    for (int i = 0; i < length; ++i) {
        if (!isDigit(code[i])) {
            return 0;
        }
    }
    return 1;
}

// The parts lie at fixed offsets: centre 0–7, trade 8–9, type from 10. Each reader returns the
// count copied, or 0 for an invalid length.
int gbtParseCenter(const char* code, int length, char* out, int outSize) {
    return copyPart(code, length, out, outSize, 0, 8);
}

int gbtParseTrade(const char* code, int length, char* out, int outSize) {
    return copyPart(code, length, out, outSize, 8, 2);
}

int gbtParseType(const char* code, int length, char* out, int outSize) {
    int count = length == kLongCodeLength ? 3 : 2;
    return copyPart(code, length, out, outSize, kTypePosition, count);
}

int gbtParseSeq(const char* code, int length, char* out, int outSize) {
    // Long codes have the sequence at 13–19 and short codes at 12–15.
    if (length == kLongCodeLength) {
        return copyPart(code, length, out, outSize, 13, 7);
    }
    return copyPart(code, length, out, outSize, 12, 4);
}

// Reads the leading digits among the first length characters. For example, "12a" with length 3
// stores 12 and returns 2.
int gbtParseInt(const char* text, int length, int* value) {
    if (text == nullptr || value == nullptr) {
        return 0;
    }
    int digits = 0;
    int number = 0;
    while (digits < length && isDigit(text[digits])) {
        int digit = text[digits] - '0';
        // A number too large for an int stays at INT_MAX; its digits still count.
        number = number > (INT_MAX - digit) / 10 ? INT_MAX : number * 10 + digit;
        ++digits;
    }
    // With no digit read, *value keeps its old content and 0 is returned.
    if (digits > 0) {
        *value = number;
    }
    return digits;
}

// 0 for a bad length or non-digit type characters, and also for a type that is really 00.
int gbtTypeParse(const char* code, int length) {
    if (code == nullptr || !isValidLength(length)) {
        return 0;
    }
    int count = length == kLongCodeLength ? 3 : 2;
    int number = 0;
    if (gbtParseInt(code + kTypePosition, count, &number) != count) {
        return 0;
    }
    return number;
}

// Compares only as many characters as the shorter of the two texts has. So "1371" of length 4
// matches "137", and a 2-character "13" also matches "137".
int gbtTypeIs(const char* type, int length, const char* expected) {
    if (type == nullptr || expected == nullptr || length <= 0) {
        return 0;
    }
    int count = strLength(expected);
    if (length < count) {
        count = length;
    }
    return compareBounded(type, length, expected, count) == 0 ? 1 : 0;
}

int gbtTypeIsOr(const char* type, int length, const char* first, const char* second) {
    return gbtTypeIs(type, length, first) || gbtTypeIs(type, length, second) ? 1 : 0;
}

// The comparison is by character over each bound's length. For digit texts of the bound's width
// this is numeric, so "215" lies in "215"–"216" and "217" does not.
int gbtTypeIsIn(const char* type, int length, const char* low, const char* high) {
    if (type == nullptr || low == nullptr || high == nullptr) {
        return 0;
    }
    bool notBelow = compareBounded(type, length, low, strLength(low)) >= 0;
    bool notAbove = compareBounded(type, length, high, strLength(high)) <= 0;
    return notBelow && notAbove ? 1 : 0;
}

// Each predicate gives 1 or 0 for a match, and -1 for a code too short for its rule.
int gbtTypeIsAudioOut(const char* type, int codeLength) {
    return applyTypeRule(type, codeLength, {"137", nullptr, 17, "62", "74"});
}

int gbtTypeIsFrontDevice(const char* type, int codeLength) {
    return applyTypeRule(type, codeLength, {"111", "199", 16, "00", "19"});
}

int gbtTypeIsGate(const char* type, int codeLength) {
    return applyTypeRule(type, codeLength, {"209", nullptr, 16, "24", nullptr});
}

int gbtTypeIsGroup(const char* type, int codeLength) {
    return applyTypeRule(type, codeLength, {"215", "216", 17, "35", "36"});
}

int gbtTypeIsPlatform(const char* type, int codeLength) {
    return applyTypeRule(type, codeLength, {"200", nullptr, 16, "20", nullptr});
}

int gbtTypeIsPlatformDevice(const char* type, int codeLength) {
    return applyTypeRule(type, codeLength, {"200", "299", 16, "20", "39"});
}

int gbtTypeIsRecordServer(const char* type, int codeLength) {
    return applyTypeRule(type, codeLength, {"210", nullptr, 16, "23", nullptr});
}

int gbtTypeIsRelayServer(const char* type, int codeLength) {
    return applyTypeRule(type, codeLength, {"202", nullptr, 16, "21", nullptr});
}

int gbtTypeIsUser(const char* type, int codeLength) {
    return applyTypeRule(type, codeLength, {"300", "499", 16, "90", "99"});
}

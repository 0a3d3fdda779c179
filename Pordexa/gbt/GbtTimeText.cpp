// Time texts "%Y-%m-%dT%H:%M:%S" in local time, as MANSCDP bodies and the Date
// header of registration answers carry them.
#include <sys/time.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "ClockTime.h"
#include "GbtCodes.h"

namespace {

constexpr char kTimeFormat[] = "%Y-%m-%dT%H:%M:%S";
constexpr int kDateTextSize = 24;
// A field of more digits may not fit an int: such a text names no time.
constexpr int kMaxFieldDigits = 9;
// Years of four digits at most, both ways: the date text has room for no more, and
// a time that cannot be written back is not read either.
constexpr int kFirstYear = 0;
constexpr int kLastYear = 9999;

bool hasWritableYear(const struct tm& local) {
    return local.tm_year >= kFirstYear - 1900 && local.tm_year <= kLastYear - 1900;
}

// Reads a time text field by field, never past its end; numbers may be led by
// white space (as scanf's %d allows) and have no sign.
class TimeTextReader {
public:
    TimeTextReader(const char* text, int length)
        : text_(text), end_(text && length > 0 ? strnlen(text, static_cast<size_t>(length)) : 0) {}

    bool readNumber(int* value) {
        if (text_ == nullptr) {
            return false;
        }
        while (position_ < end_ && isSpace(text_[position_])) {
            ++position_;
        }
        int digits = gbtParseInt(text_ + position_, static_cast<int>(end_ - position_), value);
        position_ += static_cast<size_t>(digits);
        return digits > 0 && digits <= kMaxFieldDigits;
    }

    bool expect(char c) {
        if (position_ < end_ && text_[position_] == c) {
            ++position_;
            return true;
        }
        return false;
    }

    // The milliseconds of a fraction of one, two, three or more digits.
    int readFraction() {
        int milliseconds = 0;
        int digits = 0;
        while (position_ < end_ && text_[position_] >= '0' && text_[position_] <= '9') {
            if (digits < 3) {
                milliseconds = milliseconds * 10 + (text_[position_] - '0');
            }
            ++digits;
            ++position_;
        }
        for (int scale = digits; scale < 3; ++scale) {
            milliseconds *= 10;
        }
        return milliseconds;
    }

private:
    static bool isSpace(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    }

    const char* text_;
    size_t end_;
    size_t position_ = 0;
};

// The six fields of a complete time text as a local calendar time.
bool readCalendarTime(TimeTextReader& reader, struct tm* out) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    bool complete = reader.readNumber(&year) && reader.expect('-') && reader.readNumber(&month) &&
                    reader.expect('-') && reader.readNumber(&day) && reader.expect('T') &&
                    reader.readNumber(&hour) && reader.expect(':') && reader.readNumber(&minute) &&
                    reader.expect(':') && reader.readNumber(&second);
    if (!complete) {
        return false;
    }
    *out = {};
    out->tm_year = year - 1900;
    out->tm_mon = month - 1;
    out->tm_mday = day;
    out->tm_hour = hour;
    out->tm_min = minute;
    out->tm_sec = second;
    out->tm_isdst = -1;  // whether daylight saving applies is the C library's call
    return true;
}

// Seconds since 1970 of a local calendar time, or false when there is none or its
// year (once fields out of range are carried over) has no text.
bool toUnixTime(struct tm* local, int64_t* seconds) {
    errno = 0;
    time_t result = mktime(local);
    if ((result == static_cast<time_t>(-1) && errno != 0) || !hasWritableYear(*local)) {
        return false;
    }
    *seconds = static_cast<int64_t>(result);
    return true;
}

}  // namespace

int64_t gbtTimeNow() {
    struct timeval now {};
    comn::getTimeOfDay(&now);
    return static_cast<int64_t>(now.tv_sec);
}

int gbtTimeFormat(int64_t time, char* text, int size) {
    if (text == nullptr || size <= 0) {
        return 0;
    }
    time_t seconds = static_cast<time_t>(time);
    struct tm local {};
    size_t written = 0;
    if (localtime_r(&seconds, &local) != nullptr && hasWritableYear(local)) {
        written = strftime(text, static_cast<size_t>(size), kTimeFormat, &local);
    }
    if (written == 0) {
        text[0] = '\0';
    }
    return static_cast<int>(written);
}

int gbtTimeFormatValid(int64_t time, char* text, int size) {
    if (time <= 0) {
        if (text != nullptr && size > 0) {
            text[0] = '\0';
        }
        return 0;
    }
    return gbtTimeFormat(time, text, size);
}

int gbtTimeFormatDate(int64_t time, int milliseconds, char* text) {
    if (text == nullptr) {
        return 0;
    }
    char seconds[64];
    if (gbtTimeFormat(time, seconds, sizeof(seconds)) == 0) {
        text[0] = '\0';
        return 0;
    }
    int length = std::snprintf(text, kDateTextSize, "%s.%03d", seconds, milliseconds);
    if (length < 0) {
        text[0] = '\0';
        return 0;
    }
    return length < kDateTextSize ? length : kDateTextSize - 1;
}

int64_t gbtTimeParse(const char* text, int length) {
    TimeTextReader reader(text, length);
    struct tm local {};
    int64_t seconds = 0;
    if (!readCalendarTime(reader, &local) || !toUnixTime(&local, &seconds)) {
        return 0;
    }
    return seconds;
}

int64_t gbtTimeParseDate(const char* text, int length) {
    TimeTextReader reader(text, length);
    struct tm local {};
    int64_t seconds = 0;
    if (!readCalendarTime(reader, &local) || !toUnixTime(&local, &seconds)) {
        return 0;
    }
    if (seconds > INT64_MAX / 1000 - 1 || seconds < INT64_MIN / 1000 + 1) {
        return 0;  // no millisecond count for a time that far out
    }
    int milliseconds = reader.expect('.') ? reader.readFraction() : 0;
    return seconds * 1000 + milliseconds;
}

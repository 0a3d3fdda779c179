#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "GbtCodes.h"

namespace {

// Runs each test in a zone with daylight saving (Central European Time, given
// as a POSIX rule so that no zone database is needed) and puts the process's
// zone back afterwards.
class TimeText : public testing::Test {
protected:
    void SetUp() override {
        const char* zone = std::getenv("TZ");
        hadZone_ = zone != nullptr;
        if (hadZone_) {
            savedZone_ = zone;
        }
        setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
        tzset();
    }

    void TearDown() override {
        if (hadZone_) {
            setenv("TZ", savedZone_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

    static std::string format(int64_t time) {
        char text[32];
        int length = gbtTimeFormat(time, text, sizeof(text));
        EXPECT_EQ(length, static_cast<int>(std::strlen(text)));
        return text;
    }

private:
    bool hadZone_ = false;
    std::string savedZone_;
};

struct TimeCase {
    const char* text;
    int64_t time;  // seconds since 1970 UTC
};

// Local times on both sides of the clock changes of 2024.
const TimeCase kTimes[] = {
    {"2024-01-15T12:00:00", 1705316400}, {"2024-07-01T12:00:00", 1719828000},
    {"2024-03-31T01:59:59", 1711846799},  // the last second before summer time
    {"2024-03-31T03:00:00", 1711846800},  // the first second of summer time
    {"2024-10-27T01:59:59", 1729987199}, {"2024-10-27T03:00:00", 1729994400},
};

TEST_F(TimeText, ParseAndFormatAgreeOnBothSidesOfDaylightSaving) {
    for (const TimeCase& c : kTimes) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(gbtTimeParse(c.text, static_cast<int>(std::strlen(c.text))), c.time);
        EXPECT_EQ(format(c.time), c.text);
    }
}

TEST_F(TimeText, EveryTimeAroundTheClockChangesRoundTrips) {
    struct Window {
        int64_t from;
        int64_t to;
    };
    // Around the spring change, and around the autumn change except the hour
    // that is shown twice (00:00 to 01:59:59 UTC).
    const Window windows[] = {
        {1711839600, 1711857600}, {1729969200, 1729987200}, {1729994400, 1730005200}};
    for (const Window& w : windows) {
        for (int64_t time = w.from; time < w.to; time += 599) {
            std::string text = format(time);
            ASSERT_EQ(gbtTimeParse(text.c_str(), static_cast<int>(text.size())), time) << text;
        }
    }
}

TEST_F(TimeText, EmptyOrPartialTextIsAbsentNotALargeNegativeTime) {
    const struct {
        const char* text;
        int length;
    } cases[] = {
        {"", 0},
        {"   ", 3},
        {"garbage", 7},
        {"2024", 4},
        {"2024-07-01", 10},
        {"2024-07-01T12", 13},
        {"2024-07-01T12:30", 16},
        {"2024-07-01T12:30:", 17},
        {"2024-07-01 12:30:00", 19},
        {"2024-07-01T12:30:00", 16},  // the length cuts the seconds off
        {"2024-07-01T12:30:00", 0},
        {nullptr, 19},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        EXPECT_EQ(gbtTimeParse(c.text, c.length), 0);
        EXPECT_EQ(gbtTimeParseDate(c.text, c.length), 0);
    }
}

TEST_F(TimeText, ParseReadsLeadingBlanksAndStopsAtTheEndOfTheText) {
    EXPECT_EQ(gbtTimeParse("\n 2024-07-01T12:00:00\n", 22), 1719828000);
    EXPECT_EQ(gbtTimeParse("2024-07-01T12:00:00", 100), 1719828000);
    EXPECT_EQ(gbtTimeParse("2024-07-01T12:00:00.750", 23), 1719828000);
    // Numbers too large for an int name no time rather than wrapping round.
    EXPECT_EQ(gbtTimeParse("99999999999999-07-01T12:00:00", 29), 0);
}

TEST_F(TimeText, DateFractionIsReadAsTheFractionOfASecondItWrites) {
    const struct {
        const char* text;
        int64_t milliseconds;
    } cases[] = {
        {"2024-07-01T12:00:00.500", 1719828000500},    {"2024-07-01T12:00:00.5", 1719828000500},
        {"2024-07-01T12:00:00.05", 1719828000050},     {"2024-07-01T12:00:00.005", 1719828000005},
        {"2024-07-01T12:00:00.123456", 1719828000123}, {"2024-07-01T12:00:00", 1719828000000},
        {"2024-07-01T12:00:00.", 1719828000000},       {"2024-01-15T12:00:00.999", 1705316400999},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(gbtTimeParseDate(c.text, static_cast<int>(std::strlen(c.text))), c.milliseconds);
    }
}

TEST_F(TimeText, FormatNeedsRoomForTheWholeTextAndItsNul) {
    char text[24];
    std::memset(text, '#', sizeof(text));
    EXPECT_EQ(gbtTimeFormat(1719828000, text, 19), 0);
    EXPECT_STREQ(text, "");
    EXPECT_EQ(gbtTimeFormat(1719828000, text, 20), 19);
    EXPECT_STREQ(text, "2024-07-01T12:00:00");
    EXPECT_EQ(gbtTimeFormat(1719828000, nullptr, 20), 0);
}

TEST_F(TimeText, ValidFormatGivesAnEmptyTextForNoTime) {
    for (int64_t time : {int64_t{0}, int64_t{-5}}) {
        char text[24] = "stale";
        EXPECT_EQ(gbtTimeFormatValid(time, text, sizeof(text)), 0);
        EXPECT_STREQ(text, "");
    }
    char text[24];
    EXPECT_EQ(gbtTimeFormatValid(1705316400, text, sizeof(text)), 19);
    EXPECT_STREQ(text, "2024-01-15T12:00:00");
}

TEST_F(TimeText, DateTextAddsMillisecondsAndStaysWithinTwentyFourBytes) {
    char text[32];
    std::memset(text, '#', sizeof(text));
    EXPECT_EQ(gbtTimeFormatDate(1719828000, 5, text), 23);
    EXPECT_STREQ(text, "2024-07-01T12:00:00.005");
    EXPECT_EQ(gbtTimeParseDate(text, 23), 1719828000005);

    // An oversized millisecond count would need more.
    std::memset(text, '#', sizeof(text));
    EXPECT_EQ(gbtTimeFormatDate(1719828000, 123456, text), 23);
    EXPECT_EQ(std::strlen(text), 23u);
    EXPECT_EQ(text[24], '#');
}

// A year of five digits would not fit the date text; one that cannot be written is
// not read either, so every time read is written back as the same text.
TEST_F(TimeText, YearsBeyondFourDigitsAreNeitherReadNorWritten) {
    const struct {
        const char* text;
        int64_t time;  // 0: no time
    } cases[] = {
        {"9999-12-31T23:59:59", 253402297199},
        {"10000-01-01T00:00:00", 0},
        {"9999-12-31T23:59:60", 0},  // carried over into the year 10000
        {"0-01-00T00:00:00", 0},     // carried back into the year -1
        {"123456789-01-01T00:00:00", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const int length = static_cast<int>(std::strlen(c.text));
        EXPECT_EQ(gbtTimeParse(c.text, length), c.time);
        EXPECT_EQ(gbtTimeParseDate(c.text, length), c.time * 1000);
        if (c.time != 0) {
            EXPECT_EQ(format(c.time), c.text);
        }
    }
    const int64_t year20000 = 568971820800;  // 20000-01-01T00:00:00 UTC
    char text[32] = "stale";
    EXPECT_EQ(gbtTimeFormat(year20000, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "");
    std::strcpy(text, "stale");
    EXPECT_EQ(gbtTimeFormatDate(year20000, 5, text), 0);
    EXPECT_STREQ(text, "");
}

TEST(TimeNow, IsTheSystemTimeInSeconds) {
    int64_t before = static_cast<int64_t>(std::time(nullptr));
    int64_t now = gbtTimeNow();
    int64_t after = static_cast<int64_t>(std::time(nullptr));
    EXPECT_GE(now, before);
    EXPECT_LE(now, after);
}

}  // namespace

/*
 * Tests the SSRC helpers: ten-digit formatting cut to a buffer size, building an SSRC from an
 * operation and a domain code, parsing text back into its type, domain and sequence, and telling
 * the type from a text. gbtSsrcMake and gbtSsrcMakeStreamID draw on one stream counter that lasts
 * the whole process. The tests therefore never assume its position. They compare against a value
 * taken just before, or they first call finishStreamRound so that the next value is known to be
 * 1000.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "GbtCodes.h"

namespace {

// Takes stream sequences until the counter has handed out its last value, so
// that the next one is the first of a new round. At most one round of calls.
void finishStreamRound() {
    // The counter runs from 1000 to 9998, which is 8999 values. So 9000 calls reach 9998 from any
    // starting point within a single round.
    for (int i = 0; i < 9000; ++i) {
        if (gbtSsrcMakeStreamID() == 9998) {
            return;
        }
    }
    // FAIL() only returns from this helper. The calling test carries on, but it is marked failed.
    FAIL() << "the stream sequence never reached 9998";
}

// The expected field is the text left in the buffer. The result field is the length reported,
// which is the full ten digits whatever the size.
struct FormatCase {
    int type;
    int number;
    int size;
    const char* expected;
    int result;
};

// Each buffer starts as '#' bytes, so text[c.size] still being '#' shows nothing was written past
// size. Size 5 keeps four digits plus the NUL, and size 1 keeps only the NUL.
TEST(Ssrc, FormatWritesTenDigitsWithinTheGivenSize) {
    const FormatCase cases[] = {
        {0, 123, 16, "0000000123", 10},
        {1, 340201000, 16, "1340201000", 10},
        {0, 123, 11, "0000000123", 10},
        {0, 123, 5, "0000", 10},  // cut, but the whole length is reported
        {0, 123, 1, "", 10},
    };
    for (const FormatCase& c : cases) {
        SCOPED_TRACE(c.size);
        char text[20];
        std::memset(text, '#', sizeof(text));
        EXPECT_EQ(gbtSsrcFormat(c.type, c.number, text, c.size), c.result);
        EXPECT_STREQ(text, c.expected);
        EXPECT_EQ(text[c.size], '#');
    }
    // With no buffer, nothing is written, but the length the text would need is still reported.
    EXPECT_EQ(gbtSsrcFormat(0, 123, nullptr, 16), 10);
}

// The domain is taken from characters 3 to 7 of the domain code: "12345678901234567890" gives
// "45678". A seven-character code gives "4567", and a shorter or null code gives "". Operation 1
// gives type 0, while 2 and 3 give type 1.
TEST(Ssrc, MakeTakesDomainDigitsAndTheNextStreamSequence) {
    const struct {
        int operation;
        const char* domainCode;
        int type;
        const char* domain;
    } cases[] = {
        {1, "12345678901234567890", 0, "45678"},
        {2, "12345678901234567890", 1, "45678"},
        {3, "1234567", 1, "4567"},
        {1, "12", 0, ""},
        {1, nullptr, 0, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.domainCode ? c.domainCode : "(null)");
        // This takes one value straight from the shared counter, so the make call below must get
        // the next one. After 9998 that is 1000 again.
        int previous = gbtSsrcMakeStreamID();
        GBT_Ssrc ssrc;
        // Filling with 0x7F means each checked field must have been written by gbtSsrcMake, not
        // left at zero.
        std::memset(&ssrc, 0x7F, sizeof(ssrc));
        EXPECT_EQ(gbtSsrcMake(&ssrc, c.operation, c.domainCode), 1);
        EXPECT_EQ(ssrc.type, c.type);
        EXPECT_STREQ(ssrc.domain, c.domain);
        EXPECT_EQ(ssrc.seq, previous >= 9998 ? 1000 : previous + 1);
    }
    // A null SSRC is refused with 0.
    EXPECT_EQ(gbtSsrcMake(nullptr, 1, "12345678"), 0);
}

// After finishStreamRound the counter yields 1000 up to 9998 in order, and then starts again at
// 1000.
TEST(Ssrc, StreamSequenceRunsFrom1000To9998AndStartsAgain) {
    finishStreamRound();
    EXPECT_EQ(gbtSsrcMakeStreamID(), 1000);
    for (int expected = 1001; expected <= 9998; ++expected) {
        ASSERT_EQ(gbtSsrcMakeStreamID(), expected);
    }
    EXPECT_EQ(gbtSsrcMakeStreamID(), 1000);
}

// The counter starts at 1000, and 8000 values stay below 9998, so no wrap can hide a repeat. Equal
// counts of values and distinct values, together with a smallest of 1000 and a largest of 8999,
// mean the threads split one unbroken run.
TEST(Ssrc, ConcurrentCallersNeverShareAStreamSequence) {
    finishStreamRound();
    constexpr int kThreads = 4;
    constexpr int kEach = 2000;  // 8000 values: less than one round
    std::vector<std::vector<int>> taken(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&taken, t] {
            for (int i = 0; i < kEach; ++i) {
                taken[t].push_back(gbtSsrcMakeStreamID());
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::set<int> distinct;
    for (const std::vector<int>& values : taken) {
        distinct.insert(values.begin(), values.end());
    }
    EXPECT_EQ(distinct.size(), static_cast<size_t>(kThreads * kEach));
    EXPECT_EQ(*distinct.begin(), 1000);
    EXPECT_EQ(*distinct.rbegin(), 1000 + kThreads * kEach - 1);
}

// One parse input with the fields it must give. length bounds how much of text is read.
struct SsrcParseCase {
    const char* text;
    int length;
    int type;
    const char* domain;
    int seq;
};

// The first character gives type 1 only for '1'. The next five characters give the domain. The
// digits after them, up to length or the NUL, give the sequence. A length of 8 reads "12", and too
// many digits settle at INT_MAX. Any non-digit gives 0. Even empty and null text return 1 with
// zeroed fields.
TEST(Ssrc, ParseSplitsTypeDomainAndSequenceWithinTheLength) {
    const SsrcParseCase cases[] = {
        {"0456781000", 10, 0, "45678", 1000},
        {"1456781234", 10, 1, "45678", 1234},
        {"2456781234", 10, 0, "45678", 1234},
        {"14567812345", 11, 1, "45678", 12345},  // a longer text, a longer sequence
        {"1456781234", 8, 1, "45678", 12},
        {"1456781234", 40, 1, "45678", 1234},  // ends at its NUL
        {"145", 3, 1, "45", 0},
        {"1456789999999999999", 19, 1, "45678", INT_MAX},
        {"145678x234", 10, 1, "45678", 0},
        {"", 0, 0, "", 0},
        {nullptr, 10, 0, "", 0},
    };
    for (const SsrcParseCase& c : cases) {
        SCOPED_TRACE(c.text ? c.text : "(null)");
        GBT_Ssrc ssrc;
        std::memset(&ssrc, 0x7F, sizeof(ssrc));
        EXPECT_EQ(gbtSsrcParse(&ssrc, c.text, c.length), 1);
        EXPECT_EQ(ssrc.type, c.type);
        EXPECT_STREQ(ssrc.domain, c.domain);
        EXPECT_EQ(ssrc.seq, c.seq);
    }
    // Only a null SSRC is refused.
    EXPECT_EQ(gbtSsrcParse(nullptr, "0456781000", 10), 0);
}

// Operation 1 gives type 0, hence the leading '0'. Characters 3 to 7 of the domain code give
// "20000", so the text begins "020000".
TEST(Ssrc, TextOfAMadeSsrcIsTenDigitsAndParsesBack) {
    GBT_Ssrc made{};
    gbtSsrcMake(&made, 1, "34020000002000000001");
    char text[11];
    ASSERT_EQ(gbtSsrcToString(&made, text, sizeof(text)), 10);
    EXPECT_EQ(text[0], '0');
    EXPECT_EQ(std::string(text, 6), "020000");
    GBT_Ssrc back{};
    gbtSsrcParse(&back, text, 10);
    EXPECT_EQ(back.type, made.type);
    EXPECT_STREQ(back.domain, made.domain);
    EXPECT_EQ(back.seq, made.seq);
}

// Size 4 keeps "145" and still reports the full length of 10. A null buffer or a null SSRC returns
// 0. A domain filled with '7' contributes only five characters, so the sequence 42 follows as
// "0042".
TEST(Ssrc, ToStringKeepsWithinSizeAndRefusesNullArguments) {
    GBT_Ssrc ssrc{1, "45678", 42};
    char text[8];
    std::memset(text, '#', sizeof(text));
    EXPECT_EQ(gbtSsrcToString(&ssrc, text, 4), 10);
    EXPECT_STREQ(text, "145");
    EXPECT_EQ(text[4], '#');
    EXPECT_EQ(gbtSsrcToString(&ssrc, nullptr, 8), 0);
    EXPECT_EQ(gbtSsrcToString(nullptr, text, 8), 0);
    // A domain that fills its field without a NUL is read no further.
    std::memset(ssrc.domain, '7', sizeof(ssrc.domain));
    char full[16];
    EXPECT_EQ(gbtSsrcToString(&ssrc, full, sizeof(full)), 10);
    EXPECT_STREQ(full, "1777770042");
}

// Both functions give 1 only when there is at least one character and the first is '1'. Length 0
// or null text gives 0.
TEST(Ssrc, TypeOfATextIsOneOnlyForALeadingOne) {
    using GetType = int (*)(const char*, int);
    for (GetType getType : {gbtSsrcGetType, gbtSubjectGetType}) {
        EXPECT_EQ(getType("1000", 4), 1);
        EXPECT_EQ(getType("0100", 4), 0);
        EXPECT_EQ(getType("1", 0), 0);
        EXPECT_EQ(getType(nullptr, 4), 0);
    }
}

}  // namespace
